// The native side of the program's Dear ImGui windows: a host that makes a window with a drawing
// context and an ImGui context of its own, runs one application record (WindowApp) in it frame by
// frame, and returns when the window has closed. The window runs modally on the calling (main)
// thread; while it runs, the host keeps pumping the thread's window messages, so the keyboard hook
// and a toast already on screen keep working.
//
// The Windows build draws through OpenGL in a native window (platform/win32/imgui_host.cpp); the
// Linux build has no window system (platform/linux/window_host.cpp), and tests install the UI
// layer's headless host (ui/headless_host.h), which runs the same frames without a renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/injected.h"
#include "platform/app_icon.h"

namespace qv::platform {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

struct WindowPosition {
    int x = 0;
    int y = 0;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct InnerSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const InnerSize&, const InnerSize&) = default;
};

struct WindowOptions {
    std::string title;
    InnerSize inner_size;                // client area in pixels
    std::optional<InnerSize> min_size;   // limits of a resizable window's client area
    std::optional<InnerSize> max_size;
    // Where the window's outer top-left corner goes, computed from the primary screen's size by
    // the host; none lets the system choose.
    std::function<WindowPosition(ScreenSize)> position;
    bool resizable = false;
    bool topmost = false;
    std::optional<RgbaImage> icon;  // none: the platform's default icon
};

// What a window's update can ask of the window it runs in, during one frame.
class Frame {
public:
    virtual ~Frame() = default;
    // Closes the window once this frame is done.
    virtual void close() = 0;
    // The user asked to close the window through its title bar this frame. The window closes
    // after this frame unless the update calls keep_open().
    virtual bool close_requested() const = 0;
    virtual void keep_open() = 0;
    // The frame number, 0 for the first frame the window draws.
    virtual std::uint64_t frame_number() const = 0;
    // A texture made from the image, uploaded once per name and window; usable as an ImTextureID.
    // None when the host cannot make it.
    virtual std::optional<std::uintptr_t> texture(const std::string& name, const RgbaImage& image) = 0;
    // Asks for a new client-area size, applied after this frame (the last request of a frame wins).
    // The current size is ImGui::GetIO().DisplaySize. Hosts that cannot resize ignore it.
    virtual void set_inner_size(InnerSize) {}
    // Asks for the window's outer top-left corner to move there, applied after this frame and after
    // any new size (the last request of a frame wins). Hosts that cannot move ignore it.
    virtual void set_outer_position(WindowPosition) {}
    // Asks for a new title, applied after this frame; asking for the title the window already has
    // changes nothing. Hosts without a title bar ignore it.
    virtual void set_title(const std::string&) {}
    // The primary screen's size as the host read it for this frame (zero when it has no screen).
    virtual ScreenSize screen_size() const { return {}; }
};

// One window's application record. update() runs on the thread that called run_window, with the
// window's ImGui context current, between NewFrame and Render.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    virtual void update(Frame& frame) = 0;
};

// The Frame that hosts hand to update(): one per window, reused from frame to frame.
class FrameState final : public Frame {
public:
    // Starts a frame; user_close is whether the title bar's close box was used since the last one.
    void begin(bool user_close) {
        close_requested_ = user_close;
        keep_open_ = false;
    }
    // Ends a frame; true when the window must close now.
    bool end() {
        ++number_;
        return close_ || (close_requested_ && !keep_open_);
    }
    void close() override { close_ = true; }
    bool close_requested() const override { return close_requested_; }
    void keep_open() override { keep_open_ = true; }
    std::uint64_t frame_number() const override { return number_; }
    void set_inner_size(InnerSize size) override { requested_size_ = size; }
    // The size asked for since the last call, taken once by the host.
    std::optional<InnerSize> take_requested_size() { return std::exchange(requested_size_, std::nullopt); }
    void set_outer_position(WindowPosition position) override { requested_position_ = position; }
    // The position asked for since the last call, taken once by the host.
    std::optional<WindowPosition> take_requested_position() {
        return std::exchange(requested_position_, std::nullopt);
    }
    void set_title(const std::string& title) override { requested_title_ = title; }
    // The title asked for since the last call, taken once by the host.
    std::optional<std::string> take_requested_title() { return std::exchange(requested_title_, std::nullopt); }
    ScreenSize screen_size() const override { return screen_; }
    // Set by the host before each frame.
    void set_screen_size(ScreenSize screen) { screen_ = screen; }
    std::optional<std::uintptr_t> texture(const std::string& name, const RgbaImage& image) override {
        if (auto it = textures_.find(name); it != textures_.end()) return it->second;
        if (!uploader) return std::nullopt;
        auto made = uploader(image);
        if (made) textures_[name] = *made;
        return made;
    }

    // Set by the host: makes a texture from RGBA pixels.
    std::function<std::optional<std::uintptr_t>(const RgbaImage&)> uploader;

private:
    std::map<std::string, std::uintptr_t> textures_;
    std::optional<InnerSize> requested_size_;
    std::optional<WindowPosition> requested_position_;
    std::optional<std::string> requested_title_;
    ScreenSize screen_;
    bool close_ = false;
    bool close_requested_ = false;
    bool keep_open_ = false;
    std::uint64_t number_ = 0;
};

// Builds the application record once the window's ImGui context exists and is current, before the
// first frame (fonts are set up here). Returning null fails the run.
using AppCreator = std::function<std::unique_ptr<WindowApp>()>;

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Runs the window until it closes. Fails when the native window or its drawing context cannot
    // be made; the error carries the platform's text.
    virtual Status run(const WindowOptions& options, const AppCreator& create) = 0;
};

inline WindowHost& window_host() { return Injected<WindowHost>::get(); }
using ScopedWindowHost = Injected<WindowHost>::Scoped;

}  // namespace qv::platform
