// The application icon from the executable's resources: the first icon group, its largest image
// (an icon group entry of width 0 means 256). A PNG-compressed image is decoded with the Windows
// Imaging Component: CreateIconFromResourceEx does not decode every PNG under Wine. A DIB image is
// made into an icon with CreateIconFromResourceEx and read back as 32-bit pixels with GetDIBits.
#include "platform/app_icon.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/com_ptr.h"
#include "platform/win32/icon_image.h"
#include "platform/win32/native_calls.h"

namespace qv::platform {
namespace {

// Finds the icon that represents the running program and turns it into RGBA pixels. first_group
// stores the name of the first icon group in a GroupName, and decode_largest uses it to load the
// group's directory, picks the entry with the largest area and loads that image by its id.
// decode_icon_image then takes one of two routes: decode_png for data with a PNG signature, or a
// temporary HICON whose bitmap read_pixels copies out. Resource data is borrowed from the loaded
// module and is not freed here, while COM objects, bitmaps and the HICON are released before the
// pixels are returned.
struct GroupName {
    bool found = false;
    bool is_id = false;
    WORD id = 0;
    std::wstring name;
    // For a named group the result points into this object's own string, so it is valid only while
    // the GroupName lives and its name is unchanged.
    LPCWSTR resource() const { return is_id ? MAKEINTRESOURCEW(id) : name.c_str(); }
};

// EnumResourceNamesW calls this for each group and hands back the GroupName address in param. The
// name pointer belongs to the enumeration, so a string name is copied.
BOOL CALLBACK first_group(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* out = reinterpret_cast<GroupName*>(param);
    out->found = true;
    // A resource name can be a 16-bit id stored in the pointer value itself. It has to be tested
    // before use, because reading such a pointer as text would access an invalid address.
    if (IS_INTRESOURCE(name)) {
        out->is_id = true;
        out->id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    } else {
        out->name = name;
    }
    return FALSE;  // the first group is enough
}

// Finds, loads and locks a resource, then returns its address and length. The address points into
// the module's mapped image, so the caller must not free it and may use it as long as the module
// stays loaded.
Result<std::pair<const BYTE*, DWORD>> resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return win32::last_os_error();
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded) return win32::last_os_error();
    const auto* data = static_cast<const BYTE*>(LockResource(loaded));
    const DWORD size = SizeofResource(module, found);
    if (!data || size == 0) return Error("Empty icon resource");
    return std::make_pair(data, size);
}

// Joins two little-endian bytes, low byte first: 0x34 0x12 gives 0x1234. Reading byte by byte
// needs no alignment.
WORD read_u16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

class ResourceAppIcon final : public AppIcon {
public:
    Result<RgbaImage> decode_largest() override {
        HMODULE module = GetModuleHandleW(nullptr);
        GroupName group;
        // The return value is not a success test: first_group stops the enumeration by returning
        // FALSE, which makes this call return FALSE too. The found flag tells the cases apart.
        EnumResourceNamesW(module, RT_GROUP_ICON, first_group, reinterpret_cast<LONG_PTR>(&group));
        if (!group.found) return Error("No application icon resource");

        auto dir = resource_bytes(module, group.resource(), RT_GROUP_ICON);
        if (!dir.ok()) return std::move(dir).error().context("Failed to read the icon group");
        const auto [dir_data, dir_size] = *dir;
        // GRPICONDIR: reserved, type, count; then 14-byte entries ending with the image's id.
        if (dir_size < 6) return Error("Malformed icon group");
        const WORD count = read_u16(dir_data + 4);
        // Checks that all the entries lie within the resource before the loop reads them. For
        // example, 3 entries need 6 + 14 * 3 = 48 bytes.
        if (count == 0 || dir_size < 6u + 14u * count) return Error("Malformed icon group");
        int best_area = -1;
        int best_w = 0, best_h = 0;
        WORD best_id = 0;
        for (WORD i = 0; i < count; ++i) {
            const BYTE* e = dir_data + 6 + 14 * i;
            const int w = e[0] ? e[0] : 256;
            const int h = e[1] ? e[1] : 256;
            // The strict comparison keeps the first of several entries with equal area. A 48x48
            // entry (2304) loses to one stored as 0x0, which counts as 256x256 (65536).
            if (w * h > best_area) {
                best_area = w * h;
                best_w = w;
                best_h = h;
                best_id = read_u16(e + 12);
            }
        }

        auto image = resource_bytes(module, MAKEINTRESOURCEW(best_id), RT_ICON);
        if (!image.ok()) return std::move(image).error().context("Failed to read the icon image");
        // The directory's width and height matter only for a DIB image; a PNG's size is taken from
        // the PNG itself.
        return win32::decode_icon_image(image->first, image->second, best_w, best_h);
    }
};

