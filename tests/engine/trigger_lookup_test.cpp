/*
 * Checks TriggerLookup, which is rebuilt from a list of mapping records and then finds the one
 * whose trigger the typed buffer ends with. A trigger counts only if it is the whole buffer or
 * follows a boundary character, and the longest such trigger wins. Hand-written cases pin these
 * rules, the order of the collections and the handling of empty and duplicate triggers. The second
 * half compares the lookup with a simple linear search on random triggers and buffers, so a faster
 * index can be changed freely as long as both agree.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/trigger_lookup.h"

namespace qv {
namespace {

// The trigger and replacement are taken by value and moved in, so callers can pass literals or
// temporaries. Fields not set here keep the defaults of MappingRecord.
MappingRecord plain(std::string trigger, std::int64_t id = 0, std::string replacement = "text") {
    MappingRecord r;
    r.id = id;
    r.trigger = std::move(trigger);
    r.replacement_plaintext = std::move(replacement);
    return r;
}

// Records in the store's order (newest first); ids count down so "newer" is visible.
std::vector<MappingRecord> records_of(const std::vector<std::string>& triggers) {
    std::vector<MappingRecord> out;
    // Three triggers get the ids 3, 2 and 1, so the first in the list is the newest and each id
    // names one record.
    std::int64_t id = static_cast<std::int64_t>(triggers.size());
    for (const auto& t : triggers) out.push_back(plain(t, id--));
    return out;
}

// Copies the trigger text out, so that a missing match becomes nullopt and can be compared
// directly with the expected value of a case.
std::optional<std::string> matched_trigger(const TriggerLookup& lookup, std::string_view buffer) {
    const MappingRecord* r = lookup.find_match(buffer);
    if (!r) return std::nullopt;
    return r->trigger;
}

struct MatchCase {
    const char* name;
    std::vector<std::string> triggers;  // store order, newest first
    std::string buffer;
    std::optional<std::string> expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class TriggerLookupMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(TriggerLookupMatch, SelectsTheTriggerTheTypedBufferEndsWith) {
    const MatchCase& c = GetParam();
    TriggerLookup lookup;
    lookup.rebuild(records_of(c.triggers));
    EXPECT_EQ(matched_trigger(lookup, c.buffer), c.expected);
}

// In "xa.cd" the trigger "a.cd" follows the letter x and is rejected, but "cd" follows a period
// and matches. In "abcd" both "bcd" and "cd" follow letters, so nothing does. The two rows with
// non-ASCII text show that the check must look at a whole character: the no-break space (C2 A0) is
// a boundary and "é" (C3 A9) is not, though both end in a byte above 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerLookupMatch,
    ::testing::Values(
        MatchCase{"whole_buffer", {"omw"}, "omw", "omw"},
        MatchCase{"letter_before_is_no_boundary", {"omw"}, "xomw", std::nullopt},
        MatchCase{"period_is_a_boundary", {"omw"}, "x.omw", "omw"},
        MatchCase{"space_is_a_boundary", {"omw"}, "say omw", "omw"},
        MatchCase{"unicode_white_space_is_a_boundary", {"omw"}, "x\xC2\xA0omw", "omw"},
        MatchCase{"non_ascii_letter_is_no_boundary", {"omw"}, "\xC3\xA9omw", std::nullopt},
        MatchCase{"longest_first", {"w", "omw"}, "omw", "omw"},
        MatchCase{"hyphen_is_a_boundary", {"mw", "w"}, "o.x-w", "w"},
        MatchCase{"longest_acceptable_wins_over_longer_without_boundary", {"abcd", "cd"}, "x.abcd", "abcd"},
        MatchCase{"longer_trigger_without_boundary_falls_back", {"bcd", "cd"}, "abcd", std::nullopt},
        MatchCase{"falls_back_to_shorter_trigger_with_boundary", {"a.cd", "cd"}, "xa.cd", "cd"},
        MatchCase{"trigger_longer_than_buffer", {"omwx"}, "mwx", std::nullopt},
        MatchCase{"empty_buffer", {"a"}, "", std::nullopt},
        MatchCase{"no_triggers", {}, "omw", std::nullopt},
        MatchCase{"trigger_starting_with_punctuation", {".sig"}, "x-.sig", ".sig"},
        MatchCase{"trigger_starting_with_punctuation_needs_its_own_boundary", {".sig"}, "a.sig", std::nullopt},
        MatchCase{"digits", {"d8"}, "x d8", "d8"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(TriggerLookup, TriggerWithEmptyTextIsInNeitherCollection) {
    TriggerLookup lookup;
    // Every buffer ends with the empty string, so an indexed empty trigger could match anywhere.
    // Only "omw" may remain of the two records.
    lookup.rebuild({plain("", 1), plain("omw", 2)});
    ASSERT_EQ(lookup.by_length().size(), 1u);
    EXPECT_EQ(lookup.by_length()[0].first, "omw");
    EXPECT_EQ(lookup.by_trigger().size(), 1u);
    EXPECT_EQ(lookup.by_trigger().count(""), 0u);
    EXPECT_EQ(lookup.find_match(""), nullptr);
}

// The order among equal lengths matters because the store lists newest first: "ab" (id 3) must
// stay ahead of "cd" (id 2), while "long" moves to the front despite being the oldest.
TEST(TriggerLookup, ByLengthIsLongestFirstAndKeepsStoreOrderForEqualLengths) {
    TriggerLookup lookup;
    // Store order: newest first.
    lookup.rebuild({plain("ab", 3), plain("cd", 2), plain("long", 1)});
    ASSERT_EQ(lookup.by_length().size(), 3u);
    EXPECT_EQ(lookup.by_length()[0].first, "long");
    EXPECT_EQ(lookup.by_length()[1].first, "ab");
    EXPECT_EQ(lookup.by_length()[2].first, "cd");
    EXPECT_EQ(lookup.by_trigger().size(), 3u);
}

TEST(TriggerLookup, RecordsKeepTheirWholeContent) {
    MappingRecord secret;
    secret.id = 7;
    secret.trigger = "pw";
    // A sensitive record carries only the encrypted bytes. The lookup must hand them on unchanged
    // and leave the plaintext unset, which is checked below both for the match and for the map
    // entry.
    secret.replacement_encrypted = Bytes{1, 2, 3};
    secret.is_sensitive = true;
    secret.updated_at = 42;
    TriggerLookup lookup;
    lookup.rebuild({secret});
    const MappingRecord* r = lookup.find_match("pw");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 7);
    EXPECT_TRUE(r->is_sensitive);
    EXPECT_EQ(r->replacement_encrypted, (Bytes{1, 2, 3}));
    EXPECT_FALSE(r->replacement_plaintext.has_value());
    EXPECT_EQ(r->updated_at, 42);
    const MappingRecord& by_text = lookup.by_trigger().at("pw");
    EXPECT_EQ(by_text.id, 7);
    EXPECT_EQ(by_text.replacement_encrypted, (Bytes{1, 2, 3}));
}

TEST(TriggerLookup, DuplicateTriggerTextAnswersWithTheNewestRecordEverywhere) {
    TriggerLookup lookup;
    lookup.rebuild({plain("dup", 2, "newer"), plain("dup", 1, "older")});
    ASSERT_NE(lookup.find_match("dup"), nullptr);
    EXPECT_EQ(lookup.find_match("dup")->replacement_plaintext, "newer");
    // The extra "x." makes the trigger a mere suffix of the buffer, so the newest record has to
    // win there as well as on an exact match and in the map.
    EXPECT_EQ(lookup.find_match("x.dup")->replacement_plaintext, "newer");
    EXPECT_EQ(lookup.by_trigger().at("dup").replacement_plaintext, "newer");
}

TEST(TriggerLookup, RebuildReplacesThePreviousContents) {
    TriggerLookup lookup;
    lookup.rebuild({plain("old")});
    lookup.rebuild({plain("new")});
    EXPECT_EQ(lookup.find_match("old"), nullptr);
    EXPECT_NE(lookup.find_match("new"), nullptr);
    EXPECT_EQ(lookup.size(), 1u);
}

// --- The index against the straightforward walk it replaces.

// The walk as first described: an exact probe of the whole buffer, then the triggers longest first
// (stable), taking the first one the buffer ends with that is the whole buffer or follows
// whitespace or ASCII punctuation.
class ReferenceWalk {
public:
    // Needs records with distinct triggers. For a duplicate, the assignment into by_trigger_ keeps
    // the last record given, which in store order is the oldest.
    explicit ReferenceWalk(const std::vector<MappingRecord>& records) {
        for (const auto& r : records) {
            if (r.trigger.empty()) continue;
            by_trigger_[r.trigger] = r;
            by_length_.push_back(r);
        }
        // The sort must be stable so that triggers of equal length keep the order in which the
        // records came in.
        std::stable_sort(by_length_.begin(), by_length_.end(),
                         [](const auto& a, const auto& b) { return a.trigger.size() > b.trigger.size(); });
    }

    std::optional<std::int64_t> find(const std::string& buffer) const {
        if (auto it = by_trigger_.find(buffer); it != by_trigger_.end()) return it->second.id;
        for (const auto& r : by_length_) {
            if (!std::string_view(buffer).ends_with(r.trigger)) continue;
            const std::size_t start = buffer.size() - r.trigger.size();
            if (start == 0) return r.id;
            // The cast matters because std::isspace and std::ispunct are undefined for negative
            // values, which a plain char can hold. They judge a single byte, so this search is a
            // fair reference only for ASCII buffers, and the alphabets below stay within ASCII.
            const unsigned char before = static_cast<unsigned char>(buffer[start - 1]);
            if (std::isspace(before) || std::ispunct(before)) return r.id;
        }
        return std::nullopt;
    }

private:
    std::unordered_map<std::string, MappingRecord> by_trigger_;
    std::vector<MappingRecord> by_length_;
};

// Both length limits are inclusive, as is the range of the distribution, hence the size of the
// alphabet minus one. The alphabet must not be empty, or that subtraction would wrap around.
std::string random_text(std::mt19937& rng, std::string_view alphabet, std::size_t min_len, std::size_t max_len) {
    std::uniform_int_distribution<std::size_t> len(min_len, max_len);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(len(rng), ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

struct PropertyCase {
    const char* name;
    unsigned seed;
    std::size_t trigger_count;
    // A view is enough because the cases pass string literals, which live as long as the program.
    std::string_view trigger_alphabet;
    std::string_view buffer_alphabet;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class TriggerLookupAgainstWalk : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(TriggerLookupAgainstWalk, GivesTheSameRecordAsTheLongestFirstWalk) {
    const PropertyCase& c = GetParam();
    std::mt19937 rng(c.seed);
    for (int round = 0; round < 40; ++round) {
        // Distinct trigger texts, as the store guarantees; an occasional empty one.
        std::vector<std::string> texts;
        std::unordered_map<std::string, bool> seen;
        // Draws again until enough distinct texts exist, so the alphabet must be able to supply
        // them. With the alphabet "a" and lengths 0 to 6 there are just seven texts; the case that
        // uses it asks for six, and asking for eight would never end.
        while (texts.size() < c.trigger_count) {
            std::string t = random_text(rng, c.trigger_alphabet, 0, 6);
            if (seen.emplace(t, true).second) texts.push_back(t);
        }
        const auto records = records_of(texts);
        TriggerLookup lookup;
        lookup.rebuild(records);
        const ReferenceWalk walk(records);

        for (int probe = 0; probe < 300; ++probe) {
            std::string buffer = random_text(rng, c.buffer_alphabet, 0, 14);
            // Often end the buffer in a stored trigger so that matches are common.
            if (probe % 2 == 0 && !texts.empty())
                buffer += texts[std::uniform_int_distribution<std::size_t>(0, texts.size() - 1)(rng)];
            const MappingRecord* got = lookup.find_match(buffer);
            const auto expected = walk.find(buffer);
            // Ids are compared instead of pointers, since the two sides hold separate copies.
            // Every record has an id here, so nullopt can only mean that there was no match. The
            // message gives what is needed to replay the failing buffer.
            ASSERT_EQ(got ? got->id : std::nullopt, expected)
                << "seed " << c.seed << " round " << round << " buffer \"" << buffer << "\"";
        }
    }
}

// Small alphabets make triggers share endings and nest inside each other, so that many candidates
// compete for one buffer. Each buffer alphabet includes boundary characters, without which a
// trigger would match only as the whole buffer.
INSTANTIATE_TEST_SUITE_P(
    RandomSets, TriggerLookupAgainstWalk,
    ::testing::Values(PropertyCase{"few_triggers_tiny_alphabet", 1, 5, "ab.", "ab. -"},
                      PropertyCase{"many_triggers_tiny_alphabet", 2, 60, "ab.-", "ab.- "},
                      PropertyCase{"letters_and_punctuation", 3, 200, "abc,.!", "abc,.! \t"},
                      PropertyCase{"hundreds_of_letter_triggers", 4, 500, "abcd", "abcd."},
                      PropertyCase{"single_letter_alphabet", 5, 6, "a", "a."}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace qv
