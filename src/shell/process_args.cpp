/*
 * Keeps one process-wide argument list behind a mutex. Both are function-local statics built on
 * first use, so calls made during static initialisation elsewhere work too.
 */
#include "shell/process_args.h"

#include <mutex>
#include <utility>

namespace qv {

namespace {
std::mutex& args_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& args_storage() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void set_process_arguments(std::vector<std::string> args) {
    std::lock_guard l(args_mutex());
    args_storage() = std::move(args);
}

std::vector<std::string> process_arguments() {
    std::lock_guard l(args_mutex());
    return args_storage();
}

}  // namespace qv
