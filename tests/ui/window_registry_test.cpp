/*
 * Tests the registry that gives each open window an id and refuses a second open window of the
 * same kind, then the icon helpers and the named mutex that shows whether another instance exists.
 * The registry is shared by the whole process, so its tests use a fixture that resets it around
 * each case and can expect exact ids. Ordinary cases go through register_window and
 * unregister_window. Others take the lock and edit the entries or the id counter directly, to
 * reach states those calls do not readily give.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/console.h"
#include "platform/app_icon.h"
#include "platform/mutex.h"
#include "ui/window_registry.h"
#include "ui/window_icon.h"
#include "platform/rgba_image.h"

namespace qv {
namespace {

class WindowRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reset_window_registry_for_testing(); }
    // Resets afterwards as well, because a test may end with windows still open or the id counter
    // moved, and a later test in the same process would see that.
    void TearDown() override { reset_window_registry_for_testing(); }
};

TEST_F(WindowRegistryTest, IdsStartAtOneAndAreNeverReused) {
    auto first = register_window(WindowKind::TriggersEditor);
    auto second = register_window(WindowKind::About);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 2u);
    // Closing frees the kind but not the id: the editor returns as 3, so a stale 1 cannot name the
    // newer window.
    unregister_window(*first);
    auto third = register_window(WindowKind::TriggersEditor);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, 3u);
}

TEST_F(WindowRegistryTest, SecondCopyOfAnOpenKindIsRefusedAndChangesNothing) {
    auto about = register_window(WindowKind::About);
    ASSERT_TRUE(about);
    EXPECT_FALSE(register_window(WindowKind::About).has_value());
    EXPECT_TRUE(any_window_open());
    EXPECT_EQ(open_window_count(), 1u);
    // The refused attempt did not consume an id.
    EXPECT_EQ(register_window(WindowKind::ImportDialog), std::optional<std::uint32_t>(2u));
}

TEST_F(WindowRegistryTest, KindCanBeRegisteredAgainOnceItsWindowClosed) {
    auto about = register_window(WindowKind::About);
    ASSERT_TRUE(about);
    unregister_window(*about);
    // The refusal looks at open windows only, so a kind that was registered before does not block
    // a new registration once its window has closed.
    EXPECT_FALSE(is_window_open(WindowKind::About));
    EXPECT_TRUE(register_window(WindowKind::About).has_value());
}

TEST_F(WindowRegistryTest, AnyWindowOpenClearsOnlyWhenTheLastOpenWindowIsUnregistered) {
    auto editor = register_window(WindowKind::TriggersEditor);
    auto conflicts = register_window(WindowKind::ConflictResolution);
    ASSERT_TRUE(editor && conflicts);
    unregister_window(*editor);
    EXPECT_TRUE(any_window_open());
    EXPECT_TRUE(is_window_open(WindowKind::ConflictResolution));
    unregister_window(*conflicts);
    EXPECT_FALSE(any_window_open());
}

TEST_F(WindowRegistryTest, UnregisteringAnUnknownIdChangesNoEntryButStillClearsTheFlag) {
    auto editor = register_window(WindowKind::TriggersEditor);
    ASSERT_TRUE(editor);
    // No entry has this id. The flag is worked out again from the entries, and the editor is still
    // open, so it stays set.
    unregister_window(999);
    EXPECT_TRUE(is_window_open(WindowKind::TriggersEditor));
    EXPECT_TRUE(any_window_open());

    {
        // The flag set while nothing is open (as the import command's direct insertion can leave it
        // after its entry is closed) is cleared by any unregistration.
        auto registry = lock_window_registry();
        // Closes the entry without going through unregister_window, so the flag is not updated
        // with it. The block releases the lock before the calls below.
        registry->entries.at(*editor).open = false;
    }
    EXPECT_TRUE(any_window_open());
    unregister_window(424242);
    EXPECT_FALSE(any_window_open());
}

TEST_F(WindowRegistryTest, CloseAllMarksEverythingClosedButKeepsEveryId) {
    auto a = register_window(WindowKind::TriggersEditor);
    auto b = register_window(WindowKind::About);
    auto c = register_window(WindowKind::FirstRunNotification);
    ASSERT_TRUE(a && b && c);
    // Leaves one entry already closed, so close_all_windows meets both open and closed entries.
    unregister_window(*b);
    close_all_windows();
    EXPECT_EQ(open_window_count(), 0u);
    EXPECT_FALSE(any_window_open());
    for (WindowKind kind : kAllWindowKinds) EXPECT_FALSE(is_window_open(kind)) << window_kind_name(kind);
    auto registry = lock_window_registry();
    auto ids = collect_window_ids(*registry);
    // Sorted because the test relies on no particular order of the collected ids. Closed entries
    // are still among them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(WindowRegistryTest, LabelsNameTheKindAndIdAndSkipUnknownIds) {
    auto editor = register_window(WindowKind::TriggersEditor);
    auto about = register_window(WindowKind::About);
    ASSERT_TRUE(editor && about);
    auto registry = lock_window_registry();
    // The cursor holds the ids to visit and the position to start from. The second call steps over
    // the unknown 77 and goes on to the editor, instead of returning an empty result that would
    // look like the end.
    WindowLabelCursor cursor{{*about, 77, *editor}, 0};
    EXPECT_EQ(open_window_labels_next(cursor, *registry), std::optional<std::string>("About(2)"));
    EXPECT_EQ(open_window_labels_next(cursor, *registry), std::optional<std::string>("TriggersEditor(1)"));
    EXPECT_EQ(open_window_labels_next(cursor, *registry), std::nullopt);
}

TEST_F(WindowRegistryTest, KindNamesAndValuesMatchTheirOrder) {
    const char* expected[] = {"TriggersEditor",       "About",      "PinSetup",          "PinVerification",
                              "ConflictResolution",   "FirstRunNotification", "AuthDialog", "CloudBackupDialog",
                              "PinManagement",        "ImportDialog", "ConfigOperationInProgress"};
    // The bound comes from kAllWindowKinds, so a kind added there needs its name at the same place
    // in the expected list.
    for (std::size_t i = 0; i < std::size(kAllWindowKinds); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kAllWindowKinds[i]), i);
        EXPECT_STREQ(window_kind_name(kAllWindowKinds[i]), expected[i]);
    }
    EXPECT_EQ(sizeof(WindowKind), 1u);
}

TEST_F(WindowRegistryTest, DirectInsertionSkipsTheRefusalTest) {
    auto first = register_window(WindowKind::ImportDialog);
    ASSERT_TRUE(first);
    std::uint32_t second = 0;
    {
        auto registry = lock_window_registry();
        // register_window would refuse this second import dialog. The direct insertion only takes
        // the next id, so two entries of one kind are open together.
        second = insert_window_entry(*registry, WindowKind::ImportDialog);
        EXPECT_EQ(count_open_entries(*registry), 2u);
        // Either of the two open entries would do here, so only the kind is checked.
        auto found = find_open_window(*registry, WindowKind::ImportDialog);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->kind, WindowKind::ImportDialog);
    }
    EXPECT_EQ(second, 2u);
}

TEST_F(WindowRegistryTest, IdCounterWrapsAndAReusedIdReplacesItsEntry) {
    {
        auto registry = lock_window_registry();
        registry->next_id = std::numeric_limits<std::uint32_t>::max();
    }
    auto last = register_window(WindowKind::About);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, std::numeric_limits<std::uint32_t>::max());
    // The counter is an unsigned 32-bit value, so after 4294967295 comes 0. Zero is therefore a
    // valid id, and a refusal must be told by the empty optional, not by the number.
    auto wrapped = register_window(WindowKind::TriggersEditor);
    EXPECT_EQ(wrapped, std::optional<std::uint32_t>(0u));
    {
        auto registry = lock_window_registry();
        // Forces id 0 to be given out again. The import dialog takes the place of the triggers
        // editor, so the size stays 2 (the highest id and 0) and does not become 3.
        registry->next_id = 0;
        EXPECT_EQ(insert_window_entry(*registry, WindowKind::ImportDialog), 0u);
        EXPECT_EQ(registry->entries.at(0).kind, WindowKind::ImportDialog);
        EXPECT_EQ(registry->entries.size(), 2u);
    }
}

TEST_F(WindowRegistryTest, BrokenLockIsReportedAndTheRegistryStillWorks) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    auto editor = register_window(WindowKind::TriggersEditor);
    ASSERT_TRUE(editor);
    poison_window_registry_for_testing();

    // The refusal shows that the entry made before the poisoning is still read: a broken lock is
    // reported, but its data stays in use.
    EXPECT_FALSE(register_window(WindowKind::TriggersEditor).has_value());
    EXPECT_EQ(open_window_count(), 1u);
    unregister_window(*editor);
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));
    EXPECT_FALSE(any_window_open());

    const std::string line = "Warning: Failed to acquire window registry lock: poisoned lock: another task failed inside\n";
    std::string expected;
    // Five registry calls follow the poisoning, yet four warnings are expected. That fits
    // any_window_open reading its separate flag without the lock.
    for (int i = 0; i < 4; ++i) expected += line;
    EXPECT_EQ(console.err_text(), expected);
}

// --- Application icon helpers

platform::RgbaImage image(std::int32_t w, std::int32_t h, std::vector<std::uint8_t> pixels) {
    // The pixels are four bytes each, row by row, so callers must pass w * h * 4 bytes; nothing is
    // checked here.
    return platform::RgbaImage{w, h, std::move(pixels)};
}

TEST(WindowIcon, UndecodableIconGivesNoneWithAWarning) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    platform::StaticAppIcon broken(Error("bad PNG signature"));
    platform::ScopedAppIcon icon(broken);
    EXPECT_FALSE(load_window_icon().has_value());
    EXPECT_EQ(console.err_text(), "Warning: Failed to load window icon: bad PNG signature\n");
}

TEST(WindowIcon, DecodedIconIsHandedOverAsRgba) {
    platform::StaticAppIcon fixed(image(1, 1, {1, 2, 3, 4}));
    platform::ScopedAppIcon icon(fixed);
    auto loaded = load_window_icon();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(WindowIcon, DownscalingAveragesAreasWithoutDarkeningTransparentEdges) {
    // One opaque red pixel among three fully transparent black ones.
    auto source = image(2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto scaled = platform::scale_rgba(source, 1, 1);
    ASSERT_EQ(scaled.pixels.size(), 4u);
    // Alpha is the plain mean, 255 / 4 = 63.75, rounded to 64. Colour is weighted by alpha, so the
    // transparent black pixels add nothing and red stays 255; a plain mean would have darkened it
    // to 64.
    EXPECT_EQ(scaled.pixels, (std::vector<std::uint8_t>{255, 0, 0, 64}));
}

TEST(WindowIcon, ScalingKeepsSizeAndUpscalesByRepetition) {
    auto source = image(1, 1, {10, 20, 30, 255});
    auto big = platform::scale_rgba(source, 3, 2);
    EXPECT_EQ(big.width, 3);
    EXPECT_EQ(big.height, 2);
    for (std::size_t i = 0; i < big.pixels.size(); i += 4) {
        EXPECT_EQ(big.pixels[i], 10);
        EXPECT_EQ(big.pixels[i + 3], 255);
    }
    // An image without pixels has nothing to repeat, so the result is a fully transparent picture
    // of the requested size.
    auto empty = platform::scale_rgba(platform::RgbaImage{}, 16, 16);
    EXPECT_EQ(empty.pixels, std::vector<std::uint8_t>(16 * 16 * 4, 0));
}

TEST(WindowIcon, BgraSwapsRedAndBlue) {
    EXPECT_EQ(platform::rgba_to_bgra(image(1, 1, {1, 2, 3, 4})), (std::vector<std::uint8_t>{3, 2, 1, 4}));
}

// --- Named single-instance mutex (the real kernel object on Windows)

TEST(SingleInstanceMutex, SecondCreationReportsThatTheMutexAlreadyExisted) {
    // This handle must stay open while the second is created, since a named mutex lasts only as
    // long as some handle to it is open. Its own already_existed is not checked, as another
    // running instance could make it true.
    auto first = platform::create_single_instance_mutex();
    ASSERT_TRUE(first.ok()) << first.error().full();
    auto second = platform::create_single_instance_mutex();
    ASSERT_TRUE(second.ok()) << second.error().full();
    EXPECT_TRUE(second->already_existed);
    EXPECT_TRUE(platform::named_mutexes().close_handle(second->handle).ok());
    EXPECT_TRUE(platform::named_mutexes().close_handle(first->handle).ok());

    // A name used only by this test, so that finding it already there is not expected.
    auto fresh = platform::named_mutexes().create_named_mutex("RuxoQuorvellane_TestOnly_Fresh");
    ASSERT_TRUE(fresh.ok());
    EXPECT_FALSE(fresh->already_existed);
    EXPECT_TRUE(platform::named_mutexes().close_handle(fresh->handle).ok());
}

}  // namespace
}  // namespace qv
