/*
 * Draws the sign-in window and runs it from preparation to close. open_sign_in_window() builds an
 * AuthDialogApp record, registers the window and hands the shell a factory for the window object.
 * On each frame update() lets the model advance and then draws the panel for the model's state,
 * and button presses go back to the model as calls. The model acts on the window in turn through
 * the raise, title and close commands. The place chosen at opening and the one set later by
 * fit_height() must agree, since both are measured from the screen's bottom.
 */
#include "ui/windows/sign_in_window.h"

#include <cmath>

#include <imgui.h>

#include "account/sign_in_rules.h"
#include "core/console.h"
#include "account/url_form.h"
#include "platform/desktop.h"
#include "platform/window_front.h"
#include "ui/popups/in_window_toasts.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"

namespace qv {

namespace {

using Kind = AuthDialogState::Kind;
constexpr Rgba kSuccessGreen{76, 175, 80};
constexpr Rgba kErrorStroke{239, 83, 80};
constexpr Rgba kErrorFill{255, 235, 238};
constexpr Rgba kErrorText{198, 40, 40};
constexpr Rgba kAccountBox{245, 245, 245};

// Serves two callers: the shell drives it through update(), and the model calls back through
// SignInWindowCommands. The model is given a reference to this object while it is being built, so
// the object has to stay at one address; create_auth_dialog_app() puts it on the heap.
class SignInWindow final : public ui::WindowApp, public SignInWindowCommands {
public:
    SignInWindow(AccountService& account, AuthDialogApp app, std::function<void()> raise)
        : raise_(std::move(raise)), site_name_(site_name(account)), model_(account, *this, std::move(app)) {}

    // raise_ may be empty, and calling an empty std::function throws, so a window without a raise
    // function ignores the request.
    void bring_to_front() override {
        if (raise_) raise_();
    }
    // Only called from within update(), where the frame is at hand.
    void set_title(const std::string& title) override {
        // Without a frame the title is dropped; body() sets the model's title again on the next
        // frame.
        if (frame_) frame_->set_title(title);
    }
    // Only sets a flag, so it can be called in the middle of drawing; update() acts on it at the
    // end of the frame.
    void close() override { close_ = true; }

    void update(ui::Frame& frame) override {
        // Set before the model runs, because set_title() needs it, and cleared at the end so that
        // no pointer to a finished frame is kept.
        frame_ = &frame;
        draw_toasts();
        ImGui::GetStyle() = apply_theme_visuals();
        // Runs before the drawing, so a state change made here shows in this same frame.
        model_.frame();
        {
            ui::CentralPanel panel;
            if (body()) fit_height(frame);
        }
        // Tested after the inner scope has ended the panel, so a close asked for by a button waits
        // until the drawing is complete.
        if (close_) frame.close();
        frame_ = nullptr;
    }

private:
    // Gives the site's host for the texts on screen, or the whole configured address when it does
    // not parse, so that the texts still name something.
    static std::string site_name(AccountService& account) {
        auto u = parse_url(account.endpoints().site_base);
        return u ? u->host : account.endpoints().site_base;
    }

    // Moves the cursor so that a row of the given width sits in the middle of the space left. With
    // 460 points free and a width of 212 it moves 230 - 106 = 124 to the right. A row wider than
    // the space starts at the cursor, because the shift is never negative.
    static void row_start(float width) {
        const float avail = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail / 2 - width / 2));
    }

    // Which of a centred pair of buttons was pressed this frame.
    struct ButtonPair {
        bool primary = false;
        bool secondary = false;
    };
    // A primary and a secondary button, 100 x 40 each and 12 apart, centred as a row.
    static ButtonPair button_pair(const char* primary, const char* secondary) {
        // 212 is 100 + 12 + 100; change it together with the sizes and the gap below, or the pair
        // is off centre.
        row_start(212);
        ButtonPair pressed;
        pressed.primary = primary_button(primary, ImVec2(100, 40));
        ImGui::SameLine(0, 12);
        pressed.secondary = secondary_button(secondary, ImVec2(100, 40));
        return pressed;
    }

