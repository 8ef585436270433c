// Errors as values. An Error is a chain of context texts, outermost first: the step that failed
// names itself with context(), over the cause it got from below. Most user-facing places print
// only message() (the outermost text); full() joins the chain with ": " for logs and tests.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps this error under a new outer text ("Failed to create mappings table" over the
    // database's own message).
    [[nodiscard]] Error context(std::string outer) const& {
        Error e = *this;
        e.chain_.insert(e.chain_.begin(), std::move(outer));
        return e;
    }
    [[nodiscard]] Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    const std::string& root() const { return chain_.back(); }
    const std::vector<std::string>& chain() const { return chain_; }
    std::string full() const {
        std::string s;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (i) s += ": ";
            s += chain_[i];
        }
        return s;
    }

private:
    std::vector<std::string> chain_;
};

// A value or an error: a qv::Error unless a subsystem has its own error values (the updater's).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(E error) : v_(std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // Adds an outer context text to a failure; a success passes through. (qv::Error only.)
    Result context(std::string outer) && {
        if (ok()) return std::move(*this);
        return std::move(*this).error().context(std::move(outer));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : e_(std::move(error)) {}

    bool ok() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& { assert(!ok()); return *e_; }
    E&& error() && { assert(!ok()); return std::move(*e_); }

    Result context(std::string outer) && {
        if (ok()) return {};
        return std::move(*e_).context(std::move(outer));
    }

private:
    std::optional<E> e_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace qv

// Early return on failure, keeping the error (optionally under a context text).
#define QV_TRY_STATUS(expr)                                 \
    do {                                                    \
        auto qv_try_r_ = (expr);                            \
        if (!qv_try_r_.ok()) return std::move(qv_try_r_).error(); \
    } while (0)
