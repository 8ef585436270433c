// The real registry, through the wide-character Win32 API.
#include <windows.h>

#include <string>

#include "core/utf.h"
#include "platform/registry.h"
#include "platform/win32/win_error.h"

namespace qv::platform {
namespace {

std::wstring wide(std::string_view utf8) { return utf8_to_wide(utf8); }

// Any hive other than LocalMachine is taken as the current user's.
HKEY root(Hive hive) { return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The system's text for a code; RegistryFailure always carries some text.
std::string system_message(long code) {
    std::string text = win32::system_message(static_cast<DWORD>(code));
    // For example, a code 12345 without a system text gives "Unknown error 12345".
    return text.empty() ? "Unknown error " + std::to_string(code) : text;
}

Error os_error(long code) { return win32::os_error(static_cast<DWORD>(code)); }

// Types without a case here, such as REG_MULTI_SZ and REG_QWORD, become Other; read_value still
// returns their bytes.
RegType reg_type(DWORD t) {
    switch (t) {
        case REG_SZ: return RegType::String;
        case REG_EXPAND_SZ: return RegType::ExpandString;
        case REG_BINARY: return RegType::Binary;
        case REG_DWORD: return RegType::Dword;
        default: return RegType::Other;
    }
}

// Closes the key on every return path. Call out() once per object, since a second open through it
// would overwrite the first handle without closing it.
class OpenKey {
public:
    ~OpenKey() {
        if (h_) RegCloseKey(h_);
    }
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

class Win32Registry final : public Registry {
public:
    // Returns the raw bytes and the type without decoding them, so text is still UTF-16 and may or
    // may not end in a terminator. A max_bytes of zero means no limit.
    RegistryRead read_value(Hive hive, std::string_view key, std::string_view name, std::size_t max_bytes) override {
        OpenKey k;
        LSTATUS s = RegOpenKeyExW(root(hive), wide(key).c_str(), 0, KEY_READ, k.out());
        // The stage lets the caller tell a key that cannot be opened from a value that cannot be
        // read, even when both give the same code.
        if (s != ERROR_SUCCESS) return failure(RegistryFailure::Stage::OpenKey, s);
        const std::wstring value_name = wide(name);
        DWORD type = 0;
        RegistryValue value;
        if (max_bytes > 0) {
            // A fixed, zeroed buffer: a longer value fails with ERROR_MORE_DATA.
            value.data.assign(max_bytes, 0);
            DWORD size = static_cast<DWORD>(max_bytes);
            s = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, value.data.data(), &size);
            if (s != ERROR_SUCCESS) return failure(RegistryFailure::Stage::ReadValue, s);
            // size now holds the bytes actually stored: a REG_DWORD read with a limit of 16
            // shrinks the buffer to 4.
            value.data.resize(size);
        } else {
            // Size first, then the data; the value may grow in between, so ask again when it did.
            for (;;) {
                DWORD size = 0;
                s = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
                if (s != ERROR_SUCCESS) return failure(RegistryFailure::Stage::ReadValue, s);
                value.data.assign(size, 0);
                s = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type,
                                     size ? value.data.data() : nullptr, &size);
                // The loop starts over with a fresh size query, so data that was cut off is never
                // returned.
                if (s == ERROR_MORE_DATA) continue;
                if (s != ERROR_SUCCESS) return failure(RegistryFailure::Stage::ReadValue, s);
                value.data.resize(size);
                break;
            }
        }
        value.type = reg_type(type);
        return value;
    }

    Status write_string(Hive hive, std::string_view key, std::string_view name, std::string_view text) override {
        OpenKey k;
        // Creates the key, with any missing parents, or opens it when it already exists.
        LSTATUS s = RegCreateKeyExW(root(hive), wide(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.out(), nullptr);
        if (s != ERROR_SUCCESS) return os_error(s);
        const Bytes data = utf16le_from_utf8(text);
        const std::wstring value_name = wide(name);
        // An empty name addresses the key's default value.
        s = RegSetValueExW(k.get(), value_name.empty() ? nullptr : value_name.c_str(), 0, REG_SZ, data.data(),
                           static_cast<DWORD>(data.size()));
        if (s != ERROR_SUCCESS) return os_error(s);
        return {};
    }

    Status delete_tree(Hive hive, std::string_view key) override {
        const LSTATUS s = RegDeleteTreeW(root(hive), wide(key).c_str());
        // A key that is already gone counts as deleted, so the call can be repeated.
        if (s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND) return {};
        return os_error(s);
    }

    Status delete_key(Hive hive, std::string_view key) override {
        // Unlike delete_tree, this refuses a key that still has subkeys and returns the error. The
        // flag selects the 64-bit view of the registry.
        const LSTATUS s = RegDeleteKeyExW(root(hive), wide(key).c_str(), KEY_WOW64_64KEY, 0);
        if (s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND) return {};
        return os_error(s);
    }

private:
    // Keeps the numeric code beside the text, so callers can test the code and show the message.
    static RegistryFailure failure(RegistryFailure::Stage stage, LSTATUS code) {
        return RegistryFailure{stage, static_cast<long>(code), system_message(code)};
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::Registry& Injected<platform::Registry>::default_instance() {
    static platform::Win32Registry r;
    return r;
}

}  // namespace qv
