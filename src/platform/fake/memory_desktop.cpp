/*
 * Simulates a desktop with windows, one text field, UI Automation answers and a keyboard hook
 * thread, all held in one shared state behind one mutex. A key event, pressed or sent as input,
 * runs on the hook thread while a hook is installed: it is logged, passed to the hook callback and
 * then applied to the held keys and the text. Callers on other threads wait for that to finish.
 * Callbacks run with the mutex free, because they call back into the desktop and the mutex is not
 * recursive. Starting installs the hook; stopping drains the task queue and joins the thread.
 */
#include "platform/fake/memory_desktop.h"


#include <atomic>
#include <future>
#include <utility>

#include "core/thread_guard.h"
#include "platform/keyboard_layout.h"

namespace qv::platform {

struct MemoryDesktop::State {
    // Guards every other field here except callbacks_running, which is atomic.
    std::mutex m;

    std::map<WindowHandle, WindowSpec> windows;
    WindowHandle next_window = 0x10010;
    std::uint32_t next_thread = 1000;
    WindowHandle foreground = kNoWindow;
    // Keyed by thread, not by window: windows given the same thread share one entry, and the entry
    // stays when a window is removed.
    std::map<std::uint32_t, GuiThreadInfo> thread_info;
    bool gui_thread_info_fails = false;
    std::optional<Point> cursor = Point{640, 480};
    Size screen{1920, 1080};

    std::string text;
    // First half of a UTF-16 surrogate pair waiting for its second half; 0 when none is pending.
    std::uint16_t high_surrogate = 0;

    UiaScene uia;
    std::function<void()> before_uia_answer;
    int uia_queries = 0;

    std::set<std::uint16_t> keys_down;
    bool refuse_input = false;
    std::vector<LowLevelKeyEvent> events;
    // Text of the next install failure. One start uses it up, so a later start can succeed.
    std::optional<std::string> fail_install;

