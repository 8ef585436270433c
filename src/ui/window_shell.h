// The window shell of the program's Dear ImGui windows. A window is run modally on the calling
// (main) thread: run_window returns when the window has closed. While it runs, the host keeps
// pumping the thread's window messages, so the keyboard hook (whose callbacks run on this thread)
// keeps working and a toast already on screen keeps its timer.
//
// A window is one application record (WindowApp) built by a creator before the first frame and
// updated once per frame; the update draws with Dear ImGui on the current context and closes the
// window through its Frame. The host (platform/window_host.h) is injected: the Windows build draws
// through OpenGL in a native window; tests install a HeadlessHost (ui/headless_host.h) that runs
// the same frames without a renderer.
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
#include "platform/window_host.h"

namespace qv::ui {

// The host's types, used by every window.
using platform::AppCreator;
using platform::Frame;
using platform::FrameState;
using platform::InnerSize;
using platform::ScopedWindowHost;
using platform::ScreenSize;
using platform::window_host;
using platform::WindowApp;
using platform::WindowHost;
using platform::WindowOptions;
using platform::WindowPosition;

// Runs a window modally on the calling thread through the current host.
// Every window's context is set up the same way before its application record is built.
Status run_window(const WindowOptions& options, const AppCreator& create);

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
