// Runs a window's frames without a native window or a renderer, for tests in both builds: the
// window's own logic and Dear ImGui's layout run exactly as on screen, and the test drives them
// by pressing keys, clicking at a widget found by its label, and typing text.
//
//     HeadlessHost host([](HeadlessWindow& w) { w.frame(); w.press_key(UiKey::Enter); });
//     ScopedWindowHost use(host);
//     open_about_window(about_info_new(store));   // runs the script above as the window's life
//
// Single-threaded: a HeadlessWindow belongs to the thread that made it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ui/window_shell.h"

struct ImGuiContext;

namespace qv::ui {

struct WidgetRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

class HeadlessWindow {
public:
    HeadlessWindow(WindowOptions options, const AppCreator& create, ScreenSize screen = {1280, 1024});
    ~HeadlessWindow();
    HeadlessWindow(const HeadlessWindow&) = delete;
    HeadlessWindow& operator=(const HeadlessWindow&) = delete;

    // False when the creator returned no application record.
    bool created() const { return app_ != nullptr; }
    bool closed() const { return closed_; }
    const WindowOptions& options() const { return options_; }
    // The client area's size now: the opening size, or the last one the window asked for, kept
    // within the options' minimum and maximum.
    InnerSize inner_size() const { return size_; }
    // Where the host would place the window on the given screen; none when the system chooses.
    std::optional<WindowPosition> position() const;

    // Runs one frame (nothing once the window has closed).
    void frame();
    void frames(int count);
    // Presses and releases a key over two frames.
    void press_key(UiKey key);
    // Moves the pointer onto the widget drawn last frame with this label (the text before any
    // "##"), presses and releases the left button over three frames. False when no such widget
    // was drawn.
    bool click(std::string_view label);
    // Clicks at a point of the client area over three frames.
    void click_at(float x, float y);
    // Moves the pointer (for hover effects) and runs one frame.
    void hover(float x, float y);
    // Types text into whatever has the keyboard focus, over one frame.
    void type_text(std::string_view utf8);
    // Uses the title bar's close box: the next frame sees close_requested().
    void request_close();

    // Widgets drawn in the last frame, by label (the text before any "##"), in drawing order.
    std::vector<std::string> widget_labels() const;
    std::optional<WidgetRect> widget_rect(std::string_view label) const;
    // The label of the widget holding the keyboard focus, if any.
    std::optional<std::string> focused_widget() const;

    // Every size the window asked for, in order.
    const std::vector<InnerSize>& resizes() const { return resizes_; }
    // Where the window's outer top-left corner is now: where the host placed it, or the last place
    // the window asked for.
    std::optional<WindowPosition> outer_position() const { return outer_position_; }
    // Every place the window asked to move to, in order.
    const std::vector<WindowPosition>& moves() const { return moves_; }
    // The title shown now: the opening one, or the last one the window set.
    const std::string& title() const { return title_; }
    // Every change of title, in order (asking for the current title changes nothing).
    const std::vector<std::string>& title_changes() const { return title_changes_; }

    // Textures the window asked for (each uploaded once), as sizes in pixels.
    const std::vector<InnerSize>& textures() const { return textures_; }

    WindowApp* app() { return app_.get(); }
    ImGuiContext* context() { return ctx_; }

private:
    struct Item {
        unsigned id = 0;
        WidgetRect rect;
        std::string label;
    };
    friend struct HeadlessRecorder;

    WindowOptions options_;
    InnerSize size_;
    ScreenSize screen_;
    ImGuiContext* ctx_ = nullptr;
    std::unique_ptr<WindowApp> app_;
    FrameState frame_state_;
    bool closed_ = false;
    bool user_close_ = false;
    std::vector<Item> items_;       // being recorded in the current frame
    std::vector<Item> last_items_;  // of the last complete frame
    std::vector<InnerSize> textures_;
    std::vector<InnerSize> resizes_;
    std::optional<WindowPosition> outer_position_;
    std::vector<WindowPosition> moves_;
    std::string title_;
    std::vector<std::string> title_changes_;
};

// A WindowHost that runs each window through a script. Records the options of every run.
class HeadlessHost final : public WindowHost {
public:
    using Script = std::function<void(HeadlessWindow&)>;
    explicit HeadlessHost(Script script = nullptr, ScreenSize screen = {1280, 1024})
        : script_(std::move(script)), screen_(screen) {}

    // The next runs fail with this error instead of opening (the native window cannot be made).
    void fail_with(std::string message) { failure_ = std::move(message); }

    Status run(const WindowOptions& options, const AppCreator& create) override;

    struct Run {
        WindowOptions options;
        std::optional<WindowPosition> position;
        bool closed_by_window = false;  // the window closed itself before the script ended
        std::string title;                         // the title when the window ended
        std::vector<std::string> title_changes;    // as HeadlessWindow::title_changes()
        InnerSize inner_size;                      // the client area's size when it ended
        std::optional<WindowPosition> outer_position;  // where it stood when it ended
    };
    const std::vector<Run>& runs() const { return runs_; }

private:
    Script script_;
    ScreenSize screen_;
    std::optional<std::string> failure_;
    std::vector<Run> runs_;
};

}  // namespace qv::ui
