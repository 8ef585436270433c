/*
 * Exercises an in-memory registry through seeding, reading, writing and deleting, and checks that
 * its answers and errors take the form Windows gives. Values go in as text or raw bytes, and come
 * back either as a variant of value or failure, or as decoded text. Every test builds its own
 * MemoryRegistry, so no state passes from one to the next. The UTF-16 encoder is tested first, and
 * the write test later compares stored bytes with its output.
 */
#include <gtest/gtest.h>

#include <variant>

#include "platform/fake/memory_registry.h"

namespace qv::platform {
namespace {

// The pointer leads into the variant passed in, so the caller must keep the read result in a named
// variable for as long as it uses the pointer. It is null when the read succeeded, hence the
// ASSERT_NE before a dereference.
const RegistryFailure* failure_of(const RegistryRead& r) { return std::get_if<RegistryFailure>(&r); }
const RegistryValue* value_of(const RegistryRead& r) { return std::get_if<RegistryValue>(&r); }

TEST(Utf16le, EncodesTextWithOrWithoutTerminator) {
    // The terminator is a whole UTF-16 unit, so the default form ends in two zero bytes.
    EXPECT_EQ(utf16le_from_utf8("Ab"), (Bytes{'A', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(utf16le_from_utf8("Ab", false), (Bytes{'A', 0, 'b', 0}));
    // The two UTF-8 bytes C3 A9 are the single code point U+00E9, written low byte first as E9 00.
    EXPECT_EQ(utf16le_from_utf8("\xC3\xA9", false), (Bytes{0xE9, 0x00}));
    // Code points above U+FFFF need a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten
    // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. Each unit is then stored low
    // byte first.
    EXPECT_EQ(utf16le_from_utf8("\xF0\x9F\x98\x80", false), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));  // U+1F600
    EXPECT_EQ(utf16le_from_utf8(""), (Bytes{0, 0}));
}

TEST(MemoryRegistry, KeysAndNamesIgnoreCase) {
    MemoryRegistry reg;
    reg.set_string(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", "g");
    auto r = reg.read_value(Hive::LocalMachine, "software\\MICROSOFT\\cryptography", "machineguid");
    ASSERT_NE(value_of(r), nullptr);
    EXPECT_EQ(value_of(r)->type, RegType::String);
    EXPECT_EQ(reg.string_value(Hive::LocalMachine, "Software\\Microsoft\\Cryptography", "MACHINEGUID"), "g");
    // Setting a value in a deep key also brings its parent keys into being, though nothing was
    // stored in them directly.
    EXPECT_TRUE(reg.has_key(Hive::LocalMachine, "software\\microsoft"));
    // The hive is part of a key's identity, so the same path in another hive stays absent.
    EXPECT_FALSE(reg.has_key(Hive::CurrentUser, "software\\microsoft"));
}

TEST(MemoryRegistry, MissingKeyAndMissingValueFailAtTheirStages) {
    MemoryRegistry reg;
    reg.set_string(Hive::CurrentUser, "A\\B", "x", "1");
    // The path differs only in its last part, so the lookup fails while opening the key and never
    // gets as far as the value.
    const auto missing_key = reg.read_value(Hive::CurrentUser, "A\\C", "x");
    const auto* no_key = failure_of(missing_key);
    ASSERT_NE(no_key, nullptr);
    EXPECT_EQ(no_key->stage, RegistryFailure::Stage::OpenKey);
    EXPECT_EQ(no_key->code, kErrorFileNotFound);
    EXPECT_EQ(no_key->message, "The system cannot find the file specified.");
    // Here the key exists and only the value is missing. The error code is the same as above, so
    // the stage is what tells a caller which of the two was absent.
    const auto missing_value = reg.read_value(Hive::CurrentUser, "A\\B", "y");
    const auto* no_value = failure_of(missing_value);
    ASSERT_NE(no_value, nullptr);
    EXPECT_EQ(no_value->stage, RegistryFailure::Stage::ReadValue);
    EXPECT_EQ(no_value->code, kErrorFileNotFound);
}

TEST(MemoryRegistry, SizeLimitBehavesLikeAFixedBuffer) {
    MemoryRegistry reg;
    reg.set_value(Hive::LocalMachine, "K", "v", {RegType::Binary, Bytes(10, 1)});
    // The limit is inclusive: ten bytes fit a limit of ten. Zero means no limit at all, and nine
    // is one byte short and fails instead of returning cut data.
    EXPECT_TRUE(std::holds_alternative<RegistryValue>(reg.read_value(Hive::LocalMachine, "K", "v", 10)));
    EXPECT_TRUE(std::holds_alternative<RegistryValue>(reg.read_value(Hive::LocalMachine, "K", "v", 0)));
    const auto too_long = reg.read_value(Hive::LocalMachine, "K", "v", 9);
    const auto* more = failure_of(too_long);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->stage, RegistryFailure::Stage::ReadValue);
    EXPECT_EQ(more->code, kErrorMoreData);
}

TEST(MemoryRegistry, WriteStringCreatesTheKeyPathAndTheDefaultValue) {
    MemoryRegistry reg;
    // An empty value name addresses the key's default value.
    ASSERT_TRUE(reg.write_string(Hive::CurrentUser, "Software\\Classes\\qvell", "", "URL:qvell").ok());
    ASSERT_TRUE(reg.write_string(Hive::CurrentUser, "Software\\Classes\\qvell", "URL Protocol", "").ok());
    EXPECT_TRUE(reg.has_key(Hive::CurrentUser, "Software\\Classes"));
    EXPECT_EQ(reg.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", ""), "URL:qvell");
    // An empty string is still a stored value, so the lookup gives "" and not nullopt.
    EXPECT_EQ(reg.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", "URL Protocol"), "");
    auto raw = reg.read_value(Hive::CurrentUser, "Software\\Classes\\qvell", "");
    ASSERT_NE(value_of(raw), nullptr);
    // The stored bytes include the terminator: nine characters and one zero unit make 20 bytes.
    EXPECT_EQ(value_of(raw)->data, utf16le_from_utf8("URL:qvell"));
}

TEST(MemoryRegistry, DeleteTreeRemovesTheKeyAndItsSubkeysButNotSiblings) {
    MemoryRegistry reg;
    ASSERT_TRUE(reg.write_string(Hive::CurrentUser, "Software\\Classes\\qvell\\shell\\open\\command", "", "x").ok());
    ASSERT_TRUE(reg.write_string(Hive::CurrentUser, "Software\\Classes\\qvell", "", "URL:qvell").ok());
    // This sibling begins with the same text as the deleted key. A delete that matched on a bare
    // prefix, without regard to the path separator, would remove it too.
    ASSERT_TRUE(reg.write_string(Hive::CurrentUser, "Software\\Classes\\qvellother", "", "keep").ok());
    ASSERT_TRUE(reg.write_string(Hive::LocalMachine, "Software\\Classes\\qvell", "", "other hive").ok());
    // The different letter case shows that deletion finds keys by the same case-blind rule as
    // reading.
    ASSERT_TRUE(reg.delete_tree(Hive::CurrentUser, "SOFTWARE\\Classes\\QVELL").ok());
    EXPECT_FALSE(reg.has_key(Hive::CurrentUser, "Software\\Classes\\qvell"));
    EXPECT_FALSE(reg.has_key(Hive::CurrentUser, "Software\\Classes\\qvell\\shell\\open\\command"));
    EXPECT_FALSE(reg.string_value(Hive::CurrentUser, "Software\\Classes\\qvell\\shell\\open\\command", "").has_value());
    EXPECT_TRUE(reg.has_key(Hive::CurrentUser, "Software\\Classes"));
    EXPECT_EQ(reg.string_value(Hive::CurrentUser, "Software\\Classes\\qvellother", ""), "keep");
    EXPECT_EQ(reg.string_value(Hive::LocalMachine, "Software\\Classes\\qvell", ""), "other hive");
    EXPECT_TRUE(reg.delete_tree(Hive::CurrentUser, "Software\\Classes\\qvell").ok());  // missing: success
}

TEST(MemoryRegistry, RefusedWritesLeaveTheValueUnsetAndTheKeyAsAsked) {
    // A refused write can happen before or after the key itself was created, and both outcomes are
    // covered. With create_key_first the key is left behind without the value.
    for (bool create_key_first : {false, true}) {
        MemoryRegistry reg;
        reg.fail_writes([](std::string_view key) { return key == "A\\B"; }, create_key_first);
        Status refused = reg.write_string(Hive::CurrentUser, "A\\B", "x", "1");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), "Access is denied. (os error 5)");
        EXPECT_EQ(reg.string_value(Hive::CurrentUser, "A\\B", "x"), std::nullopt);
        EXPECT_EQ(reg.has_key(Hive::CurrentUser, "A\\B"), create_key_first);
        EXPECT_TRUE(reg.write_string(Hive::CurrentUser, "A\\C", "x", "1").ok()) << "other keys still take writes";
        // A null predicate lifts the refusal, and the same write then succeeds.
        reg.fail_writes(nullptr);
        EXPECT_TRUE(reg.write_string(Hive::CurrentUser, "A\\B", "x", "1").ok());
    }
}

TEST(MemoryRegistry, CountsReadsByValueNameWhateverTheOutcome) {
    MemoryRegistry reg;
    reg.set_string(Hive::LocalMachine, "K", "MachineGuid", "g");
    (void)reg.read_value(Hive::LocalMachine, "K", "MachineGuid");
    (void)reg.read_value(Hive::LocalMachine, "Missing", "machineguid");
    (void)reg.read_value(Hive::LocalMachine, "K", "Other");
    // The count belongs to the value name alone, ignoring letter case and the key. One read that
    // succeeded in K and one that failed in a missing key add up to 2.
    EXPECT_EQ(reg.reads_of("MACHINEGUID"), 2);
    EXPECT_EQ(reg.reads_of("Other"), 1);
    EXPECT_EQ(reg.reads_of("Never"), 0);
}

TEST(MemoryRegistry, DeleteKeyRemovesOnlyAKeyWithoutSubkeys) {
    MemoryRegistry reg;
    reg.set_string(Hive::CurrentUser, "A\\Leaf", "x", "1");
    reg.set_string(Hive::CurrentUser, "A\\Parent", "y", "2");
    // The child is what makes A\Parent undeletable by delete_key; delete_tree would take both.
    reg.set_string(Hive::CurrentUser, "A\\Parent\\Child", "z", "3");

    EXPECT_TRUE(reg.delete_key(Hive::CurrentUser, "a\\leaf").ok());
    EXPECT_FALSE(reg.has_key(Hive::CurrentUser, "A\\Leaf"));
    EXPECT_EQ(reg.string_value(Hive::CurrentUser, "A\\Leaf", "x"), std::nullopt);

    auto refused = reg.delete_key(Hive::CurrentUser, "A\\Parent");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "Access is denied. (os error 5)");
    // A refused delete must change nothing, neither the key's own value nor the subkey.
    EXPECT_EQ(reg.string_value(Hive::CurrentUser, "A\\Parent", "y"), "2");
    EXPECT_EQ(reg.string_value(Hive::CurrentUser, "A\\Parent\\Child", "z"), "3");

    // As with delete_tree, a key that is already gone counts as success, so a cleanup can be
    // repeated.
    EXPECT_TRUE(reg.delete_key(Hive::CurrentUser, "A\\Missing").ok());
}

}  // namespace
}  // namespace qv::platform