    // The hook thread.
    std::thread hook_thread;
    std::thread::id hook_thread_id;
    // True from a successful install until the queue has drained after quit. While it is false,
    // posting is refused and key events are delivered on the caller's own thread.
    bool hook_installed = false;
    std::function<void(const LowLevelKeyEvent&)> on_key;
    std::deque<std::function<void()>> tasks;
    bool quit = false;
    // Depth of hook callbacks running on the hook thread (they re-enter when typing).
    std::atomic<int> callbacks_running{0};
    std::condition_variable cv;
};

namespace {

// The key of an ASCII character on a US layout, and whether it needs Shift.
struct KeyOf {
    std::uint16_t vk;
    bool shift;
};

std::optional<KeyOf> key_of(char c) {
    // Virtual-key codes of letters equal the upper-case ASCII codes, so 'a' and 'A' both give 0x41
    // and differ in Shift alone.
    if (c >= 'a' && c <= 'z') return KeyOf{static_cast<std::uint16_t>(c - 'a' + 'A'), false};
    if (c >= 'A' && c <= 'Z') return KeyOf{static_cast<std::uint16_t>(c), true};
    if (c >= '0' && c <= '9') return KeyOf{static_cast<std::uint16_t>(c), false};
    static const struct { char plain, shifted; std::uint16_t vk; } kOem[] = {
        {';', ':', 0xBA}, {'=', '+', 0xBB}, {',', '<', 0xBC}, {'-', '_', 0xBD}, {'.', '>', 0xBE},
        {'/', '?', 0xBF}, {'[', '{', 0xDB}, {'\\', '|', 0xDC}, {']', '}', 0xDD}, {'\'', '"', 0xDE},
        {'`', '~', 0xC0},
    };
    for (const auto& k : kOem) {
        if (c == k.plain) return KeyOf{k.vk, false};
        if (c == k.shifted) return KeyOf{k.vk, true};
    }
    // The index is the digit whose key carries the character: '%' is at index 5, so it is Shift
    // with the '5' key.
    static const char kShiftedDigits[] = ")!@#$%^&*(";
    for (int i = 0; i < 10; ++i)
        if (c == kShiftedDigits[i]) return KeyOf{static_cast<std::uint16_t>('0' + i), true};
    switch (c) {
        case ' ': return KeyOf{vk::kSpace, false};
        case '\t': return KeyOf{vk::kTab, false};
        case '\n': return KeyOf{vk::kReturn, false};
        default: return std::nullopt;
    }
}

// Appends one code point as one to four UTF-8 bytes: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC
// and U+1F600 becomes F0 9F 98 80.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Removes the last whole character, not just a byte: continuation bytes (10xxxxxx) are dropped
// until a byte of another form has gone too. For C3 A9 both bytes go; an empty text stays empty.
void pop_utf8(std::string& s) {
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

// Answers from its own copy of the scene taken when the element was handed out, so later scene
// changes do not alter an element already held.
class MemoryUiaElement final : public UiaElement {
public:
    explicit MemoryUiaElement(MemoryDesktop::UiaScene scene) : scene_(std::move(scene)) {}
    std::optional<bool> is_password() override { return scene_.is_password; }
    std::optional<std::vector<double>> caret_range_rectangles() override { return scene_.caret_rectangles; }
    std::optional<UiaRect> bounding_rectangle() override { return scene_.bounding; }

private:
    MemoryDesktop::UiaScene scene_;
};

}  // namespace

// Keeps the desktop's state alive for as long as the detection thread uses it.
class MemoryUiAutomation final : public UiAutomation {
public:
    explicit MemoryUiAutomation(std::shared_ptr<MemoryDesktop::State> s) : s_(std::move(s)) {}
    Result<std::unique_ptr<UiaElement>> focused_element() override {
        std::function<void()> before;
        {
            std::lock_guard l(s_->m);
            // Copied out and called with the mutex free, so the callback may block or change the
            // desktop. The scene is read after it returns, so a change it makes shows in this
            // answer.
            before = s_->before_uia_answer;
        }
        if (before) before();
        std::lock_guard l(s_->m);
        // Counts queries that find no focused element as well.
        ++s_->uia_queries;
        if (!s_->uia.has_focused_element) return Error("0x80004005 (E_FAIL)");
        return std::unique_ptr<UiaElement>(std::make_unique<MemoryUiaElement>(s_->uia));
    }

private:
    std::shared_ptr<MemoryDesktop::State> s_;
};

MemoryDesktop::MemoryDesktop() : s_(std::make_shared<State>()) {}

MemoryDesktop::~MemoryDesktop() { (void)stop(); }

// --- the scene ---------------------------------------------------------------------------------

WindowHandle MemoryDesktop::add_window(WindowSpec spec) {
    std::lock_guard l(s_->m);
    // Thread 0 in the spec asks for a thread of its own, numbered from 1000 up. Passing the thread
    // of an existing window puts both windows on one thread.
    if (spec.thread == 0) spec.thread = s_->next_thread++;
    WindowHandle h = s_->next_window;
    s_->next_window += 0x10;
    s_->windows[h] = spec;
    return h;
}

void MemoryDesktop::remove_window(WindowHandle window) {
    std::lock_guard l(s_->m);
    s_->windows.erase(window);
    // Keeps the foreground from naming a window that is gone; it becomes "no window" instead.
    if (s_->foreground == window) s_->foreground = kNoWindow;
}

void MemoryDesktop::set_style(WindowHandle window, std::uint32_t style) {
    std::lock_guard l(s_->m);
    if (auto it = s_->windows.find(window); it != s_->windows.end()) it->second.style = style;
}

void MemoryDesktop::set_client_rect_fails(WindowHandle window, bool fails) {
    std::lock_guard l(s_->m);
    if (auto it = s_->windows.find(window); it != s_->windows.end()) it->second.client_rect_fails = fails;
}

void MemoryDesktop::set_client_to_screen_fails(WindowHandle window, bool fails) {
    std::lock_guard l(s_->m);
    if (auto it = s_->windows.find(window); it != s_->windows.end()) it->second.client_to_screen_fails = fails;
}

std::uint32_t MemoryDesktop::thread_of(WindowHandle window) {
    std::lock_guard l(s_->m);
    auto it = s_->windows.find(window);
    return it == s_->windows.end() ? 0 : it->second.thread;
}

void MemoryDesktop::set_foreground(WindowHandle window) {
    std::lock_guard l(s_->m);
    s_->foreground = window;
}

void MemoryDesktop::set_gui_thread_info(WindowHandle window_of_thread, GuiThreadInfo info) {
    std::lock_guard l(s_->m);
    auto it = s_->windows.find(window_of_thread);
    // Stored under the window's thread, so the window must already exist; for an unknown handle
    // the call does nothing.
    if (it != s_->windows.end()) s_->thread_info[it->second.thread] = info;
}

void MemoryDesktop::set_gui_thread_info_fails(bool fails) {
    std::lock_guard l(s_->m);
    s_->gui_thread_info_fails = fails;
}

void MemoryDesktop::set_cursor(std::optional<Point> position) {
    std::lock_guard l(s_->m);
    s_->cursor = position;
}

void MemoryDesktop::set_screen_size(Size size) {
    std::lock_guard l(s_->m);
    s_->screen = size;
}

std::string MemoryDesktop::text() {
    std::lock_guard l(s_->m);
    return s_->text;
}

void MemoryDesktop::set_text(std::string text) {
    std::lock_guard l(s_->m);
    s_->text = std::move(text);
}

void MemoryDesktop::set_uia(UiaScene scene) {
    std::lock_guard l(s_->m);
    s_->uia = std::move(scene);
}

void MemoryDesktop::set_uia_password(bool is_password) {
    std::lock_guard l(s_->m);
    s_->uia.is_password = is_password;
}

void MemoryDesktop::set_before_uia_answer(std::function<void()> f) {
    std::lock_guard l(s_->m);
    s_->before_uia_answer = std::move(f);
}

int MemoryDesktop::uia_queries() {
    std::lock_guard l(s_->m);
    return s_->uia_queries;
}

void MemoryDesktop::set_refuse_input(bool refuse) {
    std::lock_guard l(s_->m);
    s_->refuse_input = refuse;
}

std::vector<LowLevelKeyEvent> MemoryDesktop::hook_events() {
    std::lock_guard l(s_->m);
    return s_->events;
}

void MemoryDesktop::clear_hook_events() {
    std::lock_guard l(s_->m);
    s_->events.clear();
}

void MemoryDesktop::fail_hook_install(std::string system_text) {
    std::lock_guard l(s_->m);
    s_->fail_install = std::move(system_text);
}

// --- Desktop -----------------------------------------------------------------------------------

WindowHandle MemoryDesktop::foreground_window() {
    std::lock_guard l(s_->m);
    return s_->foreground;
}

std::uint32_t MemoryDesktop::window_thread(WindowHandle window) { return thread_of(window); }

std::optional<GuiThreadInfo> MemoryDesktop::gui_thread_info(std::uint32_t thread_id) {
    std::lock_guard l(s_->m);
    if (s_->gui_thread_info_fails) return std::nullopt;
    if (thread_id == 0) {
        // Thread 0 stands for the foreground window's thread. With no foreground window there is
        // no thread to resolve, and the call reports failure.
        auto fg = s_->windows.find(s_->foreground);
        if (fg == s_->windows.end()) return std::nullopt;
        thread_id = fg->second.thread;
    }
    auto it = s_->thread_info.find(thread_id);
    // A thread without a scripted entry is a success with no focus and no caret, which callers can
    // tell apart from the failure above.
    if (it == s_->thread_info.end()) return GuiThreadInfo{};
    return it->second;
}

std::optional<std::string> MemoryDesktop::window_class_name(WindowHandle window) {
    std::lock_guard l(s_->m);
    auto it = s_->windows.find(window);
    if (it == s_->windows.end()) return std::nullopt;
    return it->second.class_name;
}

std::optional<std::uint32_t> MemoryDesktop::window_style(WindowHandle window) {
    std::lock_guard l(s_->m);
    auto it = s_->windows.find(window);
    if (it == s_->windows.end()) return std::nullopt;
    return it->second.style;
}

std::optional<Point> MemoryDesktop::client_to_screen(WindowHandle window, Point client) {
    std::lock_guard l(s_->m);
    auto it = s_->windows.find(window);
    if (it == s_->windows.end() || it->second.client_to_screen_fails) return std::nullopt;
    // Plain translation by the client area's origin: with the origin at (100, 50), client point
    // (10, 20) becomes screen point (110, 70).
    return Point{it->second.client_origin.x + client.x, it->second.client_origin.y + client.y};
}

std::optional<Rect> MemoryDesktop::client_rect(WindowHandle window) {
    std::lock_guard l(s_->m);
    auto it = s_->windows.find(window);
    if (it == s_->windows.end() || it->second.client_rect_fails) return std::nullopt;
    return Rect{0, 0, it->second.client_size.width, it->second.client_size.height};
}

std::optional<Point> MemoryDesktop::cursor_position() {
    std::lock_guard l(s_->m);
    return s_->cursor;
}

Size MemoryDesktop::screen_size() {
    std::lock_guard l(s_->m);
    return s_->screen;
}

UiaOpen MemoryDesktop::open_ui_automation() {
    std::lock_guard l(s_->m);
    if (s_->uia.open_failure) return *s_->uia.open_failure;
    // The client shares ownership of the state, so it can still answer after this desktop object
    // has been destroyed.
    return std::unique_ptr<UiAutomation>(std::make_unique<MemoryUiAutomation>(s_));
}

void MemoryDesktop::name_current_thread(std::string_view) {
    // Thread names only help a debugger; the in-memory desktop has nothing to show them in.
}

// --- keys --------------------------------------------------------------------------------------

void MemoryDesktop::key_down(std::uint16_t virtual_key) {
    LowLevelKeyEvent e;
    e.virtual_key = virtual_key;
    // With Alt already held, another key arrives as a system key-down, as Windows reports it. Alt
    // itself is excluded, so its own repeat stays a plain key-down.
    e.message = is_key_down(vk::kMenu) && virtual_key != vk::kMenu ? LowLevelKeyEvent::Message::SysKeyDown
                                                                    : LowLevelKeyEvent::Message::KeyDown;
    on_hook_thread_wait([&] { deliver(e); });
    // The callback may have posted follow-up tasks. Waiting for them here lets a test check
    // results as soon as the call returns.
    settle_hook_thread();
}

void MemoryDesktop::key_up(std::uint16_t virtual_key) {
    LowLevelKeyEvent e;
    e.virtual_key = virtual_key;
    e.message = LowLevelKeyEvent::Message::KeyUp;
    on_hook_thread_wait([&] { deliver(e); });
    settle_hook_thread();
}

void MemoryDesktop::press_burst(const std::vector<std::uint16_t>& virtual_keys) {
    std::vector<LowLevelKeyEvent> events;
    for (std::uint16_t key : virtual_keys) {
        LowLevelKeyEvent down;
        down.virtual_key = key;
        LowLevelKeyEvent up = down;
        up.message = LowLevelKeyEvent::Message::KeyUp;
        events.push_back(down);
        events.push_back(up);
    }
    // One promise for each event. The queued tasks refer to this vector and to the events on this
    // stack frame, so the function must not return before each of them has been fulfilled.
    std::vector<std::promise<void>> done(events.size());
    bool queued = false;
    {
        std::lock_guard l(s_->m);
        if (s_->hook_installed && std::this_thread::get_id() != s_->hook_thread_id) {
            // Queued at the front, all at once: ahead of anything a callback posts meanwhile.
            for (std::size_t i = events.size(); i-- > 0;) {
                // Pushing to the front reverses the order, hence the loop from last to first: for
                // two keys, tasks 3, 2, 1, 0 are pushed and run as down, up, down, up.
                s_->tasks.push_front([this, &events, &done, i] {
                    deliver(events[i]);
                    done[i].set_value();
                });
            }
            queued = true;
        }
    }
    if (!queued) {
        // Without a hook, or on the hook thread itself, there is nobody to wait for, so the events
        // run here in order.
        for (const auto& e : events) deliver(e);
        return;
    }
    s_->cv.notify_all();
    for (auto& d : done) d.get_future().wait();
    settle_hook_thread();
}

// Tasks run in queue order, so once this empty one has run, those queued before it are done.
// Called on the hook thread or without a hook, it returns at once and waits for nothing.
void MemoryDesktop::settle_hook_thread() { on_hook_thread_wait([] {}); }

bool MemoryDesktop::in_hook_callback() {
    // Both parts are needed: the hook thread also runs posted tasks outside a callback, and the
    // depth alone says nothing about which thread is asking.
    return on_hook_thread() && s_->callbacks_running.load() > 0;
}

void MemoryDesktop::press(std::uint16_t virtual_key) {
    key_down(virtual_key);
    key_up(virtual_key);
}

void MemoryDesktop::type(std::string_view ascii) {
    for (char c : ascii) {
        auto k = key_of(c);
        // Characters that have no key in the table are skipped silently.
        if (!k) continue;
        // Shift is switched for this one character and then put back as it was found. Typing "A"
        // with Shift up gives Shift down, A down, A up, Shift up; typing "a" with Shift held
        // releases it first and presses it again afterwards.
        bool shift_held = is_key_down(vk::kShift);
        if (k->shift && !shift_held) key_down(vk::kShift);
        if (!k->shift && shift_held) key_up(vk::kShift);
        press(k->vk);
        if (k->shift && !shift_held) key_up(vk::kShift);
        if (!k->shift && shift_held) key_down(vk::kShift);
    }
}

void MemoryDesktop::deliver(const LowLevelKeyEvent& event) {
    std::function<void(const LowLevelKeyEvent&)> hook;
    {
        std::lock_guard l(s_->m);
        if (s_->hook_installed) {
            s_->events.push_back(event);
            // Copied so that the hook can be called after the mutex is released; it may send input
            // or query keys, which lock it again.
            hook = s_->on_key;
        }
    }
    // The hook sees the key state from before this event, as a low-level hook does.
    if (hook) {
        ++s_->callbacks_running;
        hook(event);
        --s_->callbacks_running;
    }
    // Runs after the hook, whatever the hook did. Input sent from inside the callback is delivered
    // at once, so its text lands in the field before the character of the key that triggered it.
    apply_to_field(event);
}

void MemoryDesktop::apply_to_field(const LowLevelKeyEvent& event) {
    std::lock_guard l(s_->m);
    const bool down = event.is_key_down();
    // A packet key carries a UTF-16 unit in its scan code. It goes into the text on key-down even
    // while Ctrl or Alt is held, and it is not entered among the held keys.
    if (event.virtual_key == vk::kPacket) {
        if (!down) return;
        auto unit = static_cast<std::uint16_t>(event.scan_code);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            s_->high_surrogate = unit;
            return;
        }
        // The second half joins the stored first half: D83D then DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600. Without a stored first half it is dropped.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (s_->high_surrogate)
                append_utf8(s_->text, 0x10000 + ((char32_t(s_->high_surrogate) - 0xD800) << 10) + (unit - 0xDC00));
            s_->high_surrogate = 0;
            return;
        }
        // Another unit breaks a pending pair, so the stored half is discarded.
        s_->high_surrogate = 0;
        append_utf8(s_->text, unit);
        return;
    }
    if (!down) {
        s_->keys_down.erase(static_cast<std::uint16_t>(event.virtual_key));
        return;
    }
    const auto& keys = s_->keys_down;
    // Modifiers are read before this key joins the held set, so a key does not count as its own
    // modifier.
    const bool shift = keys.count(vk::kShift);
    const bool shortcut = keys.count(vk::kControl) || keys.count(vk::kMenu) || keys.count(vk::kLeftWin) ||
                          keys.count(vk::kRightWin);
    s_->keys_down.insert(static_cast<std::uint16_t>(event.virtual_key));
    // With Ctrl, Alt or a Windows key held, the press is a shortcut: the key is recorded as held
    // but the text stays unchanged, Backspace included.
    if (shortcut) return;
    if (event.virtual_key == vk::kBack) {
        pop_utf8(s_->text);
        return;
    }
    if (auto c = us_layout_char(event.virtual_key, shift)) s_->text += *c;
}

