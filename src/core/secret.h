// Text that must never outlive its use in memory: decrypted replacements, tokens, PINs.
// The buffer is wiped when the value is destroyed or reassigned. It has no stream operator, so it
// cannot be logged by accident; callers that must pass it on use view()/str() deliberately.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

inline void secure_wipe(void* p, std::size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) {}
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

    void wipe() {
        if (!s_.empty()) secure_wipe(s_.data(), s_.size());
        s_.clear();
    }

private:
    std::string s_;
};

}  // namespace qv
