/*
 * Checks how send_replacement erases a typed trigger and types the stored text in its place, and
 * how send_popup_replacement also clears the typed buffer. A fixture swaps the clock, the console
 * and the keyboard input for fakes, so tests can read the exact key events, their times and the
 * warnings without touching the real system. Events go out in batches: one for each Backspace,
 * then the replacement packed into as few as fit. Several tests make the fake refuse a batch to
 * show where typing stops and what is reported.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "core/clock.h"
#include "core/console.h"
#include "fakes/recording_input.h"
#include "engine/hook_state.h"
#include "engine/typing.h"

namespace qv {
namespace {

using platform::KeyEvent;
using testing::RecordingInput;

// Each fake is declared before the scoped object that installs it. Members are destroyed in
// reverse order, so the scoped object goes first and never refers to a fake that is already gone.
class TypingTest : public ::testing::Test {
protected:
    void type(std::string_view trigger, std::string replacement, bool is_sensitive = false) {
        send_replacement(trigger, SecretString(std::move(replacement)), is_sensitive);
    }

    FakeClock fake_clock;
    ScopedClock scoped_clock{fake_clock};
    CapturingConsole console;
    ScopedConsole scoped_console{console};
    RecordingInput input;
    platform::ScopedInput scoped_input{input};
};

TEST_F(TypingTest, ErasesTheTriggerThenTypesTheReplacement) {
    type("omw", "On my way!");
    EXPECT_EQ(input.typed_text(), "\b\b\bOn my way!");
    EXPECT_EQ(console.err_text(), "");
}

TEST_F(TypingTest, EachBackspaceIsOneBatchAndAShortReplacementOneMore) {
    type("ab", "xy");
    const auto batches = input.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0], RecordingInput::backspace_batch());
    EXPECT_EQ(batches[1], RecordingInput::backspace_batch());
    // Each character is a key-down followed by its key-up, so "xy" makes four events in a single
    // batch.
    EXPECT_EQ(batches[2], (std::vector<KeyEvent>{KeyEvent::unicode_down('x'), KeyEvent::unicode_up('x'),
                                                 KeyEvent::unicode_down('y'), KeyEvent::unicode_up('y')}));
}

TEST_F(TypingTest, LineBreaksAndSurrogatePairsShareTheBatchInTheirOrder) {
    type("x", "a\nb\xF0\x9F\x98\x80" "c");
    const auto batches = input.batches();
    ASSERT_EQ(batches.size(), 2u);
    std::vector<KeyEvent> want{KeyEvent::unicode_down('a'), KeyEvent::unicode_up('a')};
    for (const auto& e : RecordingInput::shift_enter_batch()) want.push_back(e);
    // The emoji is sent as two UTF-16 units, each with its own down and up, in the same batch as
    // the letters and the line break around it.
    for (std::uint16_t unit : {std::uint16_t('b'), std::uint16_t(0xD83D), std::uint16_t(0xDE00), std::uint16_t('c')}) {
        want.push_back(KeyEvent::unicode_down(unit));
        want.push_back(KeyEvent::unicode_up(unit));
    }
    EXPECT_EQ(batches[1], want);
}

TEST_F(TypingTest, WaitsFiftyMillisecondsBeforeErasingAndTwentyMoreBeforeTyping) {
    const auto start = fake_clock.steady_now();
    type("ab", "x");
    const auto times = input.times();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0] - start, std::chrono::milliseconds(50));
    // Both Backspaces carry the same time: the 50 ms wait comes once before the first, not between
    // them. The further 20 ms fall between erasing and typing, which puts the text at 70.
    EXPECT_EQ(times[1] - start, std::chrono::milliseconds(50));
    EXPECT_EQ(times[2] - start, std::chrono::milliseconds(70));
}

TEST_F(TypingTest, EmptyTriggerTypesNothingAndWarns) {
    type("", "On my way!");
    EXPECT_TRUE(input.batches().empty());
    EXPECT_EQ(console.err_text(), "Warning: Attempted replacement with empty trigger\n");
}

TEST_F(TypingTest, ReplacementOfTenThousandBytesIsTypedWholeInFullBatches) {
    type("x", std::string(10'000, 'a'));
    EXPECT_EQ(input.typed_text(), "\b" + std::string(10'000, 'a'));
    const auto batches = input.batches();
    const std::size_t full = 10'000 / kCharactersPerInputBatch;
    // One Backspace, the full batches and one shorter batch for the rest. This count holds only
    // while kCharactersPerInputBatch does not divide 10,000 evenly; if it did, there would be no
    // rest and one batch fewer.
    ASSERT_EQ(batches.size(), 1u + full + 1u);
    EXPECT_EQ(batches[1].size(), 2 * kCharactersPerInputBatch);
    EXPECT_EQ(batches.back().size(), 2 * (10'000 - full * kCharactersPerInputBatch));
    EXPECT_EQ(console.err_text(), "");
}

TEST_F(TypingTest, ReplacementOverTenThousandBytesIsRefusedWithItsLength) {
    // The limit is inclusive: 10,000 bytes are still typed, and one more is refused before the
    // first Backspace, so the trigger stays on screen.
    type("x", std::string(10'001, 'a'));
    EXPECT_TRUE(input.batches().empty());
    EXPECT_EQ(console.err_text(), "Warning: Replacement text too long: 10001 chars\n");
}

TEST_F(TypingTest, TriggerOfAThousandCharactersIsErasedWithAThousandBackspaces) {
    type(std::string(1'000, 'a'), "x");
    EXPECT_EQ(input.backspace_batches(), 1'000u);
    EXPECT_EQ(input.typed_text().back(), 'x');
}

TEST_F(TypingTest, TriggerOverAThousandCharactersErasesAndTypesNothing) {
    // A trigger of 1,001 characters is refused as a whole. Erasing just the first thousand would
    // leave part of it in front of the replacement.
    type(std::string(1'001, 'a'), "x");
    EXPECT_TRUE(input.batches().empty());
    EXPECT_EQ(console.err_text(), "Error sending backspaces: Too many backspaces requested: 1001\n");
}

// One Backspace removes one character on screen, so counting the five bytes would also delete the
// character before the trigger.
TEST_F(TypingTest, BackspacesCountCharactersNotBytes) {
    type("caf\xC3\xA9", "x");  // "café": five bytes, four characters
    EXPECT_EQ(input.backspace_batches(), 4u);
}

struct LineBreakCase {
    const char* name;
    std::string replacement;
    std::string expected;  // as typed_text() shows it, after the single Backspace
};

void PrintTo(const LineBreakCase& c, std::ostream* os) { *os << c.name; }

// Joins the fakes of TypingTest with a parameter; WithParamInterface is used because TypingTest
// already derives from ::testing::Test.
class TypingLineBreaks : public TypingTest, public ::testing::WithParamInterface<LineBreakCase> {};

TEST_P(TypingLineBreaks, AreTypedAsShiftEnter) {
    type("x", GetParam().replacement);
    EXPECT_EQ(input.typed_text(), "\b" + GetParam().expected);
}

// CR LF and LF CR each count as one break, while two equal characters count as two. "\r\n\r\n" is
// therefore read as two pairs and gives two breaks, not four.
INSTANTIATE_TEST_SUITE_P(Cases, TypingLineBreaks,
                         ::testing::Values(LineBreakCase{"cr_lf", "a\r\nb", "a\nb"},
                                           LineBreakCase{"lf_cr", "a\n\rb", "a\nb"},
                                           LineBreakCase{"lone_cr", "a\rb", "a\nb"},
                                           LineBreakCase{"lone_lf", "a\nb", "a\nb"},
                                           LineBreakCase{"two_lf", "a\n\nb", "a\n\nb"},
                                           LineBreakCase{"cr_lf_twice", "a\r\n\r\nb", "a\n\nb"},
                                           LineBreakCase{"trailing_lf", "a\n", "a\n"}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TypingTest, LineBreakIsShiftDownEnterDownEnterUpShiftUpInOneBatch) {
    type("x", "\n");
    const auto batches = input.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], RecordingInput::shift_enter_batch());
}

TEST_F(TypingTest, CharacterOutsideTheBasicPlaneIsOneBatchWithItsSurrogatePair) {
    type("x", "\xF0\x9F\x98\x80");  // U+1F600
    const auto batches = input.batches();
    ASSERT_EQ(batches.size(), 2u);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D, and
    // its lower ten, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(batches[1], (std::vector<KeyEvent>{KeyEvent::unicode_down(0xD83D), KeyEvent::unicode_up(0xD83D),
                                                 KeyEvent::unicode_down(0xDE00), KeyEvent::unicode_up(0xDE00)}));
    EXPECT_EQ(input.typed_text(), "\b\xF0\x9F\x98\x80");
}

TEST_F(TypingTest, RichTextIsConvertedBeforeTyping) {
    // The leading line break shows that rich text is still recognised when blank characters come
    // before its opening brace.
    type("x", "\r\n{\\rtf1{\\fonttbl{\\f0 Arial;}}Hello\\par World\\tab!}");
    EXPECT_EQ(input.typed_text(), "\bHello\nWorld\t!");
}

// The text contains \rtf1, but not right after an opening brace at its start, so it must not go
// through the RTF conversion, which would drop the backslashes and braces.
TEST_F(TypingTest, TextWithBackslashesAndBracesButNoSignatureIsTypedAsStored) {
    type("x", "C:\\path {x} \\rtf1");
    EXPECT_EQ(input.typed_text(), "\bC:\\path {x} \\rtf1");
}

TEST_F(TypingTest, RefusedBackspaceStopsBeforeTyping) {
    // Batches are counted from 1. The first Backspace goes through and the second is refused, so
    // only one of three characters is erased and no replacement follows.
    input.refuse_from_batch = 2;
    type("abc", "text");
    EXPECT_EQ(input.typed_text(), "\b");
    EXPECT_EQ(console.err_text(), "Error sending backspaces: Failed to send backspace input\n");
}

TEST_F(TypingTest, BatchTakenInPartStopsTypingAndNamesTheFirstCharacterNotTaken) {
    input.refuse_from_batch = 2;  // one Backspace, then the system takes only "a" of "abc"
    // Two events are the down and up of "a", so "b" is the first character not typed and the one
    // the message names.
    input.events_taken_when_refused = 2;
    type("x", "abc");
    EXPECT_EQ(input.typed_text(), "\ba");
    EXPECT_EQ(console.err_text(), "Error sending replacement text: Failed to send character input: 'b'\n");
}

TEST_F(TypingTest, RefusedLaterBatchKeepsWhatWasTypedAndNamesItsFirstCharacter) {
    input.refuse_from_batch = 3;  // one Backspace, a full batch of "a", then "bc" is refused
    type("x", std::string(kCharactersPerInputBatch, 'a') + "bc");
    EXPECT_EQ(input.typed_text(), "\b" + std::string(kCharactersPerInputBatch, 'a'));
    EXPECT_EQ(console.err_text(), "Error sending replacement text: Failed to send character input: 'b'\n");
}

// The error text would otherwise put a character of the secret on the console, so the message
// shows '*' in its place.
TEST_F(TypingTest, RefusedCharacterOfASecretIsNotNamed) {
    input.refuse_from_batch = 2;
    input.events_taken_when_refused = 2;
    type("x", "abc", /*is_sensitive=*/true);
    EXPECT_EQ(console.err_text(), "Error sending replacement text: Failed to send character input: '*'\n");
}