// --- Input -------------------------------------------------------------------------------------

std::size_t MemoryDesktop::send_input(std::span<const KeyEvent> events) {
    {
        std::lock_guard l(s_->m);
        // Refusal is decided once for the whole batch: either nothing is delivered and 0 is
        // returned, or all events are.
        if (s_->refuse_input) return 0;
    }
    std::vector<LowLevelKeyEvent> converted;
    converted.reserve(events.size());
    for (const KeyEvent& k : events) {
        LowLevelKeyEvent e;
        e.message = k.key_up ? LowLevelKeyEvent::Message::KeyUp : LowLevelKeyEvent::Message::KeyDown;
        e.virtual_key = k.unicode ? vk::kPacket : k.virtual_key;
        e.scan_code = k.scan_code;
        e.injected = true;
        converted.push_back(e);
    }
    // The batch is a single task, so other queued tasks cannot run between its events. Unlike
    // key_down, this does not wait afterwards for tasks the callbacks post.
    on_hook_thread_wait([&] {
        for (const auto& e : converted) deliver(e);
    });
    return events.size();
}

bool MemoryDesktop::is_key_down(std::uint16_t virtual_key) {
    std::lock_guard l(s_->m);
    return s_->keys_down.count(virtual_key) != 0;
}

// --- KeyboardHook ------------------------------------------------------------------------------

