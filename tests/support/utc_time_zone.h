// Tests that compare local-time texts (log lines, backup file names) run with the process's local
// time zone set to UTC for the object's life, so a FakeClock instant has one known spelling.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qv::testing {

class ScopedUtcTimeZone {
public:
    ScopedUtcTimeZone() {
        if (const char* tz = std::getenv("TZ")) previous_ = tz;
        set("UTC0");
    }
    ~ScopedUtcTimeZone() { set(previous_.value_or("")); }
    ScopedUtcTimeZone(const ScopedUtcTimeZone&) = delete;
    ScopedUtcTimeZone& operator=(const ScopedUtcTimeZone&) = delete;

private:
    static void set(const std::string& value) {
#if defined(_WIN32)
        _putenv_s("TZ", value.c_str());
        _tzset();
#else
        if (value.empty())
            unsetenv("TZ");
        else
            setenv("TZ", value.c_str(), 1);
        tzset();
#endif
    }
    std::optional<std::string> previous_;
};

}  // namespace qv::testing
