/*
 * Sends console texts to the process's stdout and stderr while no replacement is installed.
 */
#include "core/console.h"

#include <cstdio>

namespace qv {
namespace {
class StdConsole final : public Console {
public:
    void out(std::string_view t) override {
        // The length is passed along, so the view needs no terminator.
        std::fwrite(t.data(), 1, t.size(), stdout);
        std::fflush(stdout);
    }
    void err(std::string_view t) override {
        std::fwrite(t.data(), 1, t.size(), stderr);
        std::fflush(stderr);
    }
};
}  // namespace

template <>
Console& Injected<Console>::default_instance() {
    static StdConsole c;
    return c;
}
}  // namespace qv
