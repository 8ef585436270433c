// Debug logging: the masking rules, the standard error and file line formats, the time origin, and
// silence while logging is off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "log/logging.h"
#include "store/user_folders.h"
#include "platform/folders.h"
#include "support/utc_time_zone.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Masking

struct MaskCase {
    const char* what;
    std::string in;
    std::string out;
};

TEST(Masking, EachRuleAndItsEdges) {
    const std::string run30 = "AbCdEfGh0123456789abcdefghij12";  // 30 letters and digits
    const std::string run28 = run30.substr(0, 28);
    const std::string run27 = run30.substr(0, 27);
    const MaskCase cases[] = {
        {"address keeps two characters", "mail john.doe@example.com now", "mail jo***@example.com now"},
        {"one-character local part", "a@example.com", "a***@example.com"},
        {"sub-domains stay", "to: user@mail.example.co.uk", "to: us***@mail.example.co.uk"},
        {"one-letter top-level domain is no address", "x@y.c and z@host", "x@y.c and z@host"},
        {"already masked text keeps every address", "jo***@example.com and jane@example.org",
         "jo***@example.com and jane@example.org"},
        {"user id", "uid: " + run30, "uid: AbCdEfGh..."},
        {"user id, any case, JSON form", "\"UID\":\"" + run30 + "\"", "\"UID\":\"AbCdEfGh...\""},
        {"28 letters and digits", "id " + run28 + " end", "id AbCdEfGh... end"},
        {"27 letters and digits stay", "id " + run27 + " end", "id " + run27 + " end"},
        {"a run joined to an underscore is not a word of its own", "x_" + run30, "x_" + run30},
        {"token value", "token=abcdefghijklmnop_-qr", "token=abcdefgh..."},
        {"token value shorter than 12 stays", "token=abcdefghijk", "token=abcdefghijk"},
        {"refresh_token already cut by the run rule", "refresh_token: " + run30 + run30,
         "refresh_token: AbCdEfGh..."},
        {"bearer-style token with separators", "Authorization token: abc_def-ghi_jkl", "Authorization token: abc_def-..."},
        {"idToken with dots ends with one quote each side",
         R"({"idToken": "eyJhbGciOiJSUzI1NiIs.eyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"})",
         R"({"idToken": "eyJhbGci..."})"},
        {"refreshToken in JSON", R"({"refreshToken":"AMf-vBx.9Q2_zz.kk"})", R"({"refreshToken":"AMf-vBx...."})"},
        {"api key of 20", "api_key=abcdefghij_-ABCDEFGH", "api_key=***"},
        {"api key of 19 stays", "api_key=abcdefghij_-ABCDEFG", "api_key=abcdefghij_-ABCDEFG"},
        {"apikey and api-key forms", "APIKEY: abcdefghijklmnopqrstu, api-key=abcdefghijklmnopqrstu",
         "APIKEY: ***, api-key=***"},
        {"several line message keeps its breaks", "line one\ntoken=abcdefghijklmnop\nline three",
         "line one\ntoken=abcdefgh...\nline three"},
        {"empty", "", ""},
        {"tags pass through", "[STARTUP] [OK] Configuration loaded", "[STARTUP] [OK] Configuration loaded"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_sensitive(c.in), c.out) << c.what;
}

TEST(Masking, FollowsUnicodeRulesAndCutsBetweenCharacters) {
    const std::string run28 = "abcdefghijklmnopqrstuvwxyz12";
    const std::string kelvin = "\xe2\x84\xaa";  // U+212A KELVIN SIGN, folds to "k"
    std::string kelvins12, kelvins8;
    for (int i = 0; i < 12; ++i) kelvins12 += kelvin;
    for (int i = 0; i < 8; ++i) kelvins8 += kelvin;
    const MaskCase cases[] = {
        {"a letter before the run is no word boundary", "\xc3\xa9" + run28, "\xc3\xa9" + run28},
        {"a CJK letter after the run is no word boundary", run28 + "\xe4\xb8\xad", run28 + "\xe4\xb8\xad"},
        {"punctuation is a boundary", "\xe2\x80\x94" + run28 + "\xe2\x80\x94", "\xe2\x80\x94" "abcdefgh...\xe2\x80\x94"},
        {"no-break space separates a uid", "uid:\xc2\xa0" + run28 + "ab", "uid:\xc2\xa0" "abcdefgh..."},
        {"ideographic space separates a token", "token\xe3\x80\x80" "abcdefghijklmn", "token\xe3\x80\x80" "abcdefgh..."},
        {"KELVIN SIGN matches k in a key", "to" + kelvin + "en=abcdefghijklmn", "to" + kelvin + "en=abcdefgh..."},
        {"KELVIN SIGN is one character of a value", "token=" + kelvins12, "token=" + kelvins8 + "..."},
        {"refresh token cut after its eighth character",
         "{\"refreshToken\": \"1234567\xc3\xa9\xe2\x82\xac" "abcdef\"}", "{\"refreshToken\": \"1234567\xc3\xa9...\"}"},
        {"bytes that are not UTF-8 pass through", "\xff\xfe token=abcdefghijklmnop", "\xff\xfe token=abcdefgh..."},
        {"a cut UTF-8 sequence ends a value", "token=abcdefghijklmnop\xe2\x82", "token=abcdefgh...\xe2\x82"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_sensitive(c.in), c.out) << c.what;
}

TEST(Masking, AVeryLongMessageIsMaskedWithoutFailing) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "token=abcdefghijklmnopqrstuvwxyz0123 user@example.com ";
    big += std::string(200000, 'a');
    std::string masked = mask_sensitive(big);
    EXPECT_EQ(masked.find("ijklmnop"), std::string::npos);
    EXPECT_EQ(masked.substr(masked.size() - 11), "aaaaaaaa...");
}

// The same rules written as std::regex patterns. On ASCII text std::regex's \s and \b agree with the
// Unicode ones, so the two must give identical results.
std::string regex_replace_each(const std::string& in, const std::regex& re,
                               const std::function<std::string(const std::smatch&)>& f) {
    std::string out;
    auto last = in.cbegin();
    for (std::sregex_iterator it(in.begin(), in.end(), re), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        out += f(*it);
        last = (*it)[0].second;
    }
    out.append(last, in.cend());
    return out;
}

std::string regex_mask(std::string t) {
    using std::regex;
    static const regex email(R"(([a-zA-Z0-9._%+-]{1,2})[a-zA-Z0-9._%+-]*@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,}))");
    static const regex uid(R"((uid["\s:=]+)([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,}))", regex::ECMAScript | regex::icase);
    static const regex run(R"(\b([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,})\b)");
    static const regex token(R"((token["\s:=]+)([a-zA-Z0-9_-]{12,}))", regex::ECMAScript | regex::icase);
    static const regex refresh(R"re(("refreshToken"\s*:\s*")([^"]{12,})")re", regex::ECMAScript | regex::icase);
    static const regex id(R"re(("idToken"\s*:\s*")([^"]{12,})")re", regex::ECMAScript | regex::icase);
    static const regex api(R"((api[_-]?key["\s:=]+)([a-zA-Z0-9_-]{20,}))", regex::ECMAScript | regex::icase);
    if (t.find("***@") == std::string::npos)
        t = regex_replace_each(t, email, [](const std::smatch& m) { return m.str(1) + "***@" + m.str(2); });
    t = regex_replace_each(t, uid, [](const std::smatch& m) { return m.str(1) + m.str(2) + "..."; });
    t = regex_replace_each(t, run, [](const std::smatch& m) { return m.str(1) + "..."; });
    t = regex_replace_each(t, token, [](const std::smatch& m) { return m.str(1) + m.str(2).substr(0, 8) + "..."; });
    for (const regex* re : {&refresh, &id})
        t = regex_replace_each(t, *re, [](const std::smatch& m) { return m.str(1) + m.str(2).substr(0, 8) + "...\""; });
    t = regex_replace_each(t, api, [](const std::smatch& m) { return m.str(1) + "***"; });
    return t;
}