    // The title, the heading, the state's own panel, and the error box under it. False when the
    // window is closing and nothing more is drawn.
    bool body() {
        const AuthDialogApp& app = model_.app();
        // A copy, so the heading, the panel and the error box test all use one state even if a
        // button pressed in the panel changes the model's.
        const Kind kind = app.state.kind;
        set_title(model_.title());
        state_heading(kind);
        if (model_.close_if_due()) return false;
        switch (kind) {
            case Kind::Idle: idle_panel(); break;
            case Kind::WaitingForBrowser: waiting_panel(); break;
            case Kind::SignedIn: signed_in_panel(app.state.email); break;
            case Kind::EmailNotVerified: email_not_verified_panel(); break;
        }
        // The unverified state has its explanation in its own panel, so no error box is added
        // there.
        if (kind != Kind::EmailNotVerified && app.error_message) error_box(*app.error_message);
        return true;
    }

    // Grows or shrinks the window to the state's height (an error box adds rows for its text) and
    // keeps its bottom edge 100 points above the screen's bottom, at the opener's left edge.
    void fit_height(ui::Frame& frame) const {
        const float target = model_.target_height();
        const float height = ImGui::GetIO().DisplaySize.y;
        // A difference of up to 5 points counts as a fit, so small differences such as the cut to
        // whole numbers below do not cause a resize on every frame. With a target of 240, a height
        // of 244 stays and one of 280 is changed. A height of zero gives nothing to compare with.
        if (height <= 0 || std::fabs(height - target) <= 5.0f) return;
        const AuthDialogApp& app = model_.app();
        const int inner_height = static_cast<int>(target);
        frame.set_inner_size({static_cast<int>(app.window_width), inner_height});
        // On a screen 1080 high, an inner height of 240 puts the top at 1080 - 240 - 100 = 740. A
        // taller state therefore grows upwards.
        frame.set_outer_position(
            {static_cast<int>(app.window_x), frame.screen_size().height - inner_height - 100});
    }

    // The state's heading; the wait for the browser has none, only a little more room above.
    static void state_heading(Kind kind) {
        if (kind == Kind::WaitingForBrowser) {
            ui::vertical_space(8);
            return;
        }
        ui::vertical_space(4);
        const char* text = kind == Kind::SignedIn          ? "Success! Signed into Quorvellane"
                           : kind == Kind::EmailNotVerified ? "Verify your email"
                                                            : "Sign In to Quorvellane";
        ui::centred_text(text, theme_font(24.0f), &palette::kText);  // strong: the full text colour
        ui::label_last_item(text);
        ui::vertical_space(12);
    }

    void idle_panel() {
        const Rgba grey = palette::kMutedText;
        // Zero wraps the text at the right edge of the content region. The wrap position is a
        // stack, so the push needs its pop.
        ImGui::PushTextWrapPos(0.0f);
        ui::centred_text("Sign in with your " + site_name_ + " account to sync your triggers.", theme_font(14.0f),
                         &grey);
        ImGui::PopTextWrapPos();
        ui::vertical_space(16);
        const ButtonPair pressed = button_pair("Sign In", "Sign Up");
        // Both buttons start the same flow; the model is not told which one was pressed.
        if (pressed.primary || pressed.secondary) model_.sign_in_pressed();
    }

    void waiting_panel() {
        ui::vertical_space(16);
        ui::centred_text("Waiting for " + site_name_ + " response ..", theme_font(16.0f), &palette::kText);
        ui::vertical_space(16);
        spinner();
        ui::vertical_space(16);
        // The model may have no line to show, and then only the spacing is left.
        if (auto line = model_.waiting_line()) ui::centred_text(*line, theme_font(12.0f), &palette::kMutedText);
        ui::vertical_space(20);
        row_start(100);
        if (secondary_button("Cancel", ImVec2(100, 40))) model_.cancel_pressed();
    }

