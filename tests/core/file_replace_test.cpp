// Whole files: what is read is the file's bytes as they are, and a missing file says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/file_replace.h"

namespace qv {
namespace {

class WholeFileTest : public ::testing::Test {
protected:
    WholeFileTest() {
        std::random_device rd;
        std::uniform_int_distribution<unsigned long long> dist;
        folder_ = std::filesystem::temp_directory_path() / ("qv-whole-file-" + std::to_string(dist(rd)));
        std::filesystem::create_directories(folder_);
    }
    ~WholeFileTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

TEST_F(WholeFileTest, ReadsBackWhatWasWrittenByteForByte) {
    using namespace std::string_literals;
    const std::string bytes = "line one\r\nline two\n\0 after a zero byte \xC3\xA9\r"s;
    for (const std::string& text : {std::string(), bytes}) {
        const auto path = folder_ / "file.json";
        ASSERT_TRUE(write_file_replacing(path, text).ok());
        auto read = read_file_contents(path);
        ASSERT_TRUE(read.ok()) << read.error().full();
        EXPECT_EQ(*read, text);
    }
}

TEST_F(WholeFileTest, AMissingFileCannotBeOpened) {
    auto read = read_file_contents(folder_ / "absent.json");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "cannot open the file");
}

}  // namespace
}  // namespace qv