TEST_F(TypingTest, RefusedLineBreakStopsTyping) {
    input.refuse_from_batch = 2;
    // The two events taken are again those of "a", so the refusal falls on the Shift+Enter, which
    // has its own message instead of a character name.
    input.events_taken_when_refused = 2;
    type("x", "a\nb");
    EXPECT_EQ(input.typed_text(), "\ba");
    EXPECT_EQ(console.err_text(),
              "Error sending replacement text: Failed to send line break: Failed to send Shift+Enter for line break\n");
}

TEST_F(TypingTest, SendShiftEnterReportsARefusedBatch) {
    input.refuse_from_batch = 1;
    auto sent = send_shift_enter();
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(), "Failed to send Shift+Enter for line break");
}

TEST_F(TypingTest, PopupReplacementTypesAndThenClearsTheTypedBuffer) {
    auto handle = init_hook_state(nullptr);
    // send_popup_replacement is given no handle, so the state has to be installed for it to find
    // the typed buffer.
    ScopedHookStateForTesting installed(handle);
    {
        // The inner scope releases the state before the call below, which has to reach the same
        // state to clear the buffer.
        auto state = lock_hook_state(handle);
        ASSERT_TRUE(state.ok());
        for (char c : std::string("omw")) (*state)->typed_buffer.append(c);
    }
    send_popup_replacement("omw", SecretString(std::string("On my way!")), false);
    EXPECT_EQ(input.typed_text(), "\b\b\bOn my way!");
    auto state = lock_hook_state(handle);
    ASSERT_TRUE(state.ok());
    EXPECT_TRUE((*state)->typed_buffer.empty());
}

TEST_F(TypingTest, PopupReplacementClearsTheTypedBufferEvenWhenTypingFails) {
    auto handle = init_hook_state(nullptr);
    ScopedHookStateForTesting installed(handle);
    {
        auto state = lock_hook_state(handle);
        ASSERT_TRUE(state.ok());
        (*state)->typed_buffer.append('x');
    }
    // Even the first Backspace is refused, so nothing is typed. The buffer must be cleared all the
    // same, or the old trigger text would still be there for the next key.
    input.refuse_from_batch = 1;
    send_popup_replacement("x", SecretString(std::string("text")), false);
    auto state = lock_hook_state(handle);
    ASSERT_TRUE(state.ok());
    EXPECT_TRUE((*state)->typed_buffer.empty());
}

}  // namespace
}  // namespace qv