    void signed_in_panel(const std::string& email) {
        ui::vertical_space(20);
        success_mark();
        ui::vertical_space(24);
        ui::centre_next(300);
        // The child's background is drawn with the colour and rounding current at BeginChild(), so
        // both are pushed before it.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, kAccountBox.vec4());
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
        ImGui::BeginChild("##account", ImVec2(300, 48), false, ImGuiWindowFlags_NoScrollbar);
        // Relative to the child's own corner, not to the window.
        ImGui::SetCursorPos(ImVec2(16, 14));
        ui::coloured_text("Account:", palette::kMutedText);
        ImGui::SameLine(0, 8);
        ui::coloured_text(email, palette::kText);
        // ImGui requires this call whatever BeginChild() returned, which is why that result is not
        // tested.
        ImGui::EndChild();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }

    void email_not_verified_panel() {
        ui::vertical_space(20);
        ui::centred_text("You must verify your email address to use this app.", theme_font(14.0f), &palette::kText);
        ui::vertical_space(8);
        ImGui::PushTextWrapPos(0.0f);
        ui::centred_text("Please check your inbox (and spam or junk folder) for the verification link we sent you.",
                         theme_font(14.0f), &palette::kMutedText);
        ImGui::PopTextWrapPos();
        ui::vertical_space(24);
        const ButtonPair pressed = button_pair("Open sign-in page", "OK");
        if (pressed.primary) model_.open_sign_in_page_pressed();
        if (pressed.secondary) model_.ok_pressed();
    }

    // The error line in a pale red box across the window, as tall as its wrapped text.
    static void error_box(const std::string& message) {
        constexpr float kPadding = 12.0f;
        ui::vertical_space(16);
        const float width = ImGui::GetContentRegionAvail().x;
        const std::string line = "\xE2\x9A\xA0  " + message;
        // Pushed before measuring, so that CalcTextSize() uses the font the line is drawn in; with
        // another font the box would not fit its text.
        ImGui::PushFont(theme_font(13.0f));
        // The wrap width leaves out the padding on both sides: a box 460 wide wraps at 460 - 24 =
        // 436, and text 26 high makes a box 26 + 24 = 50 high.
        const float text_height =
            ImGui::CalcTextSize(line.data(), line.data() + line.size(), false, width - 2 * kPadding).y;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, kErrorFill.vec4());
        ImGui::PushStyleColor(ImGuiCol_Border, kErrorStroke.vec4());
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
        ImGui::BeginChild("##error", ImVec2(width, text_height + 2 * kPadding), true,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorText.vec4());
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::EndChild();
        ImGui::PopFont();
        ImGui::PopStyleVar();
        // Takes off the fill and the stroke; the text colour was already popped inside the child.
        ImGui::PopStyleColor(2);
        ui::vertical_space(8);
    }

    // Draws three quarters of a circle as short lines that turn and fade along the arc. It keeps
    // nothing between frames: the angle comes from ImGui's clock alone.
    void spinner() {
        row_start(32);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // Draw list calls do not move the layout cursor, so this reserves the space; without it
        // the next item would lie over the arc.
        ImGui::Dummy(ImVec2(32, 32));
        const ImVec2 c(origin.x + 16, origin.y + 16);
        const float pi = 3.14159265f;
        // Two radians a second, so one turn takes about 3.14 seconds. The remainder keeps the
        // angle below a full circle.
        const float start = std::fmod(2.0f * static_cast<float>(ImGui::GetTime()), 2 * pi);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImVec2 prev;
        // 33 points make 32 lines; the first pass only stores its point in prev.
        for (int i = 0; i <= 32; ++i) {
            const float a = start + (static_cast<float>(i) / 32.0f) * 1.5f * pi;
            const ImVec2 p(c.x + 12.8f * std::cos(a), c.y + 12.8f * std::sin(a));
            if (i > 0) {
                const int seg = i - 1;
                // Segment 0 is fully opaque at 255, and segment 31 gets 255 * (1 - 0.7 * 31 / 33),
                // which is cut to 87.
                const float alpha = std::clamp(255.0f * (1.0f - 0.7f * static_cast<float>(seg) / 33.0f), 0.0f, 255.0f);
                dl->AddLine(prev, p, IM_COL32(37, 99, 235, static_cast<int>(alpha)), 3.0f);
            }
            prev = p;
        }
    }

    // A disc of radius 32 in an 80 x 80 space, which leaves 8 points free around it, with a white
    // tick in two strokes on top.
    void success_mark() {
        row_start(80);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(80, 80));
        const ImVec2 c(origin.x + 40, origin.y + 40);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddCircleFilled(c, 32.0f, ImGui::GetColorU32(kSuccessGreen.vec4()));
        // Screen y grows downwards: this stroke goes down 6 to the tick's low corner, and the next
        // starts at that corner and rises 10.
        dl->AddLine(ImVec2(c.x - 8, c.y), ImVec2(c.x - 2, c.y + 6), IM_COL32_WHITE, 4.0f);
        dl->AddLine(ImVec2(c.x - 2, c.y + 6), ImVec2(c.x + 8, c.y - 4), IM_COL32_WHITE, 4.0f);
    }

    InWindowToastHost toast_host_;  // the main loop is blocked while this window runs
    ui::Frame* frame_ = nullptr;    // the frame being drawn, during update()
    std::function<void()> raise_;
    std::string site_name_;
    bool close_ = false;
    // Declared last, so it is built after the fields its commands use and destroyed before them.
    SignInWindowModel model_;
};

}  // namespace

