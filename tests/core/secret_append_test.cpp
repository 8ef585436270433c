// A growing secret buffer wipes the block it leaves behind.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/secret.h"

namespace qv {
namespace {

// Records, for every block given back, whether any byte was still non-zero.
std::vector<bool>* g_freed_dirty = nullptr;

template <typename T>
struct CheckingAllocator {
    using value_type = T;
    CheckingAllocator() = default;
    template <typename U>
    CheckingAllocator(const CheckingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        bool dirty = false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n * sizeof(T); ++i) dirty = dirty || bytes[i] != 0;
        if (g_freed_dirty) g_freed_dirty->push_back(dirty);
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const CheckingAllocator&) const { return true; }
};

using CheckedString = std::basic_string<char, std::char_traits<char>, CheckingAllocator<char>>;

TEST(AppendWiping, EveryOutgrownBlockIsWipedAndTheTextIsKept) {
    std::vector<bool> freed;
    g_freed_dirty = &freed;
    {
        CheckedString s;
        s.reserve(40);
        std::string expected;
        for (int i = 0; i < 200; ++i) {
            const std::string piece = "secret-" + std::to_string(i);
            append_wiping(s, piece);
            expected += piece;
        }
        g_freed_dirty = nullptr;  // the live block is not checked
        EXPECT_EQ(std::string(s.data(), s.size()), expected);
        EXPECT_GE(freed.size(), 3u);  // it did regrow several times
        for (bool dirty : freed) EXPECT_FALSE(dirty);
    }
}

TEST(AppendWiping, AppendWithinCapacityKeepsTheBlock) {
    std::string s;
    s.reserve(64);
    const char* block = s.data();
    append_wiping(s, "abc");
    append_wiping(s, std::string(61, 'x'));
    EXPECT_EQ(s.data(), block);
    EXPECT_EQ(s.size(), 64u);
}

}  // namespace
}  // namespace qv
