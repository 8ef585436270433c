// The shell's known folders under Wine.
#include <gtest/gtest.h>

#include "core/utf.h"
#include "store/user_folders.h"
#include "platform/folders.h"
#include "platform/process_info.h"

namespace qv::platform {
namespace {

TEST(Win32Folders, KnownFoldersAreAbsoluteAndFontsLieUnderTheWindowsFolder) {
    for (auto which : {KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::Startup}) {
        auto p = folders().known_folder(which);
        // An assertion and not an expectation, because the next line dereferences the optional.
        // The folder's enum number is printed to tell which round failed.
        ASSERT_TRUE(p.has_value()) << static_cast<int>(which);
        EXPECT_TRUE(p->is_absolute()) << path_to_utf8(*p);
    }
    auto fonts = folders().known_folder(KnownFolder::Fonts);
    ASSERT_TRUE(fonts.has_value());
    // Only the last path component is compared, since the drive and the Windows folder's name can
    // vary.
    EXPECT_EQ(path_to_utf8(fonts->filename()), "Fonts");
    EXPECT_TRUE(folders().temp_dir().is_absolute());
}

TEST(Win32Folders, ConfigFolderIsUnderRoamingAppData) {
    auto f = user_folders();
    ASSERT_TRUE(f.has_value());
    // The expected path is built from the shell's own answer, so the test holds for whichever user
    // runs it.
    EXPECT_EQ(f->config_dir, *folders().known_folder(KnownFolder::RoamingAppData) / L"Ruxo" / L"Quorvellane" / L"config");
}

TEST(Win32Folders, TheWow64QueryAnswersAndTheHardwareIdentifierIsRead) {
    auto wow64 = process_info().is_wow64_process();
    ASSERT_TRUE(wow64.ok()) << wow64.error().full();
    EXPECT_FALSE(*wow64);  // an x86-64 program never runs under WOW64
    auto id = get_hardware_id();
    ASSERT_TRUE(id.ok()) << id.error().full();
    // The identifier differs between machines, so the test can only ask that there is one.
    EXPECT_FALSE(id->empty());
}

}  // namespace
}  // namespace qv::platform