void MemoryDesktop::on_hook_thread_wait(const std::function<void()>& f) {
    std::promise<void> done;
    bool queued = false;
    {
        std::lock_guard l(s_->m);
        // Without a hook thread, or re-entered from inside the callback, it runs right here.
        if (s_->hook_installed && std::this_thread::get_id() != s_->hook_thread_id) {
            // Capturing by reference is sound because the caller blocks below until the task has
            // set the promise. Queueing from the hook thread itself would leave it waiting for its
            // own task, hence the check above.
            s_->tasks.push_back([&] {
                f();
                done.set_value();
            });
            queued = true;
        }
    }
    if (!queued) {
        f();
        return;
    }
    s_->cv.notify_all();
    done.get_future().wait();
}

namespace {

// on_start, then the hook. A hook that cannot be installed undoes on_start (its windows belong
// to this thread and go with it).
Status install_hook(MemoryDesktop::State& s, const HookThreadWork& work) {
    if (work.on_start) {
        Status started = work.on_start();
        // A failed on_start ends the attempt before the hook exists, and on_stop is not called for
        // it.
        if (!started) return started;
    }
    std::unique_lock l(s.m);
    if (s.fail_install) {
        Error e = Error(*std::exchange(s.fail_install, std::nullopt)).context("Failed to install keyboard hook");
        s.hook_thread_id = {};
        // Released first, because on_stop may call desktop methods that take the same mutex.
        l.unlock();
        if (work.on_stop) work.on_stop();
        return e;
    }
    s.hook_installed = true;
    s.on_key = work.on_key;
    return {};
}

// Runs the posted tasks until asked to quit with none left, then removes the hook.
void run_hook_tasks(MemoryDesktop::State& s) {
    std::unique_lock l(s.m);
    for (;;) {
        s.cv.wait(l, [&] { return s.quit || !s.tasks.empty(); });
        // Tasks are looked at before quit, so tasks already queued still run and the callers
        // waiting on them are released.
        if (!s.tasks.empty()) {
            auto task = std::move(s.tasks.front());
            s.tasks.pop_front();
            // The task runs unlocked so that it can post further tasks and use the desktop.
            l.unlock();
            // As on the real hook thread, a task that throws never ends the thread.
            (void)run_guarded("Keyboard hook task", task);
            l.lock();
            continue;
        }
        break;  // quit with nothing left to run
    }
    // Cleared under the same lock that saw the queue empty. A later post therefore finds no hook
    // and is refused, instead of queueing a task that would not run.
    s.hook_installed = false;
    s.on_key = nullptr;
    s.hook_thread_id = {};
}

}  // namespace

