// The program's version, as the build defines it from the project version in CMakeLists.txt
// (QV_APP_VERSION). The one source for every place that shows or sends it.
#pragma once

#include <string_view>

#ifndef QV_APP_VERSION
#error "QV_APP_VERSION must be defined by the build"
#endif

namespace qv {

inline constexpr std::string_view kAppVersion = QV_APP_VERSION;

}  // namespace qv
