#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/user_info.h"
#include "core/clock.h"

namespace qv {
namespace {

using nlohmann::json;

TEST(ParseExpiresAt, ReadsRfc3339AndTheLooseUtcForm) {
    const std::pair<const char*, std::int64_t> good[] = {
        {"2025-01-15T10:30:00Z", 1736937000},
        {"2025-01-15T10:30:00.500+01:00", 1736933400},
        {"2025-01-15 10:30:00Z", 1736937000},
        {"2025-01-15t10:30:00z", 1736937000},
        {"2025-01-15T10:30:00-00:30", 1736938800},
        {"2025-1-5T1:2:3Z", 1736038923},
        {"2025-1-5T1:2:3.25Z", 1736038923},
    };
    for (const auto& [text, want] : good) {
        auto r = parse_expires_at(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(*r, want) << text;
    }
    for (const char* bad : {"yesterday", "", "2025-01-15T10:30:00", "2025-13-01T00:00:00Z", "2025-02-30T00:00:00Z",
                            "2025-01-15T10:30:00Zjunk"}) {
        auto r = parse_expires_at(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "Failed to parse expires_at timestamp");
    }
}

TEST(FirebaseUserInfo, ReadsObjectsAndArraysAndNamesTheFaultyField) {
    auto a = deserialize_firebase_user_info(json::parse(R"({"uid":"u","email":null,"expires_at":"x","extra":1})"));
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(a->email.has_value());
    EXPECT_FALSE(a->email_verified);
    EXPECT_EQ(email_or_placeholder(*a), "(no email)");
    EXPECT_EQ(user_info_email(*a), "");

    auto b = deserialize_firebase_user_info(json::parse(R"(["u","e@x.y",true,"t","r"])"));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b->email, "e@x.y");
    EXPECT_TRUE(b->email_verified);
    EXPECT_EQ(*b->request_id, "r");

    const std::pair<const char*, const char*> bad[] = {
        {R"({"email":"e","expires_at":"t"})", "uid"},
        {R"({"uid":"u"})", "expires_at"},
        {R"({"uid":"u","expires_at":"t","email_verified":"yes"})", "email_verified"},
        {R"({"uid":5,"expires_at":"t"})", "uid"},
    };
    for (const auto& [text, field] : bad) {
        auto r = deserialize_firebase_user_info(json::parse(text));
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().message().find(field), std::string::npos) << r.error().message();
    }
}

TEST(AuthTokenFromUserInfo, BuildsANewSessionNowWithoutStamps) {
    FakeClock c(1'700'000'000);
    ScopedClock sc(c);
    FirebaseUserInfo info{"u1", std::nullopt, true, "2025-01-15T10:30:00Z", std::nullopt};
    auto t = auth_token_from_user_info(SecretString(std::string("id")), info, "hw");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->email, "");
    EXPECT_EQ(t->uid, "u1");
    EXPECT_EQ(t->expires_at, 1736937000);
    EXPECT_TRUE(t->refresh_token.empty());
    EXPECT_FALSE(t->last_validation_at || t->last_refresh_at);
    EXPECT_EQ(t->created_at, 1'700'000'000);

    auto w = auth_token_from_user_info_with_refresh(SecretString(std::string("id")), SecretString(std::string("rt")), info, "hw");
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->refresh_token.str(), "rt");

    info.expires_at = "soon";
    auto bad = auth_token_from_user_info(SecretString(std::string("id")), info, "hw");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Failed to parse expires_at timestamp");
}

}  // namespace
}  // namespace qv
