// An in-memory desktop: the Linux build's Desktop, KeyboardHook and Input, and the stand-in that
// lets tests drive the expansion engine headless.
//
// It keeps windows with their styles and GUI-thread data, a mouse pointer, a screen, a key state,
// one focused text field (what "the application" has received), and what UI Automation says of
// the focused element. Keys pressed by a test go through the installed hook callback, on the hook
// thread, before the field receives them; events given to send_input() are fed back through the
// same callback flagged injected (Unicode ones as the packet key 0xE7 with the UTF-16 unit as scan
// code), re-entering it when sent from inside the callback, as Windows does.
//
// Thread-safe. The desktop's own lock is never held while the hook callback runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/input.h"
#include "platform/keyboard_hook.h"

namespace qv::platform {

class MemoryDesktop final : public Desktop, public KeyboardHook, public Input {
public:
    MemoryDesktop();
    // Stops a hook thread that is still running.
    ~MemoryDesktop() override;
    MemoryDesktop(const MemoryDesktop&) = delete;
    MemoryDesktop& operator=(const MemoryDesktop&) = delete;

    // --- the scene ---------------------------------------------------------------------------
    struct WindowSpec {
        std::uint32_t style = 0;
        Point client_origin{100, 100};  // where the client area's (0, 0) is on the screen
        Size client_size{800, 600};
        // The GUI thread the window belongs to; 0 gives the window a thread of its own.
        std::uint32_t thread = 0;
        std::string class_name = "Edit";
        // Make GetClientRect or ClientToScreen fail for this window while it exists.
        bool client_rect_fails = false;
        bool client_to_screen_fails = false;
    };
    WindowHandle add_window(WindowSpec spec);
    WindowHandle add_window() { return add_window(WindowSpec{}); }
    void remove_window(WindowHandle window);
    void set_style(WindowHandle window, std::uint32_t style);
    void set_client_rect_fails(WindowHandle window, bool fails);
    void set_client_to_screen_fails(WindowHandle window, bool fails);
    std::uint32_t thread_of(WindowHandle window);
    // The foreground window (kNoWindow for none).
    void set_foreground(WindowHandle window);
    // What GetGUIThreadInfo reports for the thread of the window.
    void set_gui_thread_info(WindowHandle window_of_thread, GuiThreadInfo info);
    // Makes every GetGUIThreadInfo fail.
    void set_gui_thread_info_fails(bool fails);
    void set_cursor(std::optional<Point> position);
    void set_screen_size(Size size);

    // --- the focused text field ----------------------------------------------------------------
    // What the focused application has received so far (UTF-8).
    std::string text();
    void set_text(std::string text);

    // --- UI Automation -------------------------------------------------------------------------
    struct UiaScene {
        std::optional<UiaOpenFailure> open_failure;  // opening fails this way
        bool has_focused_element = true;             // else GetFocusedElement fails
        std::optional<bool> is_password = false;     // none: the property cannot be read
        std::optional<std::vector<double>> caret_rectangles;  // TextPattern2 caret range rectangles
        std::optional<UiaRect> bounding;                       // the element's bounding rectangle
    };
    void set_uia(UiaScene scene);
    void set_uia_password(bool is_password);
    // Runs on the detection thread before each UI Automation answer (to model a slow answer:
    // advance a test clock, or wait for the test).
    void set_before_uia_answer(std::function<void()> f);
    // How many focused-element queries UI Automation has answered.
    int uia_queries();

    // --- keys ----------------------------------------------------------------------------------
    // The user's keyboard (not injected): the event goes through the hook, then to the field.
    void key_down(std::uint16_t virtual_key);
    void key_up(std::uint16_t virtual_key);
    // Down and up.
    void press(std::uint16_t virtual_key);
    // Presses the keys that type ASCII text on a US layout (Shift where needed). Characters
    // without a key on that layout are ignored.
    void type(std::string_view ascii);
    // Makes send_input() refuse every batch (returns 0), as SendInput does when input is blocked.
    void set_refuse_input(bool refuse);
    // Every event the hook callback saw, in order.
    std::vector<LowLevelKeyEvent> hook_events();
    void clear_hook_events();
    // Makes the next start() fail to install the hook with this system text.
    void fail_hook_install(std::string system_text);
    // Whether the hook is installed (a hook thread runs).
    bool hook_installed() { return running(); }
    // Presses the keys one after the other as a fast typist does: every event reaches the hook
    // thread before it runs any work the first callback posted (on Windows a waiting callback
    // comes before posted messages). Returns once the hook thread is idle again.
    void press_burst(const std::vector<std::uint16_t>& virtual_keys);
    // Waits until the hook thread has run every task queued so far (nothing without a hook thread).
    // key_down and key_up already do this: a key counts as handled once what it posted has run.
    void settle_hook_thread();
    // Whether the calling thread is inside the hook callback right now.
    bool in_hook_callback();

    // --- Desktop -------------------------------------------------------------------------------
    WindowHandle foreground_window() override;
    std::uint32_t window_thread(WindowHandle window) override;
    std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) override;
    std::optional<std::uint32_t> window_style(WindowHandle window) override;
    std::optional<std::string> window_class_name(WindowHandle window) override;
    std::optional<Point> client_to_screen(WindowHandle window, Point client) override;
    std::optional<Rect> client_rect(WindowHandle window) override;
    std::optional<Point> cursor_position() override;
    Size screen_size() override;
    UiaOpen open_ui_automation() override;
    void name_current_thread(std::string_view name) override;

    // --- KeyboardHook --------------------------------------------------------------------------
    Status start(HookThreadWork work) override;
    Status stop() override;
    bool running() override;
    bool on_hook_thread() override;
    bool post_to_hook_thread(std::function<void()> task) override;

    // --- Input ---------------------------------------------------------------------------------
    std::size_t send_input(std::span<const KeyEvent> events) override;
    bool is_key_down(std::uint16_t virtual_key) override;

    struct State;

private:
    // Feeds one event through the hook (when installed) and then to the field.
    void deliver(const LowLevelKeyEvent& event);
    // Runs f on the hook thread and waits for it; runs it here when already on that thread or
    // when no hook thread runs.
    void on_hook_thread_wait(const std::function<void()>& f);
    void apply_to_field(const LowLevelKeyEvent& event);
    // The hook thread: installs the hook, says how that went through `ready`, then runs the
    // posted tasks until stop().
    void hook_thread_main(HookThreadWork work, std::promise<Status>& ready);

    std::shared_ptr<State> s_;
};

// Installs a MemoryDesktop as the Desktop, the KeyboardHook and the Input for a scope.
class ScopedMemoryDesktop {
public:
    explicit ScopedMemoryDesktop(MemoryDesktop& desktop) : d_(desktop), k_(desktop), i_(desktop) {}

private:
    ScopedDesktop d_;
    ScopedKeyboardHook k_;
    ScopedInput i_;
};

}  // namespace qv::platform
