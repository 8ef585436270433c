// The desktop through user32, and UI Automation through COM.
//
// The toolchain's UI Automation header carries only the identifiers' constants, not the client
// interfaces, so the few interfaces used here are declared below: each lists its methods in their
// COM order up to the last one called, with unused slots as placeholders that are never called.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/native_calls.h"
#include "platform/win32/win_error.h"

namespace qv::platform {

namespace {

using win32::ComPtr;
using win32::hresult_text;

// --- UI Automation client interfaces -------------------------------------------------------------

constexpr GUID kClsidCuiAutomation = {0xFF48DBA4, 0x60EF, 0x4201, {0xAA, 0x87, 0x54, 0x10, 0x3E, 0xEF, 0x59, 0x4E}};
// Requested together with kClsidCuiAutomation in open_ui_automation. The pointer that comes back
// is used through UiaAutomationCom, so this id and that struct's slot order must describe the same
// interface.
constexpr GUID kIidUiAutomation = {0x30CBE57D, 0xD9D0, 0x452A, {0xAB, 0x13, 0x7A, 0xC5, 0xAC, 0x48, 0x25, 0xEE}};
constexpr GUID kIidTextPattern2 = {0x506A921A, 0xFCC9, 0x409F, {0xB2, 0x3B, 0x37, 0xEB, 0x74, 0x10, 0x68, 0x72}};
// Passed along with kIidTextPattern2: the number selects the pattern and the GUID selects the
// interface through which it is returned.
constexpr int kTextPattern2Id = 10024;

// Each use takes up one vtable position. The placeholder's signature is irrelevant, but its
// position is not: removing or moving one would make later calls land on a different function.
#define QV_UNUSED_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0

// IUnknown fills slots 0 to 2 and the seven placeholders 3 to 9, so GetBoundingRectangles is
// called through slot 10.
struct UiaTextRange : IUnknown {
    QV_UNUSED_SLOT(clone);
    QV_UNUSED_SLOT(compare);
    QV_UNUSED_SLOT(compare_endpoints);
    QV_UNUSED_SLOT(expand_to_enclosing_unit);
    QV_UNUSED_SLOT(find_attribute);
    QV_UNUSED_SLOT(find_text);
    QV_UNUSED_SLOT(get_attribute_value);
    virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rects) = 0;
};

// The second interface extends the first, so its methods follow directly after the six inherited
// ones, which puts GetCaretRange in slot 10.
struct UiaTextPattern2 : IUnknown {
    // IUIAutomationTextPattern
    QV_UNUSED_SLOT(range_from_point);
    QV_UNUSED_SLOT(range_from_child);
    QV_UNUSED_SLOT(get_selection);
    QV_UNUSED_SLOT(get_visible_ranges);
    QV_UNUSED_SLOT(get_document_range);
    QV_UNUSED_SLOT(get_supported_text_selection);
    // IUIAutomationTextPattern2
    QV_UNUSED_SLOT(range_from_annotation);
    virtual HRESULT STDMETHODCALLTYPE GetCaretRange(BOOL* is_active, UiaTextRange** range) = 0;
};

// The methods called here sit at slots 14 (GetCurrentPatternAs), 35 (get_CurrentIsPassword) and 43
// (get_CurrentBoundingRectangle), counting from IUnknown's first method as 0.
struct UiaElementCom : IUnknown {
    QV_UNUSED_SLOT(set_focus);
    QV_UNUSED_SLOT(get_runtime_id);
    QV_UNUSED_SLOT(find_first);
    QV_UNUSED_SLOT(find_all);
    QV_UNUSED_SLOT(find_first_build_cache);
    QV_UNUSED_SLOT(find_all_build_cache);
    QV_UNUSED_SLOT(build_updated_cache);
    QV_UNUSED_SLOT(get_current_property_value);
    QV_UNUSED_SLOT(get_current_property_value_ex);
    QV_UNUSED_SLOT(get_cached_property_value);
    QV_UNUSED_SLOT(get_cached_property_value_ex);
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
    QV_UNUSED_SLOT(get_cached_pattern_as);
    QV_UNUSED_SLOT(get_current_pattern);
    QV_UNUSED_SLOT(get_cached_pattern);
    QV_UNUSED_SLOT(get_cached_parent);
    QV_UNUSED_SLOT(get_cached_children);
    QV_UNUSED_SLOT(current_process_id);
    QV_UNUSED_SLOT(current_control_type);
    QV_UNUSED_SLOT(current_localized_control_type);
    QV_UNUSED_SLOT(current_name);
    QV_UNUSED_SLOT(current_accelerator_key);
    QV_UNUSED_SLOT(current_access_key);
    QV_UNUSED_SLOT(current_has_keyboard_focus);
    QV_UNUSED_SLOT(current_is_keyboard_focusable);
    QV_UNUSED_SLOT(current_is_enabled);
    QV_UNUSED_SLOT(current_automation_id);
    QV_UNUSED_SLOT(current_class_name);
    QV_UNUSED_SLOT(current_help_text);
    QV_UNUSED_SLOT(current_culture);
    QV_UNUSED_SLOT(current_is_control_element);
    QV_UNUSED_SLOT(current_is_content_element);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* value) = 0;
    QV_UNUSED_SLOT(current_native_window_handle);
    QV_UNUSED_SLOT(current_item_type);
    QV_UNUSED_SLOT(current_is_offscreen);
    QV_UNUSED_SLOT(current_orientation);
    QV_UNUSED_SLOT(current_framework_id);
    QV_UNUSED_SLOT(current_is_required_for_form);
    QV_UNUSED_SLOT(current_item_status);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) = 0;
};

