/*
 * Covers reading the links that come back from the sign-in page, building the address that leads
 * there, and the files that hand a link or an error to the running instance. A link can be read in
 * two ways, as tokens or as an error, and both readings check scheme and host. The file tests need
 * a temporary store, since the handover paths are used without arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/deep_link.h"
#include "account/url_form.h"
#include "core/console.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

TEST(AuthTokenLink, ParsesTokensAndRejectsOtherLinksInOrder) {
    CapturingConsole out;
    ScopedConsole sc(out);
    struct Case {
        const char* link;
        const char* error;   // null: success
        const char* token;
        const char* refresh;
    };
    // The scheme is matched without regard to case, the host exactly, and a path is ignored.
    // Decoding follows form rules: "a+b" gives "a b" and "a%2Bb" gives "a+b". The first of two
    // equal names wins. The byte FF is not valid UTF-8 and becomes the replacement character, EF
    // BF BD. The https row has a good host and token, so its error can only come from the scheme.
    const Case cases[] = {
        {"qvell://auth?token=abc&refresh_token=def", nullptr, "abc", "def"},
        {"QVELL://auth/ignored/path?token=a+b", nullptr, "a b", ""},
        {"qvell://auth?token=a%2Bb&token=second", nullptr, "a+b", ""},
        {"qvell://auth?token=%FF", nullptr, "\xEF\xBF\xBD", ""},
        {"qvell://auth", "Missing 'token' parameter in auth URL", nullptr, nullptr},
        {"https://auth?token=x", "Invalid URL scheme: expected qvell://", nullptr, nullptr},
        {"qvell://AUTH?token=x", "Invalid URL host: expected 'auth'", nullptr, nullptr},
        {"qvell://evil.example?token=x", "Invalid URL host: expected 'auth'", nullptr, nullptr},
        {"not a url", "Failed to parse auth URL", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_auth_token_link(c.link);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.link;
            EXPECT_EQ(r.error().message(), c.error) << c.link;
        } else {
            ASSERT_TRUE(r.ok()) << c.link << ": " << r.error().full();
            EXPECT_EQ(r->token.str(), c.token);
            EXPECT_EQ(r->refresh_token.str(), c.refresh);
        }
    }
}

TEST(AuthTokenLink, PrintsTheQueryWithTokenLengthsOnly) {
    CapturingConsole out;
    ScopedConsole sc(out);
    ASSERT_TRUE(parse_auth_token_link("qvell://auth?token=SECRETIDTOKEN&refresh_token=SECRETREFRESH&state=s1").ok());
    const std::string err = out.err_text();
    // Both token values start with SECRET, so a single search covers them.
    EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
    // SECRETIDTOKEN has 13 characters; only that count may appear, while the harmless state value
    // is printed in full.
    EXPECT_NE(err.find("token: (13 chars)"), std::string::npos) << err;
    EXPECT_NE(err.find("state: s1"), std::string::npos) << err;
}

TEST(AuthErrorLink, AnErrorCodeMakesAnErrorLinkWhateverElseItHolds) {
    auto e = parse_auth_error_link("qvell://auth?token=t&error_code=EMAIL_NOT_VERIFIED");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_code, "EMAIL_NOT_VERIFIED");
    // The text used when the link brings no error_message.
    EXPECT_EQ(e->error_message, "Authentication failed");
    auto m = parse_auth_error_link("qvell://auth?error_code=X&error_message=Access+denied");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->error_message, "Access denied");
    // No error code, wrong scheme, wrong host, unreadable text: each gives an empty result, not an
    // error.
    for (const char* none : {"qvell://auth?token=t", "https://auth?error_code=X", "qvell://other?error_code=X", "%%%"})
        EXPECT_FALSE(parse_auth_error_link(none)) << none;
}

TEST(SignInUrl, HasExactlyTheFourPairsFormEncoded) {
    EXPECT_EQ(build_sign_in_url("https://site.test", "ab cd/ef", "1.0.75"),
              "https://site.test/auth?app=Quorvellane&hardware_id=ab+cd%2Fef&version=1.0.75&redirect_uri=qvell%3A%2F%2Fauth");
    // Form encoding keeps "*", "-", "." and "_" but escapes "~", unlike the usual escaping of URL
    // parts.
    EXPECT_EQ(form_urlencode("a*-._~"), "a*-._%7E");
}

TEST(HandoffFiles, AreWrittenForTheUserOnlyAndDeletedWhenRead) {
    testing::TempStore store;
    std::filesystem::create_directories(store.root() / "tmp");
    write_auth_error_file("Access denied");
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=x").ok());
    for (const auto& f : {auth_error_handoff_path(), deep_link_handoff_path()}) {
        auto perms = std::filesystem::status(f).permissions();
#ifndef _WIN32
        // No permission bit at all may be left for group or others. The test is limited to POSIX
        // systems, where these bits reflect real access rights.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << f;
#else
        (void)perms;
#endif
    }
    EXPECT_EQ(take_handoff_file(auth_error_handoff_path()), "Access denied");
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));
    // The first read deleted the file, so a second one finds nothing.
    EXPECT_FALSE(take_handoff_file(auth_error_handoff_path()));
    // The error file is already gone by now; clearing must cope with that and still remove the
    // link file, which nobody has read.
    clear_auth_handoff_files();
    EXPECT_FALSE(std::filesystem::exists(deep_link_handoff_path()));
}

}  // namespace
}  // namespace qv