// The length is tested first so that memcmp does not read past the end of an image shorter than
// the signature.
bool is_png(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return size >= sizeof(kSignature) && std::memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

using ::qv::win32::ComPtr;

// Appends the code as eight hex digits, so E_FAIL ends the message with "(0x80004005)". With the
// prefix and the terminator that takes 11 of the 16 bytes.
Error hresult_error(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
    return Error(std::string(what) + " (" + code + ")");
}

Result<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size) {
    // InitializeFromMemory takes a 32-bit length; a larger size would be cut short by the cast
    // below.
    if (size > 0xFFFFFFFFu) return Error("The icon image is too large");
    // COM may already be initialised on this thread in either model; both serve WIC. Balance only
    // a successful initialisation of our own.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, returned when the thread was already initialised in the same model, also counts as
    // success and needs its own CoUninitialize. This guard is declared before the COM pointers, so
    // it is destroyed after them on every return path.
    struct Uninit {
        bool on;
        ~Uninit() {
            if (on) CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};

    RgbaImage out;
    {
        ComPtr<IWICImagingFactory> factory;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory.out()));
        if (FAILED(hr)) return hresult_error("Failed to create the imaging factory", hr);
        // The stream reads straight from the caller's memory without copying it, so data must stay
        // valid until the pixels have been copied.
        ComPtr<IWICStream> stream;
        hr = factory->CreateStream(stream.out());
        if (SUCCEEDED(hr))
            hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
        if (FAILED(hr)) return hresult_error("Failed to open the icon image", hr);
        ComPtr<IWICBitmapDecoder> decoder;
        // From here each step runs only if the one before it succeeded, so the single check after
        // GetSize reports the first failure.
        hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
        ComPtr<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
        ComPtr<IWICFormatConverter> converter;
        if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(converter.out());
        if (SUCCEEDED(hr))
            hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        UINT w = 0, h = 0;
        if (SUCCEEDED(hr)) hr = converter->GetSize(&w, &h);
        if (FAILED(hr)) return hresult_error("Failed to decode the PNG image", hr);
        // The limit also keeps the arithmetic below small: at most 1024 * 1024 * 4 bytes, or 4
        // MiB, which fits the UINT that CopyPixels takes.
        if (w == 0 || h == 0 || w > 1024 || h > 1024) return Error("Unexpected icon image size");
        out.width = static_cast<std::int32_t>(w);
        out.height = static_cast<std::int32_t>(h);
        out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
        // A null rectangle means the whole image. The stride is w * 4 with no padding, so a
        // 256-pixel row takes 1024 bytes.
        hr = converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.pixels.size()), out.pixels.data());
        if (FAILED(hr)) return hresult_error("Failed to read the PNG image's pixels", hr);
    }
    return out;
}

// Copies the icon's colour bitmap into RGBA pixels. The icon stays the caller's to destroy.
Result<RgbaImage> read_pixels(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return win32::last_os_error();
    // GetIconInfo creates new bitmaps that the caller must delete; this guard does so on every
    // return below.
    struct Bitmaps {
        ICONINFO& i;
        ~Bitmaps() {
            if (i.hbmColor) DeleteObject(i.hbmColor);
            if (i.hbmMask) DeleteObject(i.hbmMask);
        }
    } cleanup{info};
    // A monochrome icon has only a mask bitmap, so there are no colour pixels to read.
    if (!info.hbmColor) return Error("The icon image has no colour bitmap");
    BITMAP bm{};
    if (!GetObjectW(info.hbmColor, sizeof(bm), &bm)) return win32::last_os_error();

    RgbaImage out;
    out.width = bm.bmWidth;
    out.height = bm.bmHeight;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = out.width;
    bi.bmiHeader.biHeight = -out.height;  // rows top to bottom
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, info.hbmColor, 0, out.height, out.pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // GetDIBits returns the number of rows it copied, so a partial read is treated as a failure
    // too.
    if (rows != out.height) return Error("Failed to read the icon's pixels");

    // One pass reorders the channels and looks for a non-zero alpha byte. The bytes 10, 20, 30,
    // 255 become 30, 20, 10, 255.
    bool any_alpha = false;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        std::swap(out.pixels[i], out.pixels[i + 2]);  // BGRA -> RGBA
        any_alpha = any_alpha || out.pixels[i + 3] != 0;
    }
    if (!any_alpha) {  // an image without an alpha channel is opaque
        for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    }
    return out;
}

}  // namespace
}  // namespace qv::platform

namespace qv::win32 {

// Chooses the decoder by the data's first bytes. Width and height are the size requested for the
// icon on the DIB route and are ignored for a PNG.
Result<platform::RgbaImage> decode_icon_image(const std::uint8_t* data, std::size_t size, int width, int height) {
    if (platform::is_png(data, size)) return platform::decode_png(data, size);
    HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(data), static_cast<DWORD>(size), TRUE, 0x00030000, width,
                                          height, LR_DEFAULTCOLOR);
    if (!icon) return last_os_error().context("Failed to decode the icon image");
    auto pixels = platform::read_pixels(icon);
    // read_pixels has copied the pixels or failed by now, so the icon is destroyed in both cases.
    DestroyIcon(icon);
    return pixels;
}

}  // namespace qv::win32

namespace qv {
template <>
platform::AppIcon& Injected<platform::AppIcon>::default_instance() {
    // Created on the first call and shared by later ones; the class has no state of its own.
    static platform::ResourceAppIcon icon;
    return icon;
}
}  // namespace qv