struct UiaAutomationCom : IUnknown {
    QV_UNUSED_SLOT(compare_elements);
    QV_UNUSED_SLOT(compare_runtime_ids);
    QV_UNUSED_SLOT(get_root_element);
    QV_UNUSED_SLOT(element_from_handle);
    QV_UNUSED_SLOT(element_from_point);
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(UiaElementCom** element) = 0;
};

#undef QV_UNUSED_SLOT

// Wraps one UI Automation element and takes over the reference passed to it, which the ComPtr
// member releases. It must be destroyed before the Win32UiAutomation it came from, because that
// object's destructor leaves the COM apartment.
class Win32UiaElement final : public UiaElement {
public:
    explicit Win32UiaElement(UiaElementCom* element) : element_(element) {}

    // An empty result means the element could not answer, which is different from answering that
    // it is not a password field.
    std::optional<bool> is_password() override {
        BOOL value = FALSE;
        if (FAILED(element_->get_CurrentIsPassword(&value))) return std::nullopt;
        return value != FALSE;
    }

    // Goes from the element to its text pattern, then to the caret's range, then to that range's
    // rectangles. A missing step gives nullopt, while an empty vector means the range was found
    // but no rectangles could be read from it.
    std::optional<std::vector<double>> caret_range_rectangles() override {
        ComPtr<UiaTextPattern2> pattern;
        // An element without this pattern may report success and still return a null pointer, so
        // both are checked.
        if (FAILED(element_->GetCurrentPatternAs(kTextPattern2Id, kIidTextPattern2, reinterpret_cast<void**>(pattern.out()))) ||
            !pattern)
            return std::nullopt;
        BOOL active = FALSE;
        ComPtr<UiaTextRange> range;
        if (FAILED(pattern->GetCaretRange(&active, range.out())) || !range) return std::nullopt;
        // The array is handed over to the caller, so it must be destroyed once the numbers have
        // been copied.
        SAFEARRAY* array = nullptr;
        if (FAILED(range->GetBoundingRectangles(&array)) || !array) return std::nullopt;
        LONG lower = 0;
        if (FAILED(SafeArrayGetLBound(array, 1, &lower))) lower = 0;
        // One below the lower bound describes an empty array, so if the upper bound cannot be read
        // nothing is copied.
        LONG upper = lower - 1;
        if (FAILED(SafeArrayGetUBound(array, 1, &upper))) upper = lower - 1;
        std::vector<double> numbers;
        void* data = nullptr;
        if (upper >= lower && SUCCEEDED(SafeArrayAccessData(array, &data)) && data) {
            const double* values = static_cast<const double*>(data);
            // Both bounds are inclusive: 0 to 3 gives four numbers, one rectangle as left, top,
            // width and height. The subtraction is done in 64 bits so that it cannot overflow a
            // LONG.
            numbers.assign(values, values + (static_cast<long long>(upper) - lower + 1));
            SafeArrayUnaccessData(array);
        }
        SafeArrayDestroy(array);
        return numbers;
    }

    std::optional<UiaRect> bounding_rectangle() override {
        RECT r{};
        if (FAILED(element_->get_CurrentBoundingRectangle(&r))) return std::nullopt;
        // Turns edges into a position and a size: left 10, top 20, right 110, bottom 50 becomes
        // 10, 20, 100, 30.
        return UiaRect{double(r.left), double(r.top), double(r.right - r.left), double(r.bottom - r.top)};
    }

private:
    ComPtr<UiaElementCom> element_;
};

// Lives on the password-detection thread: released there, and the apartment left after it.
class Win32UiAutomation final : public UiAutomation {
public:
    // Takes over the interface reference and also one successful CoInitializeEx on the current
    // thread, both of which the destructor gives back.
    explicit Win32UiAutomation(UiaAutomationCom* automation) : automation_(automation) {}
    ~Win32UiAutomation() override {
        // The interface must be released while the apartment still exists. The member is a raw
        // pointer for this order: a ComPtr member would be released after the destructor's body,
        // and so after CoUninitialize.
        if (automation_) automation_->Release();
        CoUninitialize();
    }

    Result<std::unique_ptr<UiaElement>> focused_element() override {
        UiaElementCom* element = nullptr;
        HRESULT hr = automation_->GetFocusedElement(&element);
        if (FAILED(hr)) return Error(hresult_text(hr));
        // Success with a null element is turned into an error, so a returned UiaElement always has
        // an interface behind it.
        if (!element) return Error(hresult_text(E_POINTER));
        return std::unique_ptr<UiaElement>(std::make_unique<Win32UiaElement>(element));
    }

private:
    UiaAutomationCom* automation_;
};

