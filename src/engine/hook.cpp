#include "engine/hook.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/console.h"
#include "core/unicode_text.h"
#include "store/database.h"
#include "engine/hook_state.h"
#include "engine/password_detection.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "platform/keyboard_hook.h"
#include "engine/preview_mask.h"
#include "engine/typing.h"

namespace qv {

namespace vk = platform::vk;
using platform::Point;
using platform::WindowHandle;

// --- vk_to_char ---------------------------------------------------------------------------------

// The US layout's character, except that a digit key stays its digit under Shift and the key of
// the backtick gives none: neither a shifted digit's symbol nor a backtick is read as typed.
std::optional<char> vk_to_char(std::uint32_t key, bool shift) {
    if (key >= '0' && key <= '9') return static_cast<char>(key);
    if (key == 0xC0) return std::nullopt;
    return platform::us_layout_char(key, shift);
}

std::optional<char> vk_to_char(std::uint32_t key) {
    return vk_to_char(key, platform::input().is_key_down(vk::kShift));
}

bool is_commit_char(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// --- password fields ----------------------------------------------------------------------------

namespace {

bool has_password_style(WindowHandle window) {
    if (window == platform::kNoWindow) return false;
    auto style = platform::desktop().window_style(window);
    return style && (*style & platform::kEsPassword) != 0;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (a != prefix[i]) return false;
    }
    return true;
}

// The focused control's style bit means "password" only for edit controls: other classes use the
// same bit for something else (tree views, list views, buttons, owner-drawn lists).
bool is_password_edit_control(WindowHandle window) {
    if (!has_password_style(window)) return false;
    auto cls = platform::desktop().window_class_name(window);
    return cls && ((cls->size() == 4 && starts_with_ignoring_case(*cls, "edit")) || starts_with_ignoring_case(*cls, "richedit"));
}

}  // namespace

bool is_password_field() {
    auto& desk = platform::desktop();
    WindowHandle foreground = desk.foreground_window();
    if (has_password_style(foreground)) return true;
    auto info = desk.gui_thread_info(0);
    if (!info) return false;
    // The password style sits on the edit control, which is rarely the top-level window itself.
    if (is_password_edit_control(info->focus)) return true;

    FocusContext context{foreground, info->focus};
    auto& detection = password_detection();
    if (auto cached = detection.cached_password_answer(info->caret, context, kPasswordAnswerTtl)) return *cached;
    if (auto answer = detection.ask_is_password(info->caret, context, kPasswordReplyWait)) return *answer;
    // Too late for this key: an answer that arrived meanwhile, whatever its age, still counts.
    return detection.cached_password_answer(info->caret, context, std::nullopt).value_or(false);
}

// --- caret --------------------------------------------------------------------------------------

std::int32_t round_saturating(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

namespace {

// The system caret of a GUI thread, in screen pixels, unless the pop-up distrusts it.
std::optional<Point> system_caret(std::uint32_t thread_id, std::size_t chars, WindowHandle foreground) {
    auto& desk = platform::desktop();
    auto info = desk.gui_thread_info(thread_id);
    if (!info || info->caret == platform::kNoWindow) return std::nullopt;
    auto point = desk.client_to_screen(info->caret, Point{info->caret_rect.left, info->caret_rect.top});
    if (!point || popup().is_caret_at_client_origin(chars, foreground, *point)) return std::nullopt;
    return popup().cache_caret_point(foreground, *point);
}

}  // namespace

std::optional<Point> locate_caret(std::string_view trigger) {
    auto& desk = platform::desktop();
    const std::size_t chars = utf8_length(trigger);
    const WindowHandle foreground = desk.foreground_window();
    auto& detection = password_detection();

    std::optional<Point> from_automation;
    if (auto cached = detection.cached_caret(kCaretAnswerTtl)) {
        from_automation = Point{round_saturating(cached->x), round_saturating(cached->y)};
    } else if (auto reply = detection.ask_caret(kCaretReplyWait); reply && reply->found) {
        from_automation = Point{round_saturating(reply->x), round_saturating(reply->y)};
    }
    if (from_automation && !popup().is_caret_at_client_origin(chars, foreground, *from_automation))
        return popup().cache_caret_point(foreground, *from_automation);

    if (foreground != platform::kNoWindow) {
        if (std::uint32_t thread = desk.window_thread(foreground); thread != 0)
            if (auto p = system_caret(thread, chars, foreground)) return p;
    }
    if (auto p = system_caret(0, chars, foreground)) return p;
    if (foreground != platform::kNoWindow)
        if (auto p = popup().recent_caret_point(foreground)) return p;
    return desk.cursor_position();
}

// --- the key handler ----------------------------------------------------------------------------

namespace {

// What the key handler decided under the lock and does after releasing it.
struct AfterUnlock {
    bool hide = false;
    std::optional<std::uint64_t> show_serial;  // a new match for the pop-up
    std::optional<PendingExpansion> commit;    // a match to type
};

std::uint64_t next_match_serial() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void show_match(const PendingExpansion& match, Point point);

bool is_ctrl_alt_or_win_down() {
    auto& in = platform::input();
    return in.is_key_down(vk::kControl) || in.is_key_down(vk::kMenu) || in.is_key_down(vk::kLeftWin) ||
           in.is_key_down(vk::kRightWin);
}

// Windows removes a low-level hook whose callback runs too long, so a sensitive match waits for the
// store only this long when another thread holds it (an import, a sync's writes); the key then
// counts as no match, as for a broken lock. Plain matches never take the lock.
constexpr std::chrono::milliseconds kDatabaseWaitInHook{200};

Result<LockedConnection> lock_database_in_hook(const DatabaseHandle& database) {
    const auto deadline = clock().steady_now() + kDatabaseWaitInHook;
    for (;;) {
        if (auto attempt = database->try_lock()) {
            if (!attempt->ok()) return Error("Failed to acquire database lock: " + attempt->error().message());
            return std::move(*attempt);
        }
        if (clock().steady_now() >= deadline) return Error("Failed to acquire database lock: the store is busy");
        clock().sleep_for(std::chrono::milliseconds(1));
    }
}

// The plain replacement of a matched record, or none (printed) when it cannot be had. Called with
// the HookState lock held. A plain record's text is already in the lookup, so a plain match never
// waits for the store (a PIN check, an import or a sync may hold it); only a sensitive record takes
// the database lock, second, to decrypt its replacement.
std::optional<SecretString> replacement_of(const TriggerLookup& lookup, const MappingRecord& record) {
    if (!record.is_sensitive) {
        if (!record.replacement_plaintext) return std::nullopt;
        return SecretString(*record.replacement_plaintext);
    }
    if (!lookup.database()) return std::nullopt;
    auto conn = lock_database_in_hook(lookup.database());
    if (!conn) {
        print_err(conn.error().message());
        return std::nullopt;
    }
    auto plain = decrypt_mapping_replacement(**conn, record);
    if (!plain) {
        print_err("Failed to decrypt sensitive mapping: " + plain.error().message());
        return std::nullopt;
    }
    return std::move(*plain);
}

// Opens a sensitive pending match (see PendingExpansion::unopened); true when its plain
// replacement is there. Called with the HookState lock held; takes the database lock second.
bool open_pending(const TriggerLookup& lookup, PendingExpansion& match) {
    if (!match.unopened) return true;
    auto replacement = replacement_of(lookup, *match.unopened);
    if (!replacement) return false;
    match.replacement = std::move(*replacement);
    match.unopened.reset();
    return true;
}

// Decides everything that needs the HookState under its lock. The password-field decision is made
// only where its answer changes the outcome (a pending match that is not sensitive, or a matched
// record that is not sensitive), so keys that neither drop nor make a match never wait for UI
// Automation.
AfterUnlock decide(HookState& st, std::uint32_t key) {
    AfterUnlock after;
    std::optional<bool> password;
    auto in_password_field = [&] {
        if (!password) password = is_password_field();
        return *password;
    };
    auto take_pending = [&] {
        bool had = st.pending.has_value();
        st.pending.reset();
        return had;
    };

    // Starting the detection thread costs nothing after the first time and lets UI Automation
    // warm up while the trigger is still being typed.
    password_detection().start();

    if (st.pending && !st.pending->is_sensitive && in_password_field()) {
        st.pending.reset();
        st.typed_buffer.clear();
        after.hide = true;
        return after;
    }
    if (is_ctrl_alt_or_win_down()) {
        st.typed_buffer.clear();
        after.hide = take_pending();
        return after;
    }
    if (key == vk::kBack) {
        after.hide = take_pending();
        st.typed_buffer.pop_back();
        return after;
    }
    if (key == vk::kEscape) {
        after.hide = take_pending();
        return after;
    }
    std::optional<char> c = vk_to_char(key);
    if (!c) return after;
    if (is_commit_char(*c)) {
        std::optional<PendingExpansion> taken = std::exchange(st.pending, std::nullopt);
        if (taken && st.typed_buffer.ends_with(taken->trigger)) {
            after.hide = true;
            if (open_pending(st.lookup, *taken)) after.commit = std::move(taken);
        }
        st.typed_buffer.clear();
        return after;
    }
    after.hide = take_pending();
    st.typed_buffer.append(*c);
    if (is_ascii_punctuation(static_cast<unsigned char>(*c))) return after;

    const MappingRecord* record = st.lookup.find_match(st.typed_buffer.view());
    if (!record) return after;
    if (record->is_sensitive) {
        st.pending = PendingExpansion{record->trigger, SecretString(), true, next_match_serial(), *record};
    } else {
        if (in_password_field()) return after;
        auto replacement = replacement_of(st.lookup, *record);
        if (!replacement) return after;
        st.pending = PendingExpansion{record->trigger, std::move(*replacement), false, next_match_serial()};
    }
    after.show_serial = st.pending->serial;
    return after;
}

// Shows the match with this serial when it is still the pending one by the time this runs: a
// commit key, a drop or a newer match that came first leaves nothing to show. Runs on the hook
// thread outside the callback (or inline when no hook thread runs).
void show_pending_match(std::uint64_t serial) {
    std::optional<PendingExpansion> match;
    bool show_popup = false;
    bool drop = false;
    {
        auto locked = lock_hook_state(hook_state_handle());
        if (!locked) {
            print_err(locked.error().message());
            return;
        }
        HookState& st = **locked;
        if (!st.pending || st.pending->serial != serial) return;
        show_popup = st.config.show_popup;
        // Only a preview needs the secret now; without one the commit key opens it.
        if (show_popup && !open_pending(st.lookup, *st.pending)) {
            st.pending.reset();
            drop = true;
        } else {
            match = PendingExpansion{st.pending->trigger, st.pending->replacement, st.pending->is_sensitive, serial};
        }
    }
    if (drop) {
        popup().hide();
        return;
    }
    auto point = locate_caret(match->trigger);
    if (!point) {
        popup().hide();
        return;
    }
    if (!show_popup) return;
    show_match(*match, *point);
}

}  // namespace

void run_popup_work(std::function<void()> work) {
    if (platform::keyboard_hook().post_to_hook_thread(work)) return;
    // No hook thread: nothing else can be showing the pop-up, so doing it here keeps the order.
    work();
}

void hide_popup_after_drop() {
    run_popup_work([] {
        // A match made after the caller's drop is pending: its own show is queued or done, and the
        // pop-up now belongs to it.
        if (auto locked = lock_hook_state(hook_state_handle()); locked && (*locked)->pending) return;
        popup().hide();
    });
}

namespace {

void show_match(const PendingExpansion& match, Point point) {
    if (match.is_sensitive) {
        SecretString masked(mask_sensitive_text(match.replacement.view()));
        popup().show(masked.view(), match.trigger, match.replacement, point, true);
    } else {
        popup().show(match.replacement.view(), match.trigger, match.replacement, point, false);
    }
}

}  // namespace

void handle_key_down(std::uint32_t key) {
    AfterUnlock after;
    {
        auto locked = lock_hook_state(hook_state_handle());
        if (!locked) {
            print_err(locked.error().message());
            return;
        }
        HookState& st = **locked;
        if (!st.enabled) return;
        after = decide(st, key);
    }
    if (after.commit) {
        // Typing stays inside the callback so the held commit key reaches the application after
        // the replacement; the pop-up goes first, on this thread, so it is not left over the text.
        if (after.hide) popup().hide();
        send_replacement(after.commit->trigger, std::move(after.commit->replacement), after.commit->is_sensitive);
        clear_typed_buffer();
        return;
    }
    // Everything else the pop-up needs (finding the caret, moving, painting) runs after the
    // callback has passed the key on, in the order the keys came.
    if (after.hide) run_popup_work([] { popup().hide(); });
    if (after.show_serial) run_popup_work([serial = *after.show_serial] { show_pending_match(serial); });
}

void keyboard_hook_proc(const platform::LowLevelKeyEvent& event) {
    if (event.is_key_down()) handle_key_down(event.virtual_key);
}

// --- the pop-up in use ---------------------------------------------------------------------------

namespace {

// Stands in until the shell hands over the program's pop-up: nothing is shown, and no caret point
// is remembered or distrusted.
class NoPopup final : public Popup {
public:
    void show(std::string_view, std::string_view, const SecretString&, Point, bool) override {}
    void hide() override {}
    bool is_caret_at_client_origin(std::size_t, WindowHandle, Point) override { return false; }
    Point cache_caret_point(WindowHandle, Point p) override { return p; }
    std::optional<Point> recent_caret_point(WindowHandle) override { return std::nullopt; }
    std::optional<WindowHandle> target_window() override { return std::nullopt; }
};

std::atomic<Popup*> g_program_popup{nullptr};

}  // namespace

void use_popup(Popup& program_popup) { g_program_popup.store(&program_popup, std::memory_order_release); }

template <>
Popup& Injected<Popup>::default_instance() {
    if (Popup* p = g_program_popup.load(std::memory_order_acquire)) return *p;
    static NoPopup none;
    return none;
}

}  // namespace qv
