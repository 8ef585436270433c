/*
 * Turns a validation reply into the sign-in record that gets stored. The JSON is first read into a
 * FirebaseUserInfo, which keeps the expiry as text; build then converts that text and combines the
 * record with the tokens, the hardware id and the current time. The expiry goes through a strict
 * reader and, if that refuses, a looser one; both walk the text with Cursor and share to_unix for
 * range checks and arithmetic. Errors come back as results, and no partly filled record is
 * returned.
 */
#include "account/user_info.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/civil_date.h"

namespace qv {

namespace {

using nlohmann::json;

// The month must be 1 to 12, as it indexes the table; to_unix checks that first. February has 29
// days in 2024 and 2000 but 28 in 1900.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// Reads a text from left to right without copying it, so the text must outlive the cursor. Nothing
// consumed is given back: after a failed digits() the readers give up the whole attempt.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    // Leaves the position alone on a mismatch, which lets callers chain alternatives with "||".
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Exactly `min..max` decimal digits.
    std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
        std::size_t n = 0;
        std::int64_t v = 0;
        // Stops at max even if more digits follow; the caller's next take() then fails on the
        // extra one, so a five-digit year is refused by digits(4, 4). The callers' largest max, 9,
        // keeps the value far from overflow.
        while (n < max && !done() && std::isdigit(static_cast<unsigned char>(peek()))) {
            v = v * 10 + (s_[i_] - '0');
            ++i_;
            ++n;
        }
        if (n < min) return std::nullopt;
        return v;
    }
    // Also accepts a point with no digits behind it. The strict reader rules that out beforehand
    // with fraction_digits_follow_point; the loose one lets it pass.
    void skip_fraction() {
        if (take('.')) {
            while (!done() && std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
        }
    }
    bool fraction_digits_follow_point() const {
        return i_ + 1 < s_.size() && s_[i_] == '.' && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]));
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

