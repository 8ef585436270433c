// The tray on Windows: a hidden top-level window of the main thread that owns one notification-
// area icon. Its window procedure opens the current menu on a click on the icon and queues the
// chosen item; at the end of the session it runs the session-end handler before returning and
// queues the event (WM_ENDSESSION is sent to top-level windows, never posted, so only a window
// procedure can see it).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/rgba_image.h"
#include "platform/tray.h"
#include "platform/win32/native_calls.h"

namespace qv::platform {
namespace {

using win32::last_os_error;
using win32::wide;

constexpr wchar_t kTrayWindowClass[] = L"RuxoQuorvellaneTray";
constexpr wchar_t kTrayWindowTitle[] = L"Quorvellane Tray";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

// An icon made from RGBA pixels; destroyed with the object.
class OwnedIcon {
public:
    OwnedIcon() = default;
    explicit OwnedIcon(HICON icon) : icon_(icon) {}
    OwnedIcon(OwnedIcon&& o) noexcept : icon_(o.icon_) { o.icon_ = nullptr; }
    OwnedIcon& operator=(OwnedIcon&& o) noexcept {
        if (this != &o) {
            reset();
            icon_ = o.icon_;
            o.icon_ = nullptr;
        }
        return *this;
    }
    ~OwnedIcon() { reset(); }
    HICON get() const { return icon_; }

private:
    void reset() {
        if (icon_) DestroyIcon(icon_);
        icon_ = nullptr;
    }
    HICON icon_ = nullptr;
};

// A 32-bit icon with per-pixel alpha from top-to-bottom RGBA rows.
Result<OwnedIcon> make_icon(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return Error("Failed to create icon: the image is empty or its size does not match its pixels");
    auto icon = win32::create_alpha_icon(image.width, image.height, rgba_to_bgra(image));
    if (!icon) return std::move(icon).error().context("Failed to create icon");
    return OwnedIcon(*icon);
}

// Destroys a menu handle (and its submenus) when it goes out of scope.
struct MenuHandle {
    HMENU menu = nullptr;
    ~MenuHandle() {
        if (menu) DestroyMenu(menu);
    }
};

// Appends the items to a menu; a submenu is attached to its parent, which then owns it.
Status fill_menu(HMENU menu, const TrayMenuItems& items) {
    for (const auto& item : items) {
        BOOL appended = FALSE;
        switch (item.kind) {
            case TrayMenuItem::Kind::Separator:
                appended = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                break;
            case TrayMenuItem::Kind::Submenu: {
                HMENU sub = CreatePopupMenu();
                if (!sub) return last_os_error().context("Failed to create submenu");
                if (auto filled = fill_menu(sub, item.children); !filled) {
                    DestroyMenu(sub);
                    return filled;
                }
                const UINT flags = MF_POPUP | MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
                appended = AppendMenuW(menu, flags, reinterpret_cast<UINT_PTR>(sub), wide(item.text).c_str());
                if (!appended) DestroyMenu(sub);
                break;
            }
            case TrayMenuItem::Kind::Command:
            case TrayMenuItem::Kind::Check: {
                UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
                if (item.kind == TrayMenuItem::Kind::Check && item.checked) flags |= MF_CHECKED;
                appended = AppendMenuW(menu, flags, item.id, wide(item.text).c_str());
                break;
            }
        }
        if (!appended) return last_os_error().context("Failed to append menu item");
    }
    return {};
}

class Win32Tray final : public Tray {
public:
    static Result<std::unique_ptr<Win32Tray>> create() {
        auto module = win32::get_module_handle();
        if (!module) return std::move(module).error().context("Failed to create tray window");
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = &Win32Tray::window_proc;
        cls.hInstance = *module;
        cls.lpszClassName = kTrayWindowClass;
        // A second registration (a tray made again in the same process) is refused harmlessly.
        RegisterClassExW(&cls);
        auto tray = std::unique_ptr<Win32Tray>(new Win32Tray());
        // No parent and no HWND_MESSAGE: a top-level window, never shown, that the system includes
        // when it tells windows that the session ends.
        HWND window = CreateWindowExW(0, kTrayWindowClass, kTrayWindowTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, *module, tray.get());
        if (!window) return last_os_error().context("Failed to create tray window");
        tray->window_ = window;
        return tray;
    }

    ~Win32Tray() override {
        remove_icon();
        if (window_) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
        }
    }

