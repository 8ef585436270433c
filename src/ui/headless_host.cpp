/*
 * Runs a window's application through Dear ImGui frames without a native window, and records what
 * each frame draws and asks for. press_key, hover, click_at and type_text change the ImGui input
 * state and then call frame(), which updates the application and applies its size, position, title
 * and close requests. Item hooks collect widgets during the frame, and lookups by label read the
 * copy kept from the last one, so a frame must run before click() can find anything.
 * HeadlessHost::run builds a window, hands it to the script and records its final state.
 */
#include "ui/headless_host.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

namespace qv::ui {

// Routes Dear ImGui's item hooks to the window whose frame is running.
struct HeadlessRecorder {
    // Set only while frame() runs; outside a frame it is null and the hooks ignore what they are
    // told.
    static inline HeadlessWindow* current = nullptr;

    // An id seen again updates its entry in place, so it keeps its first drawing position but
    // takes the latest rectangle.
    static void on_add(ImGuiContext*, const ImRect& bb, ImGuiID id) {
        if (!current) return;
        for (auto& item : current->items_)
            if (item.id == id) {
                item.rect = {bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y};
                return;
            }
        current->items_.push_back({id, {bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y}, {}});
    }

    // The label arrives apart from the rectangle, and the id joins the two in one entry, whichever
    // comes first. "Save##dialog" is stored as "Save", and "##list" as an empty label, which
    // widget_labels() leaves out.
    static void on_info(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
        if (!current || !label) return;
        std::string text(label);
        if (auto pos = text.find("##"); pos != std::string::npos) text.resize(pos);
        for (auto& item : current->items_)
            if (item.id == id) {
                item.label = text;
                return;
            }
        current->items_.push_back({id, {}, text});
    }
};

namespace {

// Makes a context current for a scope and restores the previous one.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* ctx) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
    ~ContextScope() { ImGui::SetCurrentContext(previous_); }

private:
    ImGuiContext* previous_;
};

int key_index(UiKey key) {
    switch (key) {
        case UiKey::Enter: return ImGuiKey_Enter;
        case UiKey::Escape: return ImGuiKey_Escape;
        case UiKey::Tab: return ImGuiKey_Tab;
        case UiKey::Space: return ImGuiKey_Space;
    }
    // Reached only by a value outside the enumerators above.
    return ImGuiKey_Space;
}

}  // namespace

HeadlessWindow::HeadlessWindow(WindowOptions options, const AppCreator& create, ScreenSize screen)
    : options_(std::move(options)), size_(options_.inner_size), screen_(screen), title_(options_.title) {
    ctx_ = ImGui::CreateContext();
    // Must stay in force to the end of the constructor: the configuration, GetIO, GImGui and the
    // application's creator all work on the current context.
    ContextScope scope(ctx_);
    configure_new_context();
    ImGuiIO& io = ImGui::GetIO();
    // The host's own key numbering: each ImGui key at its own index.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    size_ = options_.inner_size;
    io.DisplaySize = ImVec2(static_cast<float>(size_.width), static_cast<float>(size_.height));
    // A fixed step of 1/60 second makes ImGui's timing depend on the number of frames, not on how
    // fast they run.
    io.DeltaTime = 1.0f / 60.0f;
    // ImGui's convention for no pointer, so nothing is hovered until hover() or a click sets a
    // position.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    GImGui->TestEngineHookItems = true;
    // Keeps just the image's size and returns the new count as the handle: the first texture gets
    // 1, so no handle is 0. The lambda captures `this`, which holds because the window cannot be
    // copied.
    frame_state_.uploader = [this](const platform::RgbaImage& image) -> std::optional<std::uintptr_t> {
        textures_.push_back({image.width, image.height});
        return textures_.size();
    };
    outer_position_ = position();
    app_ = create ? create() : nullptr;
}

HeadlessWindow::~HeadlessWindow() {
    {
        ContextScope scope(ctx_);
        // The application goes first, with its context current, since its destructor may still use
        // ImGui. Left to member destruction, it would outlive the context.
        app_.reset();
    }
    ImGui::DestroyContext(ctx_);
}

std::optional<WindowPosition> HeadlessWindow::position() const {
    if (!options_.position) return std::nullopt;
    return options_.position(screen_);
}