void MemoryDesktop::hook_thread_main(HookThreadWork work, std::promise<Status>& ready) {
    {
        std::lock_guard l(s_->m);
        s_->hook_thread_id = std::this_thread::get_id();
    }
    name_current_thread("keyboard-hook");
    Status installed = install_hook(*s_, work);
    // Read before the status is moved into the promise.
    const bool running = installed.ok();
    ready.set_value(std::move(installed));
    if (!running) return;
    run_hook_tasks(*s_);
    // Runs on the hook thread after the hook is removed, so tasks posted from here are refused.
    if (work.on_stop) work.on_stop();
}

Status MemoryDesktop::start(HookThreadWork work) {
    std::promise<Status> ready;
    auto ready_future = ready.get_future();
    {
        std::lock_guard starting(s_->m);
        if (s_->hook_thread.joinable()) return Error("A keyboard hook thread is already running");
        s_->quit = false;
        // The mutex is held while the thread is created, and the new thread takes it first, so it
        // cannot go on before hook_thread is assigned. The promise lives on this stack frame,
        // which the wait below keeps in place until the outcome is known.
        s_->hook_thread = std::thread([this, work = std::move(work), &ready]() mutable {
            hook_thread_main(std::move(work), ready);
        });
    }
    Status result = ready_future.get();
    if (!result) {
        std::thread t;
        {
            std::lock_guard l(s_->m);
            // After a failed install the thread is ending but still joinable. It is taken out and
            // joined so that a later start is not told that a hook thread is already running.
            t = std::move(s_->hook_thread);
        }
        t.join();
    }
    return result;
}

Status MemoryDesktop::stop() {
    std::thread t;
    {
        std::lock_guard l(s_->m);
        if (!s_->hook_thread.joinable()) return {};
        s_->quit = true;
        // Moving the thread out under the lock means a second stop finds nothing joinable and
        // returns success.
        t = std::move(s_->hook_thread);
    }
    s_->cv.notify_all();
    // Joined with the mutex free, since the hook thread needs it to drain its queue. When this
    // returns, the remaining tasks and on_stop have finished.
    t.join();
    return {};
}

bool MemoryDesktop::running() {
    std::lock_guard l(s_->m);
    return s_->hook_installed;
}

bool MemoryDesktop::post_to_hook_thread(std::function<void()> task) {
    {
        std::lock_guard l(s_->m);
        // False means the task was dropped and will not run, which covers the time before
        // installation and after removal.
        if (!s_->hook_installed) return false;
        s_->tasks.push_back(std::move(task));
    }
    s_->cv.notify_all();
    return true;
}

bool MemoryDesktop::on_hook_thread() {
    std::lock_guard l(s_->m);
    return s_->hook_installed && std::this_thread::get_id() == s_->hook_thread_id;
}

}  // namespace qv::platform