Result<AuthDialogApp> prepare_sign_in_window(AccountService& account) {
    auto hw = account.hardware_id();
    if (!hw) return std::move(hw).error();
    // Only once the identifier was read: a window that cannot open leaves the files as they were.
    clear_auth_handoff_files();
    AuthDialogApp app;
    app.hardware_id = *hw;
    app.version = std::string(kAppVersion);
    // On a screen 1920 wide the left edge is at 1400, which leaves 20 points to the right of a
    // window 500 wide.
    app.window_x = static_cast<float>(platform::desktop().screen_size().width - 520);
    // Having no snapshot or no token is not an error here: the record then keeps its default
    // state. The token is tested before its expiry is read.
    if (auto snap = account.read_sign_in(); snap && snap->token && !is_expired(snap->token->expires_at))
        app.state = AuthDialogState{Kind::SignedIn, snap->token->email, snap->token->uid};
    return app;
}

// Stops at the first title that could be raised. A new title in the model must be added to this
// list too, or the window is not found while it shows that title.
void bring_sign_in_window_to_front() {
    // The title follows the window's state, so each of its titles is tried.
    for (const char* title : {"Sign In to Quorvellane", "Signing into Quorvellane", "Signed into Quorvellane"})
        if (platform::window_front().bring_to_front(title)) return;
    print_err("AuthDialog: Could not find window by title");
}

ui::WindowOptions sign_in_window_options() {
    auto options = program_window_options("Sign In to Quorvellane", {500, 240}, false);
    // Must match fit_height() and window_x: 340 is the opening height of 240 plus the 100 kept
    // free below, and 520 is the width of 500 plus 20.
    options.position = from_bottom_right(520, 340);
    return options;
}

std::unique_ptr<ui::WindowApp> create_auth_dialog_app(AccountService& account, AuthDialogApp app,
                                                      std::function<void()> bring_to_front) {
    // The panels draw with theme_font(), so the fonts are set up before the window object exists.
    setup_fonts();
    return std::make_unique<SignInWindow>(account, std::move(app), std::move(bring_to_front));
}

Status open_sign_in_window(AccountService& account, std::function<void()> bring_to_front) {
    // Comes before the registration, so a failed preparation has no entry to take back.
    auto app = prepare_sign_in_window(account);
    if (!app) {
        print_err("Failed to show auth dialog: " + app.error().full());
        return std::move(app).error();
    }
    // An empty id does not stop the window: it still runs, and there is nothing to unregister
    // afterwards.
    const auto id = register_window(WindowKind::AuthDialog);
    auto ran = ui::run_window(sign_in_window_options(), [&] {
        // Moves the record and the raise function out of this call's variables, so the factory can
        // be used only once.
        return create_auth_dialog_app(account, std::move(*app), std::move(bring_to_front));
    });
    // Done before the result is looked at, so a window that failed to run leaves no entry either.
    if (id) unregister_window(*id);
    if (!ran) {
        print_err("Failed to show auth dialog: Failed to run auth dialog: " + ran.error().message());
        return Error("Failed to run auth dialog: " + ran.error().message());
    }
    return {};
}

}  // namespace qv