TEST(Masking, AgreesWithTheRegularExpressionsOnAsciiText) {
    const std::vector<std::string> pieces = {
        "uid", "UID", "token", "Token", "\"refreshToken\"", "\"idToken\"", "api_key", "apikey", "API-KEY", "\"", ":",
        "=", " ", "\t", "\n", "@", ".", "com", "a", "Z9", "_", "-", "%", "+", "0123456789", "abcdefghij",
        "KLMNOPQRST", "***@", "x.y", "@ex.org", "\": \"", "refresh_token", "id"};
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), len(1, 28);
    int differing = 0, masked = 0;
    for (int i = 0; i < 4000 && differing < 5; ++i) {
        std::string s;
        for (std::size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
        std::string want = regex_mask(s), got = mask_sensitive(s);
        if (want != s) ++masked;
        if (want != got) {
            ++differing;
            ADD_FAILURE() << "input:  " << s << "\nregex:  " << want << "\nmasked: " << got;
        }
    }
    EXPECT_GT(masked, 400);  // the inputs do exercise the rules
}

// ---------------------------------------------------------------------------------------------
// Writing

class LogTest : public ::testing::Test {
protected:
    LogTest()
        : root_(fs::temp_directory_path() / ("qv-log-" + std::to_string(std::random_device{}()))),
          folders_(root_),
          folders_scope_(folders_),
          clock_(1'700'000'000),
          clock_scope_(clock_),
          start_scope_(clock_.steady_now()),
          console_scope_(console) {
        fs::create_directories(config_dir());
        set_debug_log_folder(known_config_dir);
        set_debug_logging_enabled(true);
    }
    ~LogTest() override {
        set_debug_logging_enabled(false);
        set_debug_log_folder({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path config_dir() const { return root_ / "roaming" / "Ruxo" / "Quorvellane" / "config"; }
    fs::path log_file() const { return config_dir() / "debug.log"; }
    std::string log_text() const {
        std::ifstream in(log_file(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testing::ScopedUtcTimeZone utc_;
    fs::path root_;
    platform::RootedFolders folders_;
    platform::ScopedFolders folders_scope_;
    FakeClock clock_;
    ScopedClock clock_scope_;
    ScopedProcessStartForTesting start_scope_;
    CapturingConsole console;
    ScopedConsole console_scope_;
};

TEST_F(LogTest, AMessageGoesToStandardErrorAndAsOneLineToTheFile) {
    clock_.advance(12'500ms);
    debug_log("[STARTUP] hello");
    EXPECT_EQ(console.err_text(), "[+12.500s] [STARTUP] hello\n");
    EXPECT_EQ(console.out_text(), "");
    EXPECT_EQ(log_text(), "[2023-11-14 22:13:32.500] [+12.500s] [STARTUP] hello\n");
}

TEST_F(LogTest, LinesAreAppendedAndMultiLineMessagesKeptAsTheyAre) {
    debug_log("first");
    clock_.advance(1ms);
    debug_log("second\nthird");
    EXPECT_EQ(log_text(),
              "[2023-11-14 22:13:20.000] [+0.000s] first\n"
              "[2023-11-14 22:13:20.001] [+0.001s] second\nthird\n");
}

TEST_F(LogTest, BothCopiesAreMasked) {
    debug_log("[SIGN_OUT] signing out john.doe@example.com with api_key=abcdefghijklmnopqrstuvwxyz");
    const std::string masked = "[SIGN_OUT] signing out jo***@example.com with api_key=***";
    EXPECT_EQ(console.err_text(), "[+0.000s] " + masked + "\n");
    EXPECT_EQ(log_text(), "[2023-11-14 22:13:20.000] [+0.000s] " + masked + "\n");
}

TEST_F(LogTest, NothingIsWrittenWhileLoggingIsOff) {
    set_debug_logging_enabled(false);
    debug_log("[STARTUP] hello");
    EXPECT_EQ(console.err_text(), "");
    EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(LogTest, AMissingConfigurationFolderDropsOnlyTheFileLine) {
    fs::remove_all(config_dir());
    debug_log("still here");
    EXPECT_EQ(console.err_text(), "[+0.000s] still here\n");
    EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(LogTest, UnknownPerUserFoldersDropOnlyTheFileLine) {
    platform::RootedFolders none(root_, /*available=*/false);
    platform::ScopedFolders scope(none);
    debug_log("still here");
    EXPECT_EQ(console.err_text(), "[+0.000s] still here\n");
    EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(LogTest, ThreadsLogWithoutLosingLines) {
    constexpr int kThreads = 8, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) debug_log("[T" + std::to_string(t) + "] message " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    std::istringstream lines(log_text());
    const std::regex shape(R"(\[2023-11-14 22:13:20\.000\] \[\+0\.000s\] \[T[0-7]\] message [0-9]+)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(count, kThreads * kEach);
}

// ---------------------------------------------------------------------------------------------
// Time origin and local time

TEST_F(LogTest, UptimeCountsFromTheTimeOrigin) {
    clock_.advance(3600s);
    EXPECT_DOUBLE_EQ(seconds_since_start(), 3600.0);
    EXPECT_EQ(log_elapsed_prefix(), "[+3600.000s]");
    clock_.advance(1234ms);
    EXPECT_NEAR(seconds_since_start(), 3601.234, 1e-9);
    EXPECT_EQ(log_elapsed_prefix(), "[+3601.234s]");
}

TEST(TimeOrigin, IsFixedBeforeTheProgramRunsAndNeverMoves) {
    auto first = process_start();
    EXPECT_LE(first, std::chrono::steady_clock::now());
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(process_start(), first);
    EXPECT_GT(seconds_since_start(), 0.0);
}

TEST(LocalTime, FormatsFileStampsAndTruncatedMilliseconds) {
    testing::ScopedUtcTimeZone utc;
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) + 999'999us;
    EXPECT_EQ(format_local_time(t, "%Y%m%d_%H%M%S"), "20231114_221320");
    EXPECT_EQ(format_local_time(t, "%Y-%m-%d %H:%M:%S", true), "2023-11-14 22:13:20.999");
}

}  // namespace
}  // namespace qv
