/*
 * Reads sign-in links, builds the sign-in page address and passes text between processes through
 * files in the temporary folder. Both parsers go through read_link, which checks the link's scheme
 * and host before its query is looked at. Both writers go through write_user_only_file, which
 * fills a partial file and then renames it; take_handoff_file reads such a file and deletes it. No
 * state is kept between calls apart from the files themselves.
 */
#include "account/deep_link.h"

#include <fstream>
#include <random>
#include <system_error>

#include "account/url_form.h"
#include "core/console.h"
#include "log/masking.h"
#include "platform/folders.h"

namespace qv {

namespace {

struct LinkQuery {
    std::vector<std::pair<std::string, std::string>> pairs;
    // With duplicate keys the earliest pair wins: "token=a&token=b" gives "a". The pointer aims
    // into `pairs`, so it is good only while this object lives and its pairs stay unchanged.
    const std::string* first(std::string_view key) const {
        for (const auto& p : pairs)
            if (p.first == key) return &p.second;
        return nullptr;
    }
};

enum class LinkFault { not_url, scheme, host };

// The decoded query of a qvell://auth link, or why the text is none.
Result<LinkQuery> read_link(std::string_view link, LinkFault* fault) {
    // `fault` is written only on a failure, just before the error is returned. Path and fragment
    // are not looked at.
    auto url = parse_url(link);
    if (!url) {
        *fault = LinkFault::not_url;
        return Error("relative URL without a base");
    }
    if (url->scheme != "qvell") {
        *fault = LinkFault::scheme;
        return Error("Invalid URL scheme: expected qvell://");
    }
    if (url->host != "auth") {
        *fault = LinkFault::host;
        return Error("Invalid URL host: expected 'auth'");
    }
    LinkQuery q;
    // A link without a query is no error here: it yields no pairs, and the parsers then find their
    // keys absent.
    if (url->query) q.pairs = parse_form_pairs(*url->query);
    return q;
}

}  // namespace

std::optional<AuthCallbackError> parse_auth_error_link(std::string_view link) {
    LinkFault fault{};
    auto q = read_link(link, &fault);
    if (!q) return std::nullopt;
    const std::string* code = q->first("error_code");
    if (!code) return std::nullopt;
    const std::string* message = q->first("error_message");
    // Only an absent message gets the default text; one that is present but empty stays empty.
    return AuthCallbackError{*code, message ? *message : std::string("Authentication failed")};
}

Result<AuthCallbackTokens> parse_auth_token_link(std::string_view link) {
    LinkFault fault{};
    auto q = read_link(link, &fault);
    if (!q) {
        // Only text that is no URL gets the extra context; a wrong scheme or host is passed on
        // with its message alone.
        if (fault == LinkFault::not_url) return std::move(q).error().context("Failed to parse auth URL");
        return Error(q.error().message());
    }
    // The listing comes before the check for `token`, so a link refused for lacking one has been
    // listed too.
    for (const auto& [name, value] : q->pairs) {
        if (name == "token" || name == "refresh_token")
            print_err("  " + name + ": (" + std::to_string(value.size()) + " chars)");
        else
            print_err("  " + name + ": " + value);
    }
    const std::string* token = q->first("token");
    if (!token) return Error("Missing 'token' parameter in auth URL");
    AuthCallbackTokens out;
    out.token = SecretString(std::string_view(*token));
    if (const std::string* rt = q->first("refresh_token")) out.refresh_token = SecretString(std::string_view(*rt));
    // This must follow the building of both secrets, because `token` and `rt` point into these
    // pairs.
    for (auto& p : q->pairs) secure_wipe(p.second.data(), p.second.size());
    return out;
}

std::string build_sign_in_url(std::string_view site_base, std::string_view hardware_id, std::string_view version) {
    // `site_base` is used as it is and "/auth" is appended, so it must not end in a slash. The
    // values after it are encoded, so an "&" in one cannot start a new parameter.
    std::string url(site_base);
    url += "/auth?app=Quorvellane&hardware_id=";
    url += form_urlencode(hardware_id);
    url += "&version=";
    url += form_urlencode(version);
    url += "&redirect_uri=";
    url += form_urlencode(kDeepLinkRedirect);
    return url;
}

std::filesystem::path deep_link_handoff_path() { return platform::folders().temp_dir() / kDeepLinkHandoffFile; }
std::filesystem::path auth_error_handoff_path() { return platform::folders().temp_dir() / kAuthErrorHandoffFile; }

Status write_user_only_file(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    std::random_device rd;
    std::filesystem::path partial = file;
    // The partial file sits beside the target, so the rename stays within one folder. The random
    // number keeps two writers from sharing a partial file, barring an equal draw.
    partial += ".partial" + std::to_string(rd());
    {
        // Create the file empty and restrict it before any content goes in.
        std::ofstream create(partial, std::ios::binary | std::ios::trunc);
        if (!create) return Error("Failed to create " + file.filename().string());
    }
    std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    {
        // Opening with trunc empties the existing file rather than making a new one, so the
        // permissions set above stay. The block closes the stream before the rename, which also
        // flushes it.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            std::filesystem::remove(partial, ec);
            return Error("Failed to write " + file.filename().string());
        }
    }
    // The rename replaces an older file of that name, so a reader finds the old text or the whole
    // new one, not half of it.
    std::filesystem::rename(partial, file, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return Error("Failed to write " + file.filename().string() + ": " + ec.message());
    }
    return {};
}

void write_auth_error_file(std::string_view text) { (void)write_user_only_file(auth_error_handoff_path(), text); }

Status write_deep_link_file(std::string_view link) { return write_user_only_file(deep_link_handoff_path(), link); }

void clear_auth_handoff_files() {
    std::error_code ec;
    std::filesystem::remove(auth_error_handoff_path(), ec);
    std::filesystem::remove(deep_link_handoff_path(), ec);
}

std::optional<std::string> take_handoff_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Closed before the removal because Windows does not normally delete a file that is still
    // open. A failed removal is ignored and the text is returned all the same; an empty file gives
    // an empty string, not none.
    in.close();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return text;
}

std::string describe_handoff_text(std::string_view text) {
    const auto query = text.find('?');
    if (query == std::string_view::npos) return mask_sensitive(text);
    return mask_sensitive(text.substr(0, query)) + "?(" + std::to_string(text.size() - query - 1) + " chars)";
}

}  // namespace qv
