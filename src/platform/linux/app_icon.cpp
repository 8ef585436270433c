// The Linux build embeds no application icon: decoding fails, and the windows and the pop-up go
// without one. Tests install a StaticAppIcon.
#include "platform/app_icon.h"

namespace qv {
template <>
platform::AppIcon& Injected<platform::AppIcon>::default_instance() {
    static platform::StaticAppIcon icon(Error("No embedded application icon in this build"));
    return icon;
}
}  // namespace qv
