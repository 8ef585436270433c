// A WindowFront for tests: a set of window titles that exist, and the record of every title it
// was asked for and of the windows it raised. Single-threaded, like the windows that use it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_front.h"

namespace qv::platform {

class MemoryWindowFront final : public WindowFront {
public:
    // --- configuration: the titles of the windows that exist.
    std::set<std::string, std::less<>> windows;

    bool bring_to_front(std::string_view title) override {
        looked_up.emplace_back(title);
        if (windows.find(title) == windows.end()) return false;
        raised.emplace_back(title);
        return true;
    }

    // --- records
    std::vector<std::string> looked_up;  // every title asked for, in order
    std::vector<std::string> raised;     // the titles of the windows raised, one per raise
};

}  // namespace qv::platform
