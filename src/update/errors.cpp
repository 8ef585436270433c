/*
 * Turns the updater's error values and report stages into text. One form of an error is for users,
 * logs and the error message of a failure report; the other names the variant and its payload for
 * debugging. Both pick their wording by the error's kind alone and change nothing.
 */
#include "update/errors.h"

namespace qv::update {

// The two mismatch kinds carry their payload in expected_ and actual_ and leave text_ empty, so
// they need their own wording. For example, download_failed("X") reads "Download failed: X". The
// I/O kind never shows here; callers that need it ask io_kind().
std::string UpdateError::display() const {
    switch (kind_) {
        case UpdateErrorKind::Network: return "Network error: " + text_;
        case UpdateErrorKind::Api: return "API error: " + text_;
        case UpdateErrorKind::ChecksumMismatch: return "Checksum mismatch: expected " + expected_ + ", got " + actual_;
        case UpdateErrorKind::SignatureInvalid: return "Signature verification failed: " + text_;
        case UpdateErrorKind::CertificateMismatch:
            return "Certificate mismatch: expected " + expected_ + ", got " + actual_;
        case UpdateErrorKind::Io: return "I/O error: " + text_;
        case UpdateErrorKind::UpdateCheckFailed: return "Update check failed: " + text_;
        case UpdateErrorKind::DownloadFailed: return "Download failed: " + text_;
        case UpdateErrorKind::JsonError: return "JSON error: " + text_;
        case UpdateErrorKind::VersionBlocked: return "Version blocked: " + text_;
        case UpdateErrorKind::Cancelled: return "Update cancelled by user";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return text_;
}

std::string UpdateError::debug() const {
    // Adds the surrounding quotes only; the text between them stays as it is, without escaping.
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    switch (kind_) {
        case UpdateErrorKind::Network: return "Network(" + quoted(text_) + ")";
        case UpdateErrorKind::Api: return "Api(" + quoted(text_) + ")";
        case UpdateErrorKind::ChecksumMismatch:
            return "ChecksumMismatch { expected: " + quoted(expected_) + ", actual: " + quoted(actual_) + " }";
        case UpdateErrorKind::SignatureInvalid: return "SignatureInvalid(" + quoted(text_) + ")";
        case UpdateErrorKind::CertificateMismatch:
            return "CertificateMismatch { expected: " + quoted(expected_) + ", actual: " + quoted(actual_) + " }";
        case UpdateErrorKind::Io: return "Io(" + quoted(text_) + ")";
        case UpdateErrorKind::UpdateCheckFailed: return "UpdateCheckFailed(" + quoted(text_) + ")";
        case UpdateErrorKind::DownloadFailed: return "DownloadFailed(" + quoted(text_) + ")";
        case UpdateErrorKind::JsonError: return "JsonError(" + quoted(text_) + ")";
        case UpdateErrorKind::VersionBlocked: return "VersionBlocked(" + quoted(text_) + ")";
        case UpdateErrorKind::Cancelled: return "Cancelled";
    }
    return text_;
}

// Returns string literals, so the pointer stays valid for the whole run and nobody frees it.
const char* status_name(UpdateStatus s) {
    switch (s) {
        case UpdateStatus::Started: return "started";
        case UpdateStatus::Downloaded: return "downloaded";
        case UpdateStatus::Verified: return "verified";
        case UpdateStatus::Installed: return "installed";
        case UpdateStatus::Failed: return "failed";
    }
    // A value outside the enumerators reads as a failure, not as progress.
    return "failed";
}

}  // namespace qv::update