    Status add_icon(const RgbaImage& image, std::string_view tooltip) override {
        auto icon = make_icon(image);
        if (!icon) return std::move(icon).error();
        NOTIFYICONDATAW data = icon_data(icon->get(), tooltip);
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return Error("Failed to add the notification-area icon");
        shown_ = true;
        icon_ = std::move(*icon);  // the old image (if any) is destroyed once no longer shown
        return {};
    }

    Status modify_icon(const RgbaImage& image, std::string_view tooltip) override {
        if (!shown_) return Error("Failed to modify the notification-area icon: it is not shown");
        auto icon = make_icon(image);
        if (!icon) return std::move(icon).error();
        NOTIFYICONDATAW data = icon_data(icon->get(), tooltip);
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return Error("Failed to modify the notification-area icon");
        icon_ = std::move(*icon);
        return {};
    }

    void remove_icon() override {
        if (!shown_) return;
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = kIconId;
        Shell_NotifyIconW(NIM_DELETE, &data);
        shown_ = false;
        icon_ = OwnedIcon();
    }

    bool icon_shown() const override { return shown_; }

    void set_menu(TrayMenuItems menu) override { menu_ = std::move(menu); }

    std::optional<std::uint32_t> show_menu(const TrayMenuItems& items) override {
        if (items.empty() || showing_menu_) return std::nullopt;
        MenuHandle menu{CreatePopupMenu()};
        if (!menu.menu || !fill_menu(menu.menu, items)) return std::nullopt;
        POINT at{};
        if (!GetCursorPos(&at)) return std::nullopt;
        showing_menu_ = true;
        // The menu closes when the user clicks elsewhere only if its owner is the foreground
        // window; the WM_NULL afterwards lets the menu's own loop finish before the next click.
        SetForegroundWindow(window_);
        const BOOL chosen = TrackPopupMenu(menu.menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                           window_, nullptr);
        PostMessageW(window_, WM_NULL, 0, 0);
        showing_menu_ = false;
        if (chosen <= 0) return std::nullopt;
        return static_cast<std::uint32_t>(chosen);
    }

    void set_session_end_handler(std::string reason, std::function<void()> handler) override {
        session_end_reason_ = wide(reason);
        session_end_ = std::move(handler);
    }

    std::optional<TrayEvent> next_event() override {
        if (events_.empty()) return std::nullopt;
        TrayEvent e = events_.front();
        events_.pop_front();
        return e;
    }

private:
    Win32Tray() = default;

    NOTIFYICONDATAW icon_data(HICON icon, std::string_view tooltip) const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = kIconId;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = icon;
        const std::wstring tip = wide(tooltip);
        const std::size_t n = std::min(tip.size(), std::size(data.szTip) - 1);
        std::copy_n(tip.begin(), n, data.szTip);
        data.szTip[n] = L'\0';
        return data;
    }

    // The process may be ended as soon as this returns: the handler's work is done first, with
    // the reason shown while it runs. Only once: Windows sends WM_ENDSESSION once per session end.
    void on_session_end() {
        if (session_end_ && !session_ending_) {
            session_ending_ = true;
            const bool blocking = ShutdownBlockReasonCreate(window_, session_end_reason_.c_str()) != FALSE;
            session_end_();
            if (blocking) ShutdownBlockReasonDestroy(window_);
        }
        events_.push_back({TrayEvent::Kind::EndSession, 0});
    }

    void on_icon_click() {
        if (auto id = show_menu(menu_); id && *id != 0) events_.push_back({TrayEvent::Kind::MenuCommand, *id});
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (tray) {
            switch (message) {
                case kIconMessage:
                    // The icon's notifications carry the mouse message in the low word.
                    switch (LOWORD(lparam)) {
                        case WM_LBUTTONUP:
                        case WM_RBUTTONUP:
                            tray->on_icon_click();
                            return 0;
                        default:
                            return 0;
                    }
                case WM_QUERYENDSESSION:
                    return TRUE;  // the program never holds up the end of the session
                case WM_ENDSESSION:
                    if (wparam) tray->on_session_end();
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    bool shown_ = false;
    bool showing_menu_ = false;
    OwnedIcon icon_;
    TrayMenuItems menu_;
    std::deque<TrayEvent> events_;
    std::wstring session_end_reason_;
    std::function<void()> session_end_;
    bool session_ending_ = false;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_system_tray() {
    auto tray = Win32Tray::create();
    if (!tray) return std::move(tray).error();
    return std::unique_ptr<Tray>(std::move(*tray));
}

}  // namespace qv::platform