std::optional<std::int64_t> to_unix(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h, std::int64_t mi,
                                    std::int64_t s) {
    // The order counts: the month is proven valid before days_in_month uses it as an index.
    if (mo < 1 || mo > 12 || d < 1 || d > static_cast<std::int64_t>(days_in_month(y, static_cast<unsigned>(mo))))
        return std::nullopt;
    // Second 60 is allowed for leap seconds and comes out as the first second of the next minute.
    // Lower bounds need no test, because digits() cannot give a negative number.
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    // 1970-01-02 at 00:01:05 gives 1 * 86400 + 0 + 60 + 5 = 86465.
    return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

// The strict form: fixed field widths and a required zone. Any mismatch returns none, which sends
// parse_expires_at on to the loose reader.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    auto y = c.digits(4, 4);
    if (!y || !c.take('-')) return std::nullopt;
    auto mo = c.digits(2, 2);
    if (!mo || !c.take('-')) return std::nullopt;
    auto d = c.digits(2, 2);
    if (!d) return std::nullopt;
    if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
    auto h = c.digits(2, 2);
    if (!h || !c.take(':')) return std::nullopt;
    auto mi = c.digits(2, 2);
    if (!mi || !c.take(':')) return std::nullopt;
    auto s = c.digits(2, 2);
    if (!s) return std::nullopt;
    if (c.peek() == '.') {
        if (!c.fraction_digits_follow_point()) return std::nullopt;
        c.skip_fraction();
    }
    std::int64_t offset = 0;
    // The empty branch is intended: "Z" means UTC, so the offset stays 0.
    if (c.take('Z') || c.take('z')) {
    } else if (c.peek() == '+' || c.peek() == '-') {
        const bool minus = c.peek() == '-';
        c.take(c.peek());
        auto oh = c.digits(2, 2);
        if (!oh || !c.take(':')) return std::nullopt;
        auto om = c.digits(2, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, hence it is subtracted at the end:
        // 10:30:00+01:00 has offset 3600 and becomes 09:30:00 UTC.
        offset = (*oh * 3600 + *om * 60) * (minus ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Text left over after the zone makes the whole input invalid.
    if (!c.done()) return std::nullopt;
    auto t = to_unix(*y, *mo, *d, *h, *mi, *s);
    if (!t) return std::nullopt;
    return *t - offset;
}

// Accepts short fields such as "2025-1-5T9:3:7Z", but only with a capital "T" and "Z" and without
// a numeric offset.
std::optional<std::int64_t> parse_loose_utc(std::string_view text) {
    Cursor c(text);
    auto y = c.digits(1, 9);
    if (!y || !c.take('-')) return std::nullopt;
    auto mo = c.digits(1, 2);
    if (!mo || !c.take('-')) return std::nullopt;
    auto d = c.digits(1, 2);
    if (!d || !c.take('T')) return std::nullopt;
    auto h = c.digits(1, 2);
    if (!h || !c.take(':')) return std::nullopt;
    auto mi = c.digits(1, 2);
    if (!mi || !c.take(':')) return std::nullopt;
    auto s = c.digits(1, 2);
    if (!s) return std::nullopt;
    c.skip_fraction();
    if (!c.take('Z') || !c.done()) return std::nullopt;
    return to_unix(*y, *mo, *d, *h, *mi, *s);
}

// Shared by both public builders. The expiry is converted before the record is filled, so an
// unreadable one returns its error and no token. Setting created_at to now starts the session age
// that the sign-in checks measure.
Result<AuthToken> build(SecretString id_token, SecretString refresh_token, const FirebaseUserInfo& info,
                        std::string hardware_id) {
    const std::int64_t now = clock().unix_now();
    auto expires = parse_expires_at(info.expires_at);
    if (!expires) return std::move(expires).error();
    AuthToken t;
    t.id_token = std::move(id_token);
    t.refresh_token = std::move(refresh_token);
    t.email = user_info_email(info);
    t.uid = info.uid;
    t.expires_at = *expires;
    t.hardware_id = std::move(hardware_id);
    t.created_at = now;
    return t;
}

}  // namespace

Result<std::int64_t> parse_expires_at(std::string_view text) {
    if (auto t = parse_rfc3339(text)) return *t;
    if (auto t = parse_loose_utc(text)) return *t;
    return Error("input is not a date-time in a known form").context("Failed to parse expires_at timestamp");
}

Result<FirebaseUserInfo> deserialize_firebase_user_info(const json& value) {
    FirebaseUserInfo info;
    // The position in this table is both the case number in read and the element's place in the
    // array form, so the three must be changed together.
    static const char* kFields[] = {"uid", "email", "email_verified", "expires_at", "request_id"};
    bool have_uid = false, have_expiry = false;
    // Checks and stores one field for both input forms, so an object and an array obey the same
    // type rules.
    auto read = [&](std::size_t field, const json& v) -> Status {
        const std::string name = kFields[field];
        auto wrong = [&](const char* want) { return Error("invalid type for field `" + name + "`: expected " + want); };
        switch (field) {
            case 0:
                if (!v.is_string()) return wrong("a string");
                info.uid = v.get<std::string>();
                have_uid = true;
                break;
            case 1:
                // A null is treated like a missing member. The other text fields, uid and
                // expires_at, refuse null.
                if (v.is_null()) info.email.reset();
                else if (v.is_string()) info.email = v.get<std::string>();
                else return wrong("a string or null");
                break;
            case 2:
                if (!v.is_boolean()) return wrong("a boolean");
                info.email_verified = v.get<bool>();
                break;
            case 3:
                if (!v.is_string()) return wrong("a string");
                info.expires_at = v.get<std::string>();
                have_expiry = true;
                break;
            case 4:
                if (v.is_null()) info.request_id.reset();
                else if (v.is_string()) info.request_id = v.get<std::string>();
                else return wrong("a string or null");
                break;
        }
        return {};
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A key that matches none of the five names falls through, so new members in the reply
            // do no harm. The first field of a wrong type ends the reading.
            for (std::size_t f = 0; f < 5; ++f)
                if (it.key() == kFields[f]) QV_TRY_STATUS(read(f, it.value()));
        }
    } else if (value.is_array()) {
        // Shorter arrays get through here, but expires_at is the fourth value, so fewer than four
        // elements fail below as a missing field.
        if (value.size() > 5) return Error("invalid length: expected at most 5 elements");
        for (std::size_t f = 0; f < value.size(); ++f) QV_TRY_STATUS(read(f, value[f]));
    } else {
        return Error("invalid type: expected a user record object");
    }
    // The flags record that a field was seen, since the text alone could not tell a missing field
    // from an empty one.
    if (!have_uid) return Error("missing field `uid`");
    if (!have_expiry) return Error("missing field `expires_at`");
    return info;
}

std::string email_or_placeholder(const FirebaseUserInfo& info) { return info.email ? *info.email : "(no email)"; }
std::string user_info_email(const FirebaseUserInfo& info) { return info.email ? *info.email : std::string(); }

// Stores an empty refresh token, which the sign-in code reads as having none: once the ID token
// expires, the user has to sign in again unless one was added meanwhile.
Result<AuthToken> auth_token_from_user_info(SecretString id_token, const FirebaseUserInfo& info,
                                            std::string hardware_id) {
    return build(std::move(id_token), SecretString(), info, std::move(hardware_id));
}

Result<AuthToken> auth_token_from_user_info_with_refresh(SecretString id_token, SecretString refresh_token,
                                                         const FirebaseUserInfo& info, std::string hardware_id) {
    return build(std::move(id_token), std::move(refresh_token), info, std::move(hardware_id));
}

}  // namespace qv
