// Text that must never outlive its use in memory: decrypted replacements, tokens, PINs.
// The buffer is wiped when the value is destroyed or reassigned. It has no stream operator, so it
// cannot be logged by accident; callers that must pass it on use view()/str() deliberately.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

inline void secure_wipe(void* p, std::size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// Appends to a buffer that may hold secret text. When the buffer must grow, the text moves to a
// larger block and the old block is wiped before it is freed (the string's own growth would free
// it as it is). Works with any std::basic_string<char, ...>.
template <typename String>
void append_wiping(String& s, std::string_view add) {
    if (s.size() + add.size() > s.capacity()) {
        String grown;
        grown.reserve(std::max(s.capacity() * 2, s.size() + add.size()));
        grown.append(s.data(), s.size());
        s.resize(s.capacity());
        secure_wipe(s.data(), s.size());
        s.swap(grown);  // the wiped old block is freed with `grown`
    }
    s.append(add.data(), add.size());
}

class SecretString {
public:
    SecretString() = default;
    // The argument's own buffer is wiped too (a short text lives inside the string object, where a
    // move leaves it behind).
    explicit SecretString(std::string s) : s_(s) { wipe_string(s); }
    explicit SecretString(std::string_view s) : s_(s) {}
    SecretString(const SecretString& o) : s_(o.s_) {}
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
    SecretString& operator=(const SecretString& o) {
        if (this != &o) { wipe(); s_ = o.s_; }
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) { wipe(); s_ = std::move(o.s_); o.wipe(); }
        return *this;
    }
    ~SecretString() { wipe(); }

    std::string_view view() const { return s_; }
    const std::string& str() const { return s_; }
    bool empty() const { return s_.empty(); }
    std::size_t size() const { return s_.size(); }
    bool operator==(const SecretString& o) const { return s_ == o.s_; }

    void wipe() { wipe_string(s_); }

private:
    // Wipes the whole buffer, not only the current text: after a move a short string reports
    // size 0 while its inline buffer still holds the rest of the secret.
    static void wipe_string(std::string& s) {
        s.resize(s.capacity());
        secure_wipe(s.data(), s.size());
        s.clear();
    }

    std::string s_;
};

}  // namespace qv
