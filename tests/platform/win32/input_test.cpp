#include <gtest/gtest.h>

#include <array>

#include "platform/input.h"

namespace qv::platform {
namespace {

TEST(Win32Input, SendsABatchOfUnicodeEventsAsOneCall) {
    // A character's down and up, as the typing of a replacement sends it; nothing has the focus in
    // the test environment, so no application receives it.
    const std::array<KeyEvent, 2> batch{KeyEvent::unicode_down(0x00E9), KeyEvent::unicode_up(0x00E9)};
    EXPECT_EQ(input().send_input(batch), 2u);
}

TEST(Win32Input, AKeyNobodyPressedIsUp) { EXPECT_FALSE(input().is_key_down(vk::kRightWin)); }

}  // namespace
}  // namespace qv::platform
