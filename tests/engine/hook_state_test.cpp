/*
 * Tests the record the key handler works on: its creation from the store, the reloading of its
 * trigger lookup, the clearing of its buffer and match, and the typed buffer by itself. The lookup
 * is a copy read from the store, so a trigger added later is found only after a reload. Some
 * functions take a record or its lookup, others act on the process-wide one, which a test must
 * install first through ScopedHookStateForTesting. Locks are held in short blocks and released
 * before a call that takes the same lock itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "store/config.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreTest;

MappingRecord plain(std::string trigger, std::string replacement) {
    MappingRecord r;
    r.trigger = std::move(trigger);
    r.replacement_plaintext = std::move(replacement);
    return r;
}

class HookStateTest : public StoreTest {
protected:
    // The store lock is released on return, so a following init_hook_state or reload can take it.
    void add(std::string trigger, std::string replacement) {
        auto conn = store.lock();
        ASSERT_TRUE(insert_mapping(*conn, plain(std::move(trigger), std::move(replacement))).ok());
    }

    CapturingConsole console;
    ScopedConsole scoped_console{console};
};

TEST_F(HookStateTest, NewRecordStartsEnabledWithDefaultsAndTheStoredTriggers) {
    add("omw", "On my way!");
    store.clock().advance(std::chrono::seconds(1));
    add("brb", "Be right back");

    auto handle = init_hook_state(store.handle);
    auto state = lock_hook_state(handle);
    ASSERT_TRUE(state.ok());
    // Valid only while the guard in state is alive, which also keeps the record locked.
    HookState& s = **state;
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.pending.has_value());
    EXPECT_FALSE(s.hook_handle.has_value());
    EXPECT_TRUE(s.typed_buffer.empty());
    EXPECT_EQ(s.config, default_config());
    EXPECT_EQ(s.lookup.size(), 2u);
    ASSERT_NE(s.lookup.find_match("omw"), nullptr);
    EXPECT_EQ(s.lookup.find_match("omw")->replacement_plaintext, "On my way!");
    EXPECT_EQ(s.lookup.database(), store.handle);
    EXPECT_EQ(console.err_text(), "");
}

TEST_F(HookStateTest, BrokenDatabaseLockAtCreationLeavesAnEmptyLookupAndNamesTheInitialization) {
    add("omw", "On my way!");
    // Breaks the lock after the trigger is stored, so an empty lookup shows that the load failed
    // and not that there was nothing to load. The record itself is still created and can be
    // locked.
    store.handle->poison_for_testing();

    auto handle = init_hook_state(store.handle);
    auto state = lock_hook_state(handle);
    ASSERT_TRUE(state.ok());
    EXPECT_TRUE((*state)->lookup.empty());
    EXPECT_EQ(console.err_text(), std::string("Failed to acquire database lock during TriggerLookup initialization: ") +
                                      kPoisonedLockText + "\n");
}

TEST_F(HookStateTest, ReloadPicksUpNewTriggers) {
    auto handle = init_hook_state(store.handle);
    add("omw", "On my way!");
    {
        auto state = lock_hook_state(handle);
        ASSERT_TRUE(state.ok());
        // The insert alone does not reach the lookup; this pins the copy's state before the
        // reload.
        EXPECT_EQ((*state)->lookup.find_match("omw"), nullptr);
        // Runs with the hook state locked and takes the store's lock inside, so the order is hook
        // state first, then store. Code that takes them the other way round could deadlock with
        // it.
        reload_trigger_lookup((*state)->lookup);
        EXPECT_NE((*state)->lookup.find_match("omw"), nullptr);
    }
}

TEST_F(HookStateTest, ReloadWithBrokenDatabaseLockKeepsThePreviousLookup) {
    add("omw", "On my way!");
    auto handle = init_hook_state(store.handle);
    // Poisoned only after the lookup has read "omw". A failed reload must keep those entries,
    // whereas a failed first load leaves none, and the two report different messages.
    store.handle->poison_for_testing();

    auto state = lock_hook_state(handle);
    ASSERT_TRUE(state.ok());
    reload_trigger_lookup((*state)->lookup);
    EXPECT_NE((*state)->lookup.find_match("omw"), nullptr);
    EXPECT_EQ(console.err_text(), std::string("Failed to acquire database lock: ") + kPoisonedLockText + "\n");
}

TEST_F(HookStateTest, RefreshHookLookupReloadsTheGivenRecord) {
    const HookStateHandle record = init_hook_state(store.handle);
    add("omw", "On my way!");
    // Takes the record and locks it itself, so the test holds no lock here, unlike
    // reload_trigger_lookup, which is handed the lookup of a record already locked.
    refresh_hook_lookup(record);
    auto state = lock_hook_state(record);
    ASSERT_TRUE(state.ok());
    EXPECT_NE((*state)->lookup.find_match("omw"), nullptr);
}

TEST_F(HookStateTest, RefreshEnabledStateCopiesTheFlagIntoTheConfiguration) {
    const HookStateHandle record = init_hook_state(store.handle);
    {
        auto state = lock_hook_state(record);
        ASSERT_TRUE(state.ok());
        (*state)->enabled = false;  // as the tray's "Enabled" command does
    }
    // The flag lives twice, in the record and in its configuration. The record's copy is the
    // source: false goes into config.enabled, and enabled itself must stay false.
    refresh_enabled_state(record);
    auto state = lock_hook_state(record);
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE((*state)->enabled);
    EXPECT_FALSE((*state)->config.enabled);
}

TEST_F(HookStateTest, ClearTypedBufferEmptiesItAndZeroesItsWholeStorage) {
    ScopedHookStateForTesting installed(init_hook_state(store.handle));
    {
        auto state = lock_hook_state(hook_state_handle());
        ASSERT_TRUE(state.ok());
        for (char c : std::string("secret typing")) (*state)->typed_buffer.append(c);
    }
    clear_typed_buffer();
    auto state = lock_hook_state(hook_state_handle());
    ASSERT_TRUE(state.ok());
    const TypedBuffer& buffer = (*state)->typed_buffer;
    EXPECT_TRUE(buffer.empty());
    // Looks at the whole storage and not just the view, because an empty buffer could still hold
    // the typed characters in memory.
    EXPECT_TRUE(std::all_of(buffer.storage().begin(), buffer.storage().end(), [](char c) { return c == 0; }));
}

TEST_F(HookStateTest, ClearPendingPopupDropsTheMatchAndIsHarmlessWithoutOne) {
    ScopedHookStateForTesting installed(init_hook_state(store.handle));
    // No match is pending yet, so this call must simply do nothing.
    clear_pending_popup();
    {
        auto state = lock_hook_state(hook_state_handle());
        ASSERT_TRUE(state.ok());
        EXPECT_FALSE((*state)->pending.has_value());
        (*state)->pending = PendingExpansion{"omw", SecretString(std::string("On my way!")), false};
    }
    clear_pending_popup();
    auto state = lock_hook_state(hook_state_handle());
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE((*state)->pending.has_value());
}

TEST_F(HookStateTest, BrokenHookStateLockIsReportedAndTheOperationSkipped) {
    auto handle = init_hook_state(store.handle);
    ScopedHookStateForTesting installed(handle);
    // Both the local handle and the process-wide one name this record, so clear_typed_buffer meets
    // the broken lock.
    handle->poison_for_testing();
    clear_typed_buffer();
    EXPECT_EQ(console.err_text(), std::string("Failed to acquire hook state lock: ") + kPoisonedLockText + "\n");
    // Reporting the failure does not repair the lock: later attempts fail as well.
    EXPECT_FALSE(lock_hook_state(handle).ok());
}

TEST_F(HookStateTest, TheProgramsRecordIsBoundToTheRootsStoreAndIsTheProcessWideOne) {
    // Set up before make_program_hook_state, which replaces the process-wide record itself, so
    // that this test's record does not stay installed for later ones.
    ScopedHookStateForTesting restored_afterwards(nullptr);
    add("omw", "On my way!");
    const HookStateHandle made = make_program_hook_state(store.handle);
    EXPECT_EQ(hook_state_handle(), made);
    auto state = lock_hook_state(made);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ((*state)->lookup.database(), store.handle);
    EXPECT_NE((*state)->lookup.find_match("omw"), nullptr);
}

TEST_F(HookStateTest, HookStateHandleReturnsTheSameRecordEveryTime) {
    ScopedHookStateForTesting installed(init_hook_state(store.handle));
    EXPECT_EQ(hook_state_handle(), hook_state_handle());
}

TEST(TypedBuffer, KeepsTheLast150CharactersWhenItReaches201) {
    TypedBuffer buffer;
    std::string typed;
    for (int i = 0; i < 201; ++i) {
        // Cycling letters make a wrong cut visible: a view starting one character off would
        // differ, which a run of one letter would hide.
        const char c = static_cast<char>('a' + i % 26);
        typed += c;
        buffer.append(c);
        // The size grows up to 200 at i = 199; the append at i = 200 is the one that trims, so it
        // is checked after the loop.
        if (i < 200) {
            EXPECT_EQ(buffer.size(), static_cast<std::size_t>(i + 1));
        }
    }
    EXPECT_EQ(buffer.size(), 150u);
    // 201 typed less 150 kept drops the first 51, so the view starts at index 51, a 'z', and ends
    // with the character just typed, an 's'.
    EXPECT_EQ(buffer.view(), std::string_view(typed).substr(51));
    // The vacated storage holds no typed characters.
    EXPECT_TRUE(std::all_of(buffer.storage().begin() + 150, buffer.storage().end(), [](char c) { return c == 0; }));
}

TEST(TypedBuffer, PopBackRemovesTheLastCharacterAndIgnoresAnEmptyBuffer) {
    TypedBuffer buffer;
    // On an empty buffer the size must stay 0 and not wrap below it.
    buffer.pop_back();
    EXPECT_TRUE(buffer.empty());
    buffer.append('o');
    buffer.append('m');
    buffer.pop_back();
    EXPECT_EQ(buffer.view(), "o");
    EXPECT_TRUE(buffer.ends_with("o"));
    // Index 1 held the removed 'm'; pop_back must zero the slot as well as shorten the view.
    EXPECT_EQ(buffer.storage()[1], 0);
}

}  // namespace
}  // namespace qv