// --- the desktop ---------------------------------------------------------------------------------

HWND hwnd_of(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle handle_of(HWND h) { return reinterpret_cast<WindowHandle>(h); }

class Win32Desktop final : public Desktop {
public:
    // Windows can report no foreground window, for instance while activation is changing, so
    // callers must expect a null handle.
    WindowHandle foreground_window() override { return handle_of(GetForegroundWindow()); }

    // Returns 0 if the window does not exist. The null argument means that the process id is not
    // wanted.
    std::uint32_t window_thread(WindowHandle window) override {
        return GetWindowThreadProcessId(hwnd_of(window), nullptr);
    }

    // The caret rectangle is in client coordinates of the caret window, not of the screen;
    // client_to_screen converts its points.
    std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) override {
        GUITHREADINFO info{};
        if (!win32::get_gui_thread_info(thread_id, info)) return std::nullopt;
        GuiThreadInfo out;
        out.focus = handle_of(info.hwndFocus);
        out.caret = handle_of(info.hwndCaret);
        out.caret_rect = Rect{info.rcCaret.left, info.rcCaret.top, info.rcCaret.right, info.rcCaret.bottom};
        return out;
    }

    std::optional<std::uint32_t> window_style(WindowHandle window) override {
        if (!window || !IsWindow(hwnd_of(window))) return std::nullopt;
        // GetWindowLongW returns 0 both on failure and for a style that is really 0, and it does
        // not clear the error code on success. Clearing it first keeps an old error from making a
        // style of 0 look like a failure.
        SetLastError(0);
        LONG style = GetWindowLongW(hwnd_of(window), GWL_STYLE);
        if (style == 0 && GetLastError() != 0) return std::nullopt;
        return static_cast<std::uint32_t>(style);
    }

    std::optional<std::string> window_class_name(WindowHandle window) override {
        if (!window) return std::nullopt;
        wchar_t name[256];
        const int n = GetClassNameW(hwnd_of(window), name, 256);
        if (n <= 0) return std::nullopt;
        // Class names of the controls that matter here are ASCII; others only need to differ.
        std::string out;
        // The result has one char per UTF-16 unit, so a class name containing é has a ? in its
        // place.
        for (int i = 0; i < n; ++i) out.push_back(name[i] < 0x80 ? static_cast<char>(name[i]) : '?');
        return out;
    }

    std::optional<Point> client_to_screen(WindowHandle window, Point client) override {
        POINT p{client.x, client.y};
        if (!ClientToScreen(hwnd_of(window), &p)) return std::nullopt;
        return Point{p.x, p.y};
    }

    // The left and top of a client area are always 0, so right and bottom are its width and
    // height.
    std::optional<Rect> client_rect(WindowHandle window) override {
        RECT r{};
        if (!GetClientRect(hwnd_of(window), &r)) return std::nullopt;
        return Rect{r.left, r.top, r.right, r.bottom};
    }

    std::optional<Point> cursor_position() override {
        POINT p{};
        if (!win32::get_cursor_pos(p)) return std::nullopt;
        return Point{p.x, p.y};
    }

    // These metrics cover the primary monitor only, not the whole virtual desktop.
    Size screen_size() override { return Size{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

    // Joins a COM apartment and creates the automation object on the calling thread. On success
    // both pass to the returned object, which must be destroyed on this same thread; on failure
    // both are given back here.
    UiaOpen open_ui_automation() override {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Unlike decode_png, this stops if the thread is already in the other apartment model.
        // Nothing is uninitialised on this path, because a failed call must not be balanced.
        if (FAILED(hr)) return UiaOpenFailure{UiaOpenFailure::Stage::ComApartment, hresult_text(hr)};
        UiaAutomationCom* automation = nullptr;
        hr = CoCreateInstance(kClsidCuiAutomation, nullptr, CLSCTX_INPROC_SERVER, kIidUiAutomation,
                              reinterpret_cast<void**>(&automation));
        if (FAILED(hr) || !automation) {
            if (automation) automation->Release();
            CoUninitialize();
            // If creation reported success but gave no object, hr holds no error, so E_POINTER is
            // reported instead.
            return UiaOpenFailure{UiaOpenFailure::Stage::AutomationObject, hresult_text(FAILED(hr) ? hr : E_POINTER)};
        }
        return std::unique_ptr<UiAutomation>(std::make_unique<Win32UiAutomation>(automation));
    }

    void name_current_thread(std::string_view name) override {
        // SetThreadDescription exists from Windows 10 1607 on; older systems simply go without.
        using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
        // kernel32 is loaded in every Win32 process, so its handle is only looked up; no reference
        // is added and none has to be freed.
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return;
        auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
        if (!set) return;
        // A string_view need not end in a null character, so the converted copy supplies the
        // terminated text that the call needs.
        std::wstring wide = win32::wide(name);
        set(GetCurrentThread(), wide.c_str());
    }
};

}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::Desktop& Injected<platform::Desktop>::default_instance() {
    // Shared by the whole process and created on first use. The class has no fields, so calls
    // leave nothing behind in it.
    static platform::Win32Desktop instance;
    return instance;
}

}  // namespace qv
