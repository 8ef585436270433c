// The Linux build has no notification area of its own: its tray is the in-memory one.
#include "platform/fake/memory_tray.h"

namespace qv::platform {

Result<std::unique_ptr<Tray>> create_system_tray() {
    return std::unique_ptr<Tray>(std::make_unique<MemoryTray>());
}

}  // namespace qv::platform
