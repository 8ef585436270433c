#include "update/download.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

#include "core/clock.h"
#include "core/console.h"
#include "net/reply_text.h"
#include "platform/code_signature.h"
#include "platform/crypto.h"
#include "platform/folders.h"
#include "store/database.h"
#include "update/report.h"
#include "update/stored_settings.h"

namespace qv::update {
namespace {

using std::chrono::milliseconds;

std::string lower(std::string_view s) {
    std::string o(s);
    for (auto& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return o;
}

std::string hex_lower(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto byte : b) {
        s += digits[byte >> 4];
        s += digits[byte & 0xF];
    }
    return s;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    auto d = std::chrono::duration_cast<milliseconds>(clock().steady_now() - since).count();
    return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

std::vector<std::string> trusted_signers(const DatabaseHandle& database) {
    std::vector<std::string> out;
    auto conn = lock_update_store(database);
    if (!conn.ok()) return out;
    auto v = get_setting(**conn, kTrustedSignersSetting);
    if (!v.ok() || !v->has_value()) return out;
    std::string_view rest = **v;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string piece = lower(rest.substr(0, comma));
        piece.erase(std::remove_if(piece.begin(), piece.end(), [](unsigned char c) { return std::isspace(c); }),
                    piece.end());
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

UpdateError send_failure(const platform::TransportError& t) {
    switch (t.kind) {
        case platform::TransportFailure::timeout:
            return UpdateError::download_failed(
                "Download request timed out. Please check your internet connection and try again.");
        case platform::TransportFailure::connect:
        case platform::TransportFailure::tls:
            return UpdateError::download_failed("Cannot connect to download server. Please check your internet connection.");
        case platform::TransportFailure::protocol:
            return UpdateError::download_failed("Network request failed. Please check your internet connection.");
        case platform::TransportFailure::refused:
        case platform::TransportFailure::too_large: break;
    }
    return UpdateError::download_failed("Network error during download: " + t.message);
}

UpdateError stream_failure(const platform::TransportError& t) {
    switch (t.kind) {
        case platform::TransportFailure::timeout:
            return UpdateError::download_failed(
                "Download timed out. The connection may be slow or unstable. Please try again.");
        case platform::TransportFailure::connect:
        case platform::TransportFailure::tls:
            return UpdateError::download_failed(
                "Download request failed. Please check your internet connection and try again.");
        default: break;
    }
    return UpdateError::download_failed("Download interrupted: " + t.message);
}

UpdateError status_failure(int status, const std::string& body) {
    switch (status) {
        case 403: return UpdateError::download_failed("Access denied to update file. Please contact support.");
        case 404:
            return UpdateError::download_failed(
                "Update file not found. The update may have been removed or the URL is invalid.");
        case 429:
            return UpdateError::download_failed("Too many download requests. Please wait a few minutes and try again.");
        default: break;
    }
    if (status >= 500 && status <= 599)
        return UpdateError::download_failed("Download server is temporarily unavailable. Please try again later.");
    return UpdateError::download_failed("Download failed (HTTP " + status_line(status) + "): " +
                                        net::reply_size_text(body.size()));
}

// A Content-Length value as a number, without exceptions: digits only (blanks around allowed), at
// most what fits in 64 bits. None for anything else.
std::optional<std::uint64_t> parse_length(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

UpdateError larger_than_offered(std::uint64_t offered) {
    return UpdateError::download_failed("The download is larger than the " + std::to_string(offered) +
                                        " bytes the update announced.");
}

UpdateError larger_than_any_installer(std::uint64_t ceiling) {
    return UpdateError::download_failed("The download is larger than " + std::to_string(ceiling) +
                                        " bytes, more than any installer of this program.");
}

UpdateError length_differs_from_offer(std::uint64_t announced, std::uint64_t offered) {
    return UpdateError::download_failed("The download server announced " + std::to_string(announced) +
                                        " bytes, the update " + std::to_string(offered) + " bytes.");
}

std::string path_text(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

void remove_file(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) print_err("[WARN] [UPDATER] Failed to remove temp file " + path_text(p) + ": " + ec.message());
}

const char* error_code_for(const UpdateError& e) {
    switch (e.kind()) {
        case UpdateErrorKind::ChecksumMismatch: return "checksum_mismatch";
        case UpdateErrorKind::SignatureInvalid: return "signature_invalid";
        case UpdateErrorKind::CertificateMismatch: return "certificate_mismatch";
        default: return "verification_failed";
    }
}

// The folder of the installer, made when missing.
UpdateResult<void> make_folder_for(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return {};
    std::error_code ec;
    if (std::filesystem::exists(path.parent_path(), ec)) return {};
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return UpdateError::io(IoKind::Other, "Failed to create directory: " + ec.message());
    return {};
}

// A new installer file at `path`. A file of that name is never replaced: another run may be writing
// it. A retry within the same second takes the next free name ("..._2.exe" up to "..._9.exe"), and
// `path` becomes the name taken.
UpdateResult<std::unique_ptr<platform::InstallerFile>> create_exclusive(std::filesystem::path& path) {
    auto created = platform::create_installer_file(path);
    const std::string first_name = path_text(path.filename());
    for (int k = 2; !created.ok() && k <= 9; ++k) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) break;
        path = path.parent_path() / std::filesystem::u8path(first_name.substr(0, first_name.size() - 4) + "_" +
                                                             std::to_string(k) + ".exe");
        created = platform::create_installer_file(path);
    }
    if (!created.ok())
        return UpdateError::io(IoKind::Other, "Failed to create destination file: " + created.error().full());
    return std::move(*created);
}

platform::HttpRequest download_request(const UpdaterClient& client, const UpdateInfo& update) {
    platform::HttpRequest req;
    req.method = "GET";
    req.url = update.download_url;
    req.headers = {{"User-Agent", std::string(kUpdaterUserAgent)}};
    req.total_timeout = client.download_timeout;
    req.follow_redirects = true;  // the client keeps redirects on https
    return req;
}

// The body as it arrives: written to the installer file and reported as progress; the first bytes
// are also kept, for the error text of a reply whose status turns out not to be a success. Every
// transfer is bounded: by the size the offer announced (0 counts as not announced) and by the
// client's ceiling, which no real installer reaches. The transfer stops at the first byte past the
// bound, so a server cannot fill the disk with what the checksum refuses afterwards.
class BodyWriter {
public:
    BodyWriter(platform::InstallerFile& file, const UpdateInfo& update, std::uint64_t most_bytes,
               const ProgressCallback& progress)
        : offered(update.file_size && *update.file_size > 0 ? update.file_size : std::nullopt), ceiling(most_bytes),
          file_(file), progress_(progress), last_progress_(clock().steady_now()) {}

    // One piece of the body with the total the server announced (-1 when none); false stops it.
    bool write(std::string_view piece, std::int64_t total) {
        body_started = true;
        announced = total;
        if (auto refusal = refusal_of(piece.size(), total)) {
            refused = std::move(refusal);
            return false;
        }
        if (kept.size() < kKeptBody) kept.append(piece.substr(0, kKeptBody - kept.size()));
        if (auto s = file_.write(as_bytes(piece)); !s.ok()) {
            write_error = s.error().full();
            return false;
        }
        written += piece.size();
        report_progress(total);
        return true;
    }

    // Why a reply that announces `length` bytes is refused before any of it is written; none when
    // that length fits.
    std::optional<UpdateError> refusal_of_length(std::uint64_t length) const {
        if (offered && length != *offered) return length_differs_from_offer(length, *offered);
        if (length > ceiling) return larger_than_any_installer(ceiling);
        return std::nullopt;
    }

    const std::optional<std::uint64_t> offered;
    const std::uint64_t ceiling;
    std::string kept;
    std::uint64_t written = 0;
    std::int64_t announced = -1;
    bool body_started = false;
    std::optional<std::string> write_error;
    std::optional<UpdateError> refused;

private:
    static constexpr std::size_t kKeptBody = 4096;

    std::optional<UpdateError> refusal_of(std::size_t piece, std::int64_t total) const {
        if (total >= 0) {
            if (auto refusal = refusal_of_length(static_cast<std::uint64_t>(total))) return refusal;
        }
        // `written` never passes either bound, so what is left of each is never negative.
        if (offered && piece > *offered - written) return larger_than_offered(*offered);
        if (piece > ceiling - written) return larger_than_any_installer(ceiling);
        return std::nullopt;
    }

    void report_progress(std::int64_t total) {
        if (!progress_) return;
        const std::uint64_t t = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        const auto now = clock().steady_now();
        if (now - last_progress_ >= milliseconds(100) || written == t) {
            progress_(written, t);
            last_progress_ = now;
        }
    }

    platform::InstallerFile& file_;
    const ProgressCallback& progress_;
    std::chrono::steady_clock::time_point last_progress_;
};

// The length the reply announced, when the client handed none: it hands no total for a length it
// cannot read (too large for it, or not a plain number), and such a reply cannot be checked for
// completeness, so it is refused.
std::optional<UpdateError> check_header_length(const platform::HttpResponse& resp, const BodyWriter& body,
                                               std::uint64_t& total) {
    for (const auto& value : resp.headers_named("Content-Length")) {
        auto length = parse_length(value);
        if (!length) return UpdateError::download_failed("The download server announced an invalid length.");
        if (auto refusal = body.refusal_of_length(*length)) return refusal;
        total = *length;
    }
    return std::nullopt;
}

// What the reply and the body written from it say about the transfer: none when the installer file
// holds the whole body.
std::optional<UpdateError> check_reply(const platform::HttpOutcome& outcome, const BodyWriter& body) {
    if (body.refused) return *body.refused;
    if (body.write_error) return UpdateError::io(IoKind::Other, "Failed to write to file: " + *body.write_error);
    if (auto* t = std::get_if<platform::TransportError>(&outcome))
        return body.body_started ? stream_failure(*t) : send_failure(*t);
    const auto& resp = std::get<platform::HttpResponse>(outcome);
    if (resp.status < 200 || resp.status > 299) return status_failure(resp.status, body.kept);
    std::uint64_t total = body.announced > 0 ? static_cast<std::uint64_t>(body.announced) : 0;
    if (body.announced < 0) {
        if (auto failed = check_header_length(resp, body, total)) return failed;
    }
    if (total != 0 && total != body.written)
        return UpdateError::download_failed("Download incomplete: received " + std::to_string(body.written) +
                                            " bytes, expected " + std::to_string(total) + " bytes");
    return std::nullopt;
}

// The installer file while its body is written. Unless the whole body reached it, the file goes
// when this does, whatever ended the transfer (an error status, a time-out, a cut connection, a
// failed write, a refused length, an exception): a partial installer is never left behind.
class PartialInstaller {
public:
    PartialInstaller(std::unique_ptr<platform::InstallerFile> file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}
    ~PartialInstaller() {
        if (!file_) return;
        file_.reset();  // closed first: Windows removes no file that is still open
        try {
            remove_file(path_);
        } catch (...) {
            // Only the warning line can throw (out of memory); the start-up clean-up is left.
        }
    }
    PartialInstaller(const PartialInstaller&) = delete;
    PartialInstaller& operator=(const PartialInstaller&) = delete;

    platform::InstallerFile& file() { return *file_; }
    // The whole body is on disk: the file is the caller's from now on.
    std::unique_ptr<platform::InstallerFile> keep() { return std::move(file_); }

private:
    std::unique_ptr<platform::InstallerFile> file_;
    std::filesystem::path path_;
};

// What one transfer left behind: the installer file with the body, or the error that ended it
// (and then no file).
UpdateResult<std::unique_ptr<platform::InstallerFile>> transfer(const UpdaterClient& client, const UpdateInfo& update,
                                                                std::filesystem::path& path,
                                                                const ProgressCallback& progress) {
    if (auto made = make_folder_for(path); !made.ok()) return std::move(made).error();
    auto created = create_exclusive(path);
    if (!created.ok()) return std::move(created).error();
    PartialInstaller partial(std::move(*created), path);

    BodyWriter body(partial.file(), update, client.max_installer_bytes, progress);
    const platform::HttpOutcome outcome = client.http->send_streaming(
        download_request(client, update),
        [&body](std::string_view piece, std::int64_t, std::int64_t total) { return body.write(piece, total); });
    if (auto failed = check_reply(outcome, body)) return std::move(*failed);
    if (auto s = partial.file().seal(); !s.ok())
        return UpdateError::io(IoKind::Other, "Failed to sync file: " + s.error().full());
    print_err("[DOWNLOAD] Download complete: " + std::to_string(body.written) + " bytes");
    return partial.keep();
}

}  // namespace

std::string installer_file_name(std::string_view version, std::int64_t unix_seconds) {
    std::string safe;
    for (unsigned char c : version)
        safe += (std::isalnum(c) && c < 0x80) || c == '.' || c == '-' || c == '_' || c == '+' ? static_cast<char>(c) : '_';
    return "quorvellane_update_" + std::to_string(std::max<std::int64_t>(0, unix_seconds)) + "_Quorvellane-" + safe +
           "-setup.exe";
}

UpdateResult<void> verify_installer(platform::InstallerFile& file, const UpdateInfo& update,
                                    const std::vector<std::string>& trusted) {
    platform::Sha256Stream hash;
    std::vector<std::uint8_t> block(8192);
    for (;;) {
        auto n = file.read(block.data(), block.size());
        if (!n.ok()) return UpdateError::io(IoKind::Other, "Failed to read file for checksum: " + n.error().full());
        if (*n == 0) break;
        hash.update(ByteView(block.data(), *n));
    }
    const std::string actual = hex_lower(hash.finish());
    if (lower(update.sha256_checksum) != actual) {
        print_err("[ERROR] [VERIFY] Checksum mismatch: expected=" + update.sha256_checksum + ", actual=" + actual);
        return UpdateError::checksum_mismatch(update.sha256_checksum, actual);
    }

    // Whatever kind of signature the release names, only a valid Authenticode signature lets an
    // installer through: a program that sees every keystroke never starts unverified code.
    if (update.signature_type != "authenticode") {
        print_err("[ERROR] [VERIFY] Unsupported signature type: " + update.signature_type);
        return UpdateError::signature_invalid("Unsupported signature type: " + update.signature_type);
    }
    auto signer = platform::code_signature().verify_file(file.path());
    if (!signer.ok()) {
        print_err("[ERROR] [VERIFY] Authenticode signature verification failed: " + signer.error().full());
        return UpdateError::signature_invalid("Authenticode signature verification failed");
    }
    if (signer->thumbprint.empty()) {
        print_err("[ERROR] [VERIFY] Could not extract certificate thumbprint");
        return UpdateError::signature_invalid("Could not extract certificate thumbprint");
    }
    const std::string thumb = lower(signer->thumbprint);
    if (update.certificate_thumbprint && lower(*update.certificate_thumbprint) != thumb) {
        print_err("[ERROR] [VERIFY] Certificate mismatch: expected=" + *update.certificate_thumbprint +
                  ", actual=" + signer->thumbprint);
        return UpdateError::certificate_mismatch(*update.certificate_thumbprint, signer->thumbprint);
    }
    if (!trusted.empty() && std::find(trusted.begin(), trusted.end(), thumb) == trusted.end()) {
        std::string list;
        for (const auto& t : trusted) list += (list.empty() ? "" : ",") + t;
        print_err("[ERROR] [VERIFY] Signer is not trusted: " + signer->thumbprint);
        return UpdateError::certificate_mismatch(list, signer->thumbprint);
    }
    return {};
}

UpdateResult<VerifiedInstaller> download_and_verify_update(const UpdaterClient& client, const UpdateInfo& update,
                                                           const ProgressCallback& progress) {
    if (!is_allowed_download_url(update.download_url))
        return UpdateError::download_failed("The download address is not secure (https is required).");
    const std::optional<std::string> hw = client.hardware_id ? client.hardware_id() : std::nullopt;
    (void)report_update_status(client, make_report(client, hw, update.version, UpdateStatus::Started));

    const auto download_start = clock().steady_now();
    std::filesystem::path path =
        platform::folders().temp_dir() / installer_file_name(update.version, clock().unix_now());
    auto file = transfer(client, update, path, progress);
    if (!file.ok()) return std::move(file).error();

    const std::uint64_t download_ms = elapsed_ms(download_start);
    UpdateReport downloaded = make_report(client, hw, update.version, UpdateStatus::Downloaded);
    downloaded.download_duration_ms = download_ms;
    (void)report_update_status(client, downloaded);

    const auto verify_start = clock().steady_now();
    auto verified = verify_installer(**file, update, trusted_signers(client.database));
    if (verified.ok()) {
        UpdateReport r = make_report(client, hw, update.version, UpdateStatus::Verified);
        r.download_duration_ms = download_ms;
        r.verification_duration_ms = elapsed_ms(verify_start);
        (void)report_update_status(client, r);
        return VerifiedInstaller{path, std::move(*file)};
    }
    file->reset();
    remove_file(path);
    UpdateReport r = make_report(client, hw, update.version, UpdateStatus::Failed);
    r.error_code = error_code_for(verified.error());
    r.error_message = verified.error().display();
    r.download_duration_ms = download_ms;
    (void)report_update_status(client, r);
    return std::move(verified).error();
}

}  // namespace qv::update
