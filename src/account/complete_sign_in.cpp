// Completing a browser sign-in from a "qvell://auth" link handed to the program outside the sign-in
// window (as the first instance's argument, or through the hand-over file).
#include <cctype>

#include "account/account_service.h"
#include "account/account_texts.h"
#include "account/deep_link.h"
#include "core/console.h"
#include "log/logging.h"

namespace qv {

Status AccountService::complete_sign_in(std::string_view link) {
    if (!gate().pending()) {
        // Not a sign-in this program started: a web page may open qvell:// links at will.
        log_ignored_sign_in_link(link);
        return {};
    }
    if (auto err = parse_auth_error_link(link)) {
        write_auth_error_file(err->error_message);
        if (upper_ascii(err->error_code) == "EMAIL_NOT_VERIFIED") toast(kEmailNotVerifiedToast, true);
        return Error("Authentication error: " + err->error_message);
    }
    auto tokens = parse_auth_token_link(link);
    if (!tokens) return std::move(tokens).error();
    auto info = api_.fetch_user_info(tokens->token.view());
    if (!info) return std::move(info).error();
    if (!info->email_verified) {
        toast(kEmailNotVerifiedToast, true);
        return Error("EMAIL_NOT_VERIFIED: Email must be verified to use this app");
    }
    auto hw = hardware_id();
    if (!hw) return std::move(hw).error();

    // The refresh token is fetched before the database lock is taken: no other thread (the
    // keyboard hook among them) waits on the store for a network call.
    SecretString refresh = tokens->refresh_token;
    if (refresh.empty()) {
        auto fetched = api_.fetch_refresh_token(tokens->token.view());
        if (fetched && !fetched->empty()) refresh = std::move(*fetched);
    }
    AuthToken stored_token;
    {
        auto conn = lock_database(deps_.database);
        if (!conn) return std::move(conn).error();
        auto built = refresh.empty() ? auth_token_from_user_info(tokens->token, *info, *hw)
                                     : auth_token_from_user_info_with_refresh(tokens->token, refresh, *info, *hw);
        if (!built) return std::move(built).error();
        QV_TRY_STATUS(store_new_sign_in(**conn, *built));
        stored_token = std::move(*built);
    }
    gate().sign_in_completed();
    request_menu_rebuild();
    // Pull, then the full sync: the pull adds cloud triggers only to an empty store, the sync merges
    // both sides for a device that has triggers of its own.
    sync().spawn_post_sign_in_sync(stored_token, false);
    return {};
}

void AccountService::poll_deep_link_file() {
    auto text = take_handoff_file(deep_link_handoff_path());
    if (!text) return;
    print_err("Found deep link file: " + describe_handoff_text(*text));
    if (text->rfind("qvell://", 0) != 0) {
        secure_wipe(text->data(), text->size());
        return;
    }
    print_err("Processing deep link in running instance...");
    auto st = complete_sign_in(*text);
    secure_wipe(text->data(), text->size());
    if (!st) {
        write_auth_error_file("Authentication failed: " + st.error().full());
        print_err("Failed to handle deep link in running instance: " + st.error().full());
    } else {
        std::error_code ec;
        std::filesystem::remove(auth_error_handoff_path(), ec);
        print_err("Deep link processed successfully!");
    }
}

}  // namespace qv
