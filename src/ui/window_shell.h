// The window shell of the program's Dear ImGui windows. A window is run modally on the calling
// (main) thread: run_window returns when the window has closed. While it runs, the host keeps
// pumping the thread's window messages, so the keyboard hook (whose callbacks run on this thread)
// keeps working and a toast already on screen keeps its timer.
//
// A window is one application record (WindowApp) built by a creator before the first frame and
// updated once per frame; the update draws with Dear ImGui on the current context and closes the
// window through its Frame. The host is injected: the Windows build draws through OpenGL in a
// native window (src/platform/win32/imgui_host.cpp); tests install a HeadlessHost
// (src/ui/headless_host.h) that runs the same frames without a renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/injected.h"
#include "platform/app_icon.h"

namespace qv::ui {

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
    std::optional<platform::RgbaImage> icon;  // none: the platform's default icon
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
    // Asks for a new client-area size, applied by the host after this frame (the window's minimum
    // and maximum sizes still hold). The latest request of a frame wins.
    virtual void set_inner_size(InnerSize size) = 0;
    // A texture made from the image, uploaded once per name and window; usable as an ImTextureID.
    // None when the host cannot make it.
    virtual std::optional<std::uintptr_t> texture(const std::string& name, const platform::RgbaImage& image) = 0;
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
    // The size asked for since the last call, for the host to apply.
    std::optional<InnerSize> take_requested_size() { return std::exchange(requested_size_, std::nullopt); }
    std::optional<std::uintptr_t> texture(const std::string& name, const platform::RgbaImage& image) override {
        if (auto it = textures_.find(name); it != textures_.end()) return it->second;
        if (!uploader) return std::nullopt;
        auto made = uploader(image);
        if (made) textures_[name] = *made;
        return made;
    }

    // Set by the host: makes a texture from RGBA pixels.
    std::function<std::optional<std::uintptr_t>(const platform::RgbaImage&)> uploader;

private:
    std::map<std::string, std::uintptr_t> textures_;
    std::optional<InnerSize> requested_size_;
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

// Runs a window modally on the calling thread through the current host.
inline Status run_window(const WindowOptions& options, const AppCreator& create) {
    return window_host().run(options, create);
}

// The central panel: one borderless ImGui window covering the whole client area, in which every
// window draws its content. Use as: if (CentralPanel panel; panel) { ... } or just construct it.
class CentralPanel {
public:
    CentralPanel();
    ~CentralPanel();
    CentralPanel(const CentralPanel&) = delete;
    CentralPanel& operator=(const CentralPanel&) = delete;
    explicit operator bool() const { return visible_; }

private:
    bool visible_ = false;
};

// Keys a window reacts to, read from the current ImGui context (host-independent).
enum class UiKey { Enter, Escape, Tab, Space };
bool key_pressed(UiKey key);

// Gives the keyboard focus to the item drawn last (a button), with the focus outline shown.
void focus_last_item();

// Sets up a new ImGui context the way every host does (no ini file, keyboard navigation on).
void configure_new_context();

}  // namespace qv::ui
