// The Windows window host: a native window with an OpenGL context (WGL) in which Dear ImGui draws
// through imgui_impl_win32 and imgui_impl_opengl3. Runs modally on the calling thread; its loop
// dispatches every message of the thread, so the low-level keyboard hook and other windows of the
// thread (the tray, toasts) keep working while it runs.
#include <windows.h>

#include <GL/gl.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/utf.h"
#include "platform/rgba_image.h"
#include "platform/window_host.h"
#include "platform/win32/win_error.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace qv::platform {

namespace {

constexpr const wchar_t* kClassName = L"RuxoQuorvellaneWindow";
// Longest wait between frames while nothing happens; any message ends the wait at once.
constexpr DWORD kIdleWaitMs = 15;

std::wstring wide(std::string_view utf8) {
    std::u16string s = utf8_to_utf16(utf8);
    return std::wstring(s.begin(), s.end());
}

std::string last_error_text(const char* what) { return std::string(what) + ": " + win32::os_error_text(GetLastError()); }

// What the window procedure shares with the loop.
struct WindowState {
    bool user_close = false;
    DWORD style = 0;
    DWORD ex_style = 0;
    std::optional<InnerSize> min_size, max_size;
};

SIZE outer_size(InnerSize inner, DWORD style, DWORD ex_style) {
    RECT r{0, 0, inner.width, inner.height};
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (ImGui::GetCurrentContext() && ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_CLOSE:
            // The loop decides: the window's update sees close_requested() and may keep it open.
            if (state) state->user_close = true;
            return 0;
        case WM_GETMINMAXINFO:
            if (state) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                if (state->min_size) {
                    SIZE s = outer_size(*state->min_size, state->style, state->ex_style);
                    info->ptMinTrackSize = POINT{s.cx, s.cy};
                }
                if (state->max_size) {
                    SIZE s = outer_size(*state->max_size, state->style, state->ex_style);
                    info->ptMaxTrackSize = POINT{s.cx, s.cy};
                }
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wparam & 0xfff0) == SC_KEYMENU) return 0;  // Alt alone does not open the system menu
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool register_class_once(HINSTANCE instance) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance, kClassName, &existing)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
}

HICON make_icon(const platform::RgbaImage& source, int size) {
    const platform::RgbaImage scaled = scale_rgba(source, size, size);
    const std::vector<std::uint8_t> bgra = rgba_to_bgra(scaled);
    BITMAPV5HEADER bi{};
    bi.bV5Size = sizeof bi;
    bi.bV5Width = size;
    bi.bV5Height = -size;  // rows top to bottom
    bi.bV5Planes = 1;
    bi.bV5BitCount = 32;
    bi.bV5Compression = BI_BITFIELDS;
    bi.bV5RedMask = 0x00FF0000;
    bi.bV5GreenMask = 0x0000FF00;
    bi.bV5BlueMask = 0x000000FF;
    bi.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour || !bits) return nullptr;
    std::memcpy(bits, bgra.data(), bgra.size());
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = colour;
    ii.hbmMask = mask;
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

// Makes a texture from RGBA pixels in the current OpenGL context.
std::optional<std::uintptr_t> upload_texture(const platform::RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return std::nullopt;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture) return std::nullopt;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    return static_cast<std::uintptr_t>(texture);
}

// Windows of this host now open, over all threads.
std::atomic<int> g_open_windows{0};

// Once the last window is gone the program may stay resident for hours without one: give the
// freed heap blocks back to the system and trim the working set, so the memory the window stack
// used (Dear ImGui's context and font atlas, the GL driver's buffers) does not stay resident. The
// GL library itself stays loaded: the program links it and the driver keeps it.
void release_idle_memory() {
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

// Everything one run owns, released in reverse order whatever way the run ends.
class NativeWindow {
public:
    NativeWindow() { ++g_open_windows; }
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
    ~NativeWindow() {
        release();
        if (--g_open_windows == 0) release_idle_memory();
    }

private:
    void release() {
        if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_win32) ImGui_ImplWin32_Shutdown();
        if (ctx) {
            app.reset();
            ImGui::DestroyContext(ctx);
            ImGui::SetCurrentContext(previous_ctx);
        }
        if (glrc) {
            for (auto t : textures) glDeleteTextures(1, &t);
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(glrc);
        }
        if (hdc) ReleaseDC(hwnd, hdc);
        if (hwnd) DestroyWindow(hwnd);
        if (big_icon) DestroyIcon(big_icon);
        if (small_icon) DestroyIcon(small_icon);
    }

public:
    WindowState state;
    HWND hwnd = nullptr;
    HDC hdc = nullptr;
    HGLRC glrc = nullptr;
    HICON big_icon = nullptr, small_icon = nullptr;
    ImGuiContext* ctx = nullptr;
    ImGuiContext* previous_ctx = nullptr;
    bool imgui_win32 = false, imgui_gl = false;
    std::unique_ptr<WindowApp> app;
    std::vector<GLuint> textures;
    std::string title;  // the title the window shows now
};

WindowState window_state(const WindowOptions& options) {
    WindowState state;
    state.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (options.resizable) state.style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    state.ex_style = options.topmost ? WS_EX_TOPMOST : 0;
    state.min_size = options.min_size;
    state.max_size = options.max_size;
    return state;
}

