// The user record the maker's token validation returns, and the rules that turn it into the stored
// sign-in. Plain functions on values; any thread may call them (they read only the injected clock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/secret.h"
#include "store/database.h"

namespace qv {

struct FirebaseUserInfo {
    std::string uid;
    std::optional<std::string> email;   // none when the reply had none or null
    bool email_verified = false;
    std::string expires_at;             // the ID token's expiry as date-time text
    std::optional<std::string> request_id;
};

// Reads the record from a JSON object (members by exact name, unknown ones skipped) or from an array
// of the five values in field order. A member of the wrong type, or a missing uid / expires_at,
// fails with a text that names the field.
Result<FirebaseUserInfo> deserialize_firebase_user_info(const nlohmann::json& value);

// RFC 3339 ("2025-01-15T10:30:00.5+01:00", "T" or a blank, "Z" or an offset), else the looser
// "%Y-%m-%dT%H:%M:%S%.fZ" with one- or two-digit fields, as Unix seconds (fraction dropped).
// Fails with "Failed to parse expires_at timestamp".
Result<std::int64_t> parse_expires_at(std::string_view text);

// The e-mail address, or "(no email)" (for log lines).
std::string email_or_placeholder(const FirebaseUserInfo& info);
// The e-mail address, or the empty text.
std::string user_info_email(const FirebaseUserInfo& info);

// A new sign-in record built now: created_at = now, no validation or refresh time. Fails only when
// the record's expiry cannot be read.
Result<AuthToken> auth_token_from_user_info(SecretString id_token, const FirebaseUserInfo& info,
                                            std::string hardware_id);
Result<AuthToken> auth_token_from_user_info_with_refresh(SecretString id_token, SecretString refresh_token,
                                                         const FirebaseUserInfo& info, std::string hardware_id);

}  // namespace qv