void HeadlessWindow::frame() {
    if (closed_ || !app_) return;
    ContextScope scope(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // NewFrame needs a built font atlas, and there is no renderer backend here to build it.
    if (!io.Fonts->IsBuilt()) io.Fonts->Build();

    // The hooks and the recorder's window are global, so they are saved and put back below. A
    // frame of another window run inside update() then returns recording to this one.
    auto* previous_add = item_hooks::on_item_add;
    auto* previous_info = item_hooks::on_item_info;
    HeadlessWindow* previous_window = HeadlessRecorder::current;
    item_hooks::on_item_add = &HeadlessRecorder::on_add;
    item_hooks::on_item_info = &HeadlessRecorder::on_info;
    HeadlessRecorder::current = this;
    items_.clear();

    ImGui::NewFrame();
    // The close request is handed over here and cleared just after, so a single frame sees it.
    frame_state_.begin(user_close_);
    frame_state_.set_screen_size(screen_);
    user_close_ = false;
    app_->update(frame_state_);
    ImGui::Render();
    bool close_now = frame_state_.end();
    // The request is clamped to the minimum and then the maximum, so the maximum wins if they
    // contradict. With a minimum width of 300, a request for 200 is both applied and recorded as
    // 300. The new size reaches the layout in the next frame.
    if (auto asked = frame_state_.take_requested_size()) {
        if (options_.min_size) {
            asked->width = std::max(asked->width, options_.min_size->width);
            asked->height = std::max(asked->height, options_.min_size->height);
        }
        if (options_.max_size) {
            asked->width = std::min(asked->width, options_.max_size->width);
            asked->height = std::min(asked->height, options_.max_size->height);
        }
        size_ = *asked;
        resizes_.push_back(*asked);
        io.DisplaySize = ImVec2(static_cast<float>(size_.width), static_cast<float>(size_.height));
    }
    if (auto place = frame_state_.take_requested_position()) {
        outer_position_ = *place;
        moves_.push_back(*place);
    }
    if (auto title = frame_state_.take_requested_title(); title && *title != title_) {
        title_ = *title;
        title_changes_.push_back(std::move(*title));
    }

    HeadlessRecorder::current = previous_window;
    item_hooks::on_item_add = previous_add;
    item_hooks::on_item_info = previous_info;
    last_items_ = items_;
    // Characters are consumed by the frame that saw them.
    io.InputQueueCharacters.resize(0);
    // Set last, so the closing frame is still recorded in full; later calls to frame() return at
    // once.
    if (close_now) closed_ = true;
}

void HeadlessWindow::frames(int count) {
    for (int i = 0; i < count; ++i) frame();
}

// ImGui notices a press by comparing a key's state between frames, so down and up each need a
// frame of their own.
void HeadlessWindow::press_key(UiKey key) {
    const int k = key_index(key);
    {
        ContextScope scope(ctx_);
        ImGui::GetIO().KeysDown[k] = true;
    }
    frame();
    {
        ContextScope scope(ctx_);
        ImGui::GetIO().KeysDown[k] = false;
    }
    frame();
}

void HeadlessWindow::hover(float x, float y) {
    {
        ContextScope scope(ctx_);
        ImGui::GetIO().MousePos = ImVec2(x, y);
    }
    frame();
}

void HeadlessWindow::click_at(float x, float y) {
    // The pointer gets a frame of its own first, so that ImGui knows the hovered widget before the
    // button goes down.
    hover(x, y);
    {
        ContextScope scope(ctx_);
        ImGui::GetIO().MouseDown[0] = true;
    }
    frame();
    {
        ContextScope scope(ctx_);
        ImGui::GetIO().MouseDown[0] = false;
    }
    frame();
}

bool HeadlessWindow::click(std::string_view label) {
    auto rect = widget_rect(label);
    if (!rect) return false;
    // Aims at the centre: a widget from x 10 to 50 is clicked at 30.
    click_at((rect->min_x + rect->max_x) / 2, (rect->min_y + rect->max_y) / 2);
    return true;
}

void HeadlessWindow::type_text(std::string_view utf8) {
    {
        ContextScope scope(ctx_);
        // The copy supplies the terminating null that ImGui expects and a string_view need not
        // have.
        std::string text(utf8);
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    }
    frame();
}

void HeadlessWindow::request_close() { user_close_ = true; }

std::vector<std::string> HeadlessWindow::widget_labels() const {
    std::vector<std::string> labels;
    for (const auto& item : last_items_)
        if (!item.label.empty()) labels.push_back(item.label);
    return labels;
}

// Labels must match exactly, without any "##" part; if several widgets share one, the first drawn
// is returned.
std::optional<WidgetRect> HeadlessWindow::widget_rect(std::string_view label) const {
    for (const auto& item : last_items_)
        if (item.label == label) return item.rect;
    return std::nullopt;
}

std::optional<std::string> HeadlessWindow::focused_widget() const {
    // Read straight from this window's context, so it need not be current. Zero means that nothing
    // has the focus.
    const ImGuiID focused = ctx_->NavId;
    if (focused == 0) return std::nullopt;
    for (const auto& item : last_items_)
        if (item.id == focused && !item.label.empty()) return item.label;
    return std::nullopt;
}

Status HeadlessHost::run(const WindowOptions& options, const AppCreator& create) {
    // A set failure returns before any window exists, so the script does not run and no Run is
    // added.
    if (failure_) return Error(*failure_);
    HeadlessWindow window(options, create, screen_);
    if (!window.created()) return Error("The window's application could not be created");
    if (script_) script_(window);
    // Recorded after the script, so it holds the final state. Without a script the window is
    // recorded with no frame run.
    runs_.push_back({options, window.position(), window.closed(), window.title(), window.title_changes(),
                     window.inner_size(), window.outer_position()});
    return {};
}

}  // namespace qv::ui