// The window, where the options place it (else where Windows does), with its icons.
Status create_window(NativeWindow& w, const WindowOptions& options, HINSTANCE instance) {
    const SIZE outer = outer_size(options.inner_size, w.state.style, w.state.ex_style);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (options.position) {
        const WindowPosition p =
            options.position(ScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
        x = p.x;
        y = p.y;
    }
    w.hwnd = CreateWindowExW(w.state.ex_style, kClassName, wide(options.title).c_str(), w.state.style, x, y,
                             outer.cx, outer.cy, nullptr, nullptr, instance, nullptr);
    if (!w.hwnd) return Error(last_error_text("Failed to create the window"));
    w.title = options.title;
    SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&w.state));

    if (options.icon) {
        w.big_icon = make_icon(*options.icon, GetSystemMetrics(SM_CXICON));
        w.small_icon = make_icon(*options.icon, GetSystemMetrics(SM_CXSMICON));
        if (w.big_icon) SendMessageW(w.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.big_icon));
        if (w.small_icon) SendMessageW(w.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w.small_icon));
    }
    return {};
}

// A double-buffered RGBA pixel format on the window and an OpenGL context, made current.
Status create_gl_context(NativeWindow& w) {
    w.hdc = GetDC(w.hwnd);
    if (!w.hdc) return Error(last_error_text("Failed to get the window's device context"));
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(w.hdc, &pfd);
    if (!format) return Error(last_error_text("Failed to choose a pixel format"));
    if (!SetPixelFormat(w.hdc, format, &pfd)) return Error(last_error_text("Failed to set the pixel format"));
    w.glrc = wglCreateContext(w.hdc);
    if (!w.glrc) return Error(last_error_text("Failed to create an OpenGL context"));
    if (!wglMakeCurrent(w.hdc, w.glrc)) return Error(last_error_text("Failed to activate the OpenGL context"));
    return {};
}

// The window's own Dear ImGui context, its application and the two backends.
Status start_imgui(NativeWindow& w, const AppCreator& create) {
    w.previous_ctx = ImGui::GetCurrentContext();
    w.ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(w.ctx);
    w.app = create ? create() : nullptr;
    if (!w.app) return Error("The window's application could not be created");
    w.imgui_win32 = ImGui_ImplWin32_Init(w.hwnd);
    if (!w.imgui_win32) return Error("Failed to initialise the window's input backend");
    w.imgui_gl = ImGui_ImplOpenGL3_Init("#version 130");
    if (!w.imgui_gl) return Error("Failed to initialise the OpenGL renderer");
    return {};
}

// Dispatches every waiting message of the thread; a quit request stops it and is returned.
std::optional<WPARAM> dispatch_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return msg.wParam;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return std::nullopt;
}

// One frame: the application's update, drawn and shown. True when the application ends the window.
bool draw_frame(NativeWindow& w, FrameState& frame) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    frame.begin(w.state.user_close);
    w.state.user_close = false;
    // Read every frame: a window placed from the screen's height follows a changed display.
    frame.set_screen_size(ScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    w.app->update(frame);
    ImGui::Render();
    RECT client{};
    GetClientRect(w.hwnd, &client);
    glViewport(0, 0, client.right - client.left, client.bottom - client.top);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SwapBuffers(w.hdc);
    return frame.end();
}

// What the frame asked of the window itself: its size first, then its place, then its title.
void apply_requested_changes(NativeWindow& w, FrameState& frame) {
    if (auto asked = frame.take_requested_size()) {
        // WM_GETMINMAXINFO keeps the new size within the window's limits.
        const SIZE resized = outer_size(*asked, w.state.style, w.state.ex_style);
        SetWindowPos(w.hwnd, nullptr, 0, 0, resized.cx, resized.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
    if (auto place = frame.take_requested_position())
        SetWindowPos(w.hwnd, nullptr, place->x, place->y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    if (auto title = frame.take_requested_title(); title && *title != w.title) {
        if (SetWindowTextW(w.hwnd, wide(*title).c_str())) w.title = std::move(*title);
    }
}

// Shows the window and runs frames until the application ends it or a quit request arrives,
// which is returned. A minimised window draws nothing until it is asked to close.
std::optional<WPARAM> run_frames(NativeWindow& w) {
    FrameState frame;
    frame.uploader = [&w](const platform::RgbaImage& image) {
        auto t = upload_texture(image);
        if (t) w.textures.push_back(static_cast<GLuint>(*t));
        return t;
    };

    ShowWindow(w.hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(w.hwnd);
    UpdateWindow(w.hwnd);

    for (;;) {
        if (auto quit = dispatch_messages()) return quit;
        if (IsIconic(w.hwnd)) {
            MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (!w.state.user_close) continue;
        }
        if (draw_frame(w, frame)) return std::nullopt;
        apply_requested_changes(w, frame);
        MsgWaitForMultipleObjectsEx(0, nullptr, kIdleWaitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

class Win32ImGuiHost final : public WindowHost {
public:
    Status run(const WindowOptions& options, const AppCreator& create) override {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        if (!register_class_once(instance)) return Error(last_error_text("Failed to register the window class"));

        NativeWindow w;
        w.state = window_state(options);
        QV_TRY_STATUS(create_window(w, options, instance));
        QV_TRY_STATUS(create_gl_context(w));
        QV_TRY_STATUS(start_imgui(w, create));
        const std::optional<WPARAM> quit = run_frames(w);
        // A quit request met while the window ran belongs to the main loop: hand it back once the
        // window is gone.
        if (quit) PostQuitMessage(static_cast<int>(*quit));
        return {};
    }
};

}  // namespace

}  // namespace qv::platform

namespace qv {
template <>
platform::WindowHost& Injected<platform::WindowHost>::default_instance() {
    static platform::Win32ImGuiHost host;
    return host;
}
}  // namespace qv
