// The program's standard output and standard error, injected so tests can compare exact texts.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/injected.h"

namespace qv {

class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
};

inline Console& console() { return Injected<Console>::get(); }
using ScopedConsole = Injected<Console>::Scoped;

// Convenience: text followed by a line break.
inline void print_out(std::string_view line) { console().out(std::string(line) + "\n"); }
inline void print_err(std::string_view line) { console().err(std::string(line) + "\n"); }

// Records everything written, for tests.
class CapturingConsole final : public Console {
public:
    void out(std::string_view t) override { std::lock_guard l(m_); out_ += t; }
    void err(std::string_view t) override { std::lock_guard l(m_); err_ += t; }
    std::string out_text() { std::lock_guard l(m_); return out_; }
    std::string err_text() { std::lock_guard l(m_); return err_; }
    void clear() { std::lock_guard l(m_); out_.clear(); err_.clear(); }

private:
    std::mutex m_;
    std::string out_, err_;
};

}  // namespace qv
