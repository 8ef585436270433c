// Pop-up windows on Windows: one window procedure for every registered class, dispatching to the
// class's callbacks; painting executes the draw list with GDI.
#include "platform/popup_window.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/native_calls.h"

namespace qv::platform {
namespace {

using win32::last_os_error;
using win32::wide;

// A WindowHandle carries the bits of the HWND itself, so converting there and back looks nothing
// up and does not check that the window still exists.
HWND hwnd_of(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle handle_of(HWND h) { return reinterpret_cast<WindowHandle>(h); }

// The mutex guards both containers. Registering a name again replaces its entry in by_name, while
// keep_alive still holds the earlier object for windows created with it.
struct ClassTable {
    std::mutex m;
    std::map<std::wstring, std::shared_ptr<const PopupClass>> by_name;
    // Every class object ever registered stays alive: windows keep a raw pointer to theirs.
    std::vector<std::shared_ptr<const PopupClass>> keep_alive;
};
ClassTable& class_table() {
    static ClassTable table;
    return table;
}

// Returns null when the class name cannot be read or was never registered through this table. The
// raw pointer stays valid after the lock is released because keep_alive never drops an entry.
const PopupClass* find_class(HWND window) {
    wchar_t name[256] = {};
    if (!GetClassNameW(window, name, 256)) return nullptr;
    auto& t = class_table();
    std::lock_guard l(t.m);
    auto it = t.by_name.find(name);
    return it == t.by_name.end() ? nullptr : it->second.get();
}

// Calls that would wait for another thread's message loop are made asynchronous, so a caller
// that holds a lock the window's thread may want cannot deadlock with it.
bool owned_by_this_thread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

// Serves one WM_PAINT in two steps: the paint callback measures text and records commands, then
// execute() draws them in the order recorded. It borrows the device context and owns only the
// fonts it creates.
class GdiPaintSurface final : public PaintSurface {
public:
    explicit GdiPaintSurface(HDC dc) : dc_(dc) {}
    ~GdiPaintSurface() override {
        // Every use of a font selects the previous object back first, so none of these is still
        // selected in the device context when it is deleted.
        for (auto& [spec, font] : fonts_) DeleteObject(font);
    }

    std::int32_t measure_text(const FontSpec& font, std::string_view text, Rect bounds, unsigned format) override {
        HGDIOBJ old = SelectObject(dc_, font_for(font));
        // DT_CALCRECT makes the text call adjust this rectangle instead of drawing, so it works on
        // a copy and the caller's bounds stay as they were.
        RECT r{bounds.left, bounds.top, bounds.right, bounds.bottom};
        const int height = win32::draw_text_w(dc_, wide(text), r, format | DT_CALCRECT);
        SelectObject(dc_, old);
        return height;
    }

    void execute() {
        // std::visit picks the draw overload for the command type; a new command type needs its
        // own overload or this does not compile.
        for (const auto& command : commands) std::visit([this](const auto& c) { draw(c); }, command);
    }

private:
    // Fonts are created on first use and shared by measuring and drawing within the same paint, so
    // equal specs give the same handle. The caller must not delete the result; the destructor
    // does.
    HFONT font_for(const FontSpec& spec) {
        for (auto& [s, f] : fonts_) {
            if (s == spec) return f;
        }
        HFONT f = CreateFontW(spec.height, 0, 0, 0, spec.weight, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, spec.quality, DEFAULT_PITCH, wide(spec.face).c_str());
        fonts_.emplace_back(spec, f);
        return f;
    }

    void draw(const FillRectCommand& c) {
        HBRUSH brush = CreateSolidBrush(c.fill);
        RECT r{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom};
        // FillRect leaves out the right and bottom edges: a rectangle from 0 to 10 fills pixels 0
        // to 9.
        FillRect(dc_, &r, brush);
        DeleteObject(brush);
    }
    void draw(const RoundRectCommand& c) {
        HBRUSH brush = CreateSolidBrush(c.fill);
        HPEN pen = CreatePen(PS_SOLID, 1, c.border);
        HGDIOBJ old_brush = SelectObject(dc_, brush);
        HGDIOBJ old_pen = SelectObject(dc_, pen);
        RoundRect(dc_, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, c.ellipse_width, c.ellipse_height);
        // A GDI object must not be deleted while it is selected, so the previous pen and brush go
        // back in before the two deletions.
        SelectObject(dc_, old_pen);
        SelectObject(dc_, old_brush);
        DeleteObject(pen);
        DeleteObject(brush);
    }
    void draw(const TextCommand& c) {
        // Without transparent mode GDI would fill the box behind the characters with the
        // background colour, over shapes drawn by earlier commands.
        SetBkMode(dc_, TRANSPARENT);
        SetTextColor(dc_, c.colour);
        HGDIOBJ old = SelectObject(dc_, font_for(c.font));
        RECT r{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom};
        win32::draw_text_w(dc_, wide(c.text), r, c.format);
        SelectObject(dc_, old);
    }
    void draw(const IconCommand& c) {
        if (c.icon == kNoIcon) return;
        DrawIconEx(dc_, c.x, c.y, reinterpret_cast<HICON>(c.icon), c.width, c.height, 0, nullptr, DI_NORMAL);
    }
    void draw(const LineCommand& c) {
        HPEN pen = CreatePen(PS_SOLID, 1, c.colour);
        HGDIOBJ old = SelectObject(dc_, pen);
        MoveToEx(dc_, c.from.x, c.from.y, nullptr);
        // LineTo stops short of its end point: a line from x 0 to x 10 colours pixels 0 to 9.
        LineTo(dc_, c.to.x, c.to.y);
        SelectObject(dc_, old);
        DeleteObject(pen);
    }

    HDC dc_;
    std::vector<std::pair<FontSpec, HFONT>> fonts_;
};

// The position is packed in lparam with x in the low word and y in the high word: 0x0014000A gives
// x 10 and y 20.
MouseEvent mouse_event(MouseAction action, LPARAM lparam) {
    // The low and high words as unsigned 16-bit numbers.
    return MouseEvent{action, static_cast<std::int32_t>(static_cast<std::uint16_t>(lparam & 0xFFFF)),
                      static_cast<std::int32_t>(static_cast<std::uint16_t>((lparam >> 16) & 0xFFFF))};
}

// Finds the window's PopupClass through its user data and passes the message to the matching
// callback. A message without a callback goes to DefWindowProcW, so a class may leave out any of
// them.
LRESULT CALLBACK popup_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // The lookup by name happens once per window. Later messages read the stored pointer
        // without taking the table's lock, and a later registration of the same name does not
        // change the callbacks of this window.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(find_class(window)));
        // The default handling must run here, as its result decides whether the creation of the
        // window goes on.
        return DefWindowProcW(window, message, wparam, lparam);
    }
    const auto* cls = reinterpret_cast<const PopupClass*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE, when the user data is still zero; they get default
    // handling, as do windows whose class was not found.
    if (!cls) return DefWindowProcW(window, message, wparam, lparam);
    const WindowHandle handle = handle_of(window);
    try {
        switch (message) {
            case WM_PAINT: {
                // DefWindowProcW then validates the update region; otherwise Windows would keep
                // sending WM_PAINT.
                if (!cls->paint) break;
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(window, &ps);
                if (!dc) return 0;
                {
                    // The inner scope destroys the surface, and with it the fonts, before EndPaint
                    // releases the device context.
                    GdiPaintSurface surface(dc);
                    cls->paint(handle, surface);
                    surface.execute();
                }
                EndPaint(window, &ps);
                return 0;
            }
            case WM_MOUSEMOVE:
                if (!cls->mouse) break;
                cls->mouse(handle, mouse_event(MouseAction::Move, lparam));
                return 0;
            case WM_MOUSELEAVE:
                if (!cls->mouse) break;
                // WM_MOUSELEAVE carries no position, so the event reports 0, 0, which is not a
                // place the mouse has been.
                cls->mouse(handle, MouseEvent{MouseAction::Leave, 0, 0});
                return 0;
            case WM_LBUTTONDOWN:
                if (!cls->mouse) break;
                cls->mouse(handle, mouse_event(MouseAction::LeftDown, lparam));
                return 0;
            case WM_LBUTTONUP:
                if (!cls->mouse) break;
                cls->mouse(handle, mouse_event(MouseAction::LeftUp, lparam));
                return 0;
            case WM_TIMER:
                if (!cls->timer) break;
                cls->timer(handle, static_cast<unsigned>(wparam));
                return 0;
            default:
                break;
        }
    } catch (...) {
        // No exception may unwind through the system's message dispatch.
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class Win32PopupWindows final : public PopupWindows {
public:
    Status register_class(const PopupClass& cls) override {
        auto module = win32::get_module_handle();
        if (!module.ok()) return std::move(module).error();
        HCURSOR cursor = nullptr;
        if (cls.arrow_cursor) {
            // Cleared first so that a nonzero code after the call comes from LoadCursorW and not
            // from some earlier failure.
            SetLastError(0);
            cursor = LoadCursorW(nullptr, IDC_ARROW);
            if (!cursor && GetLastError() != 0) return last_os_error();
        }
        // The class structure below points into this string, so it must live until
        // RegisterClassExW has returned.
        const std::wstring name = wide(cls.name);
        {
            // The table is filled before the class is registered, because the window procedure
            // looks the name up as soon as a window is being created. The callbacks are copied, so
            // the caller's object may go away afterwards.
            auto& t = class_table();
            std::lock_guard l(t.m);
            auto copy = std::make_shared<const PopupClass>(cls);
            t.keep_alive.push_back(copy);
            t.by_name[name] = copy;
        }
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        // A change of width or height invalidates the whole window, not just the uncovered strip,
        // so the paint callback lays everything out again.
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = popup_window_proc;
        wc.hInstance = *module;
        wc.hCursor = cursor;
        wc.lpszClassName = name.c_str();
        (void)RegisterClassExW(&wc);  // refused when already registered; creating a window tells
        return ok_status();
    }

    Result<WindowHandle> create_popup_window(std::string_view class_name, std::string_view title, std::int32_t width,
                                             std::int32_t height) override {
        auto module = win32::get_module_handle();
        // A failed module lookup is not reported here; creation is still tried, with a null
        // instance.
        HINSTANCE instance = module.ok() ? *module : nullptr;
        auto window = win32::create_popup_window(wide(class_name).c_str(), wide(title).c_str(), width, height, instance);
        if (!window.ok()) return std::move(window).error();
        return handle_of(*window);
    }

    Status set_alpha(WindowHandle window, std::uint8_t alpha) override {
        return win32::set_layered_window_attributes(hwnd_of(window), alpha);
    }

    Status place_topmost(WindowHandle window, Rect outer) override {
        HWND h = hwnd_of(window);
        UINT flags = SWP_NOACTIVATE;
        // For a window of another thread the request is only posted, so success does not mean that
        // the window has already moved.
        if (!owned_by_this_thread(h)) flags |= SWP_ASYNCWINDOWPOS;
        // The rectangle holds edges while the system wants a size: left 100 and right 340 give a
        // width of 240.
        return win32::set_window_pos(h, HWND_TOPMOST, outer.left, outer.top, outer.right - outer.left,
                                     outer.bottom - outer.top, flags);
    }

    // SW_SHOWNA shows the window without activating it, so keyboard focus stays where the user has
    // it.
    void show_no_activate(WindowHandle window) override { show(hwnd_of(window), SW_SHOWNA); }
    void hide(WindowHandle window) override { show(hwnd_of(window), SW_HIDE); }
    bool is_visible(WindowHandle window) override { return IsWindowVisible(hwnd_of(window)) != FALSE; }

    Result<Rect> window_rect(WindowHandle window) override {
        RECT r;
        QV_TRY_STATUS(win32::get_window_rect(hwnd_of(window), r));
        return Rect{r.left, r.top, r.right, r.bottom};
    }

    // A null rectangle marks the whole client area, and FALSE keeps the background from being
    // erased before the paint, which avoids flicker.
    void invalidate(WindowHandle window) override { InvalidateRect(hwnd_of(window), nullptr, FALSE); }

    // Windows reports one WM_MOUSELEAVE per request and then forgets it, so this must be called
    // again after each leave, typically on the next mouse move.
    void track_mouse_leave(WindowHandle window) override {
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof(t);
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = hwnd_of(window);
        TrackMouseEvent(&t);
    }

    // With no timer procedure the ticks arrive as WM_TIMER and reach the class's timer callback
    // with this id. Setting an id that is already running on the window replaces that timer.
    Status set_timer(WindowHandle window, unsigned timer_id, unsigned period_ms) override {
        if (!SetTimer(hwnd_of(window), timer_id, period_ms, nullptr)) return last_os_error();
        return ok_status();
    }
    void kill_timer(WindowHandle window, unsigned timer_id) override { KillTimer(hwnd_of(window), timer_id); }

    Status destroy_window(WindowHandle window) override { return win32::destroy_window(hwnd_of(window)); }

    Result<IconHandle> create_icon(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra) override {
        auto icon = win32::create_alpha_icon(width, height, bgra);
        if (!icon) return std::move(icon).error();
        return reinterpret_cast<IconHandle>(*icon);
    }

    std::optional<bool> uxtheme_should_apps_use_dark_mode() override {
        // Loaded on the first call only, and a failure is remembered as null, so later calls do
        // not try again. The module is never released here.
        static const HMODULE module = [] {
            auto m = win32::load_uxtheme();
            return m.ok() ? *m : nullptr;
        }();
        if (!module) return std::nullopt;
        using ShouldAppsUseDarkMode = BOOL(WINAPI*)();
        auto fn = reinterpret_cast<ShouldAppsUseDarkMode>(
            reinterpret_cast<void*>(GetProcAddress(module, "ShouldAppsUseDarkMode")));
        if (!fn) return std::nullopt;
        return fn() != FALSE;
    }

private:
    // ShowWindow on a window of another thread would wait for that thread to handle the messages;
    // ShowWindowAsync queues the request, so the new state may not be visible yet on return.
    static void show(HWND window, int command) {
        if (owned_by_this_thread(window)) {
            ShowWindow(window, command);
        } else {
            ShowWindowAsync(window, command);
        }
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::PopupWindows& Injected<platform::PopupWindows>::default_instance() {
    // Built on the first call and shared by all later ones; the object has no fields, as the
    // registered classes live in class_table().
    static platform::Win32PopupWindows windows;
    return windows;
}
}  // namespace qv
