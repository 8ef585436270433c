// The updater's error values and the stages its status reports announce.
//
// UpdateError is what every updater operation returns, prints and shows; its display() text is the
// form users and logs see ("Download failed: ..."). UpdateResult<T> is a qv::Result that carries an
// UpdateError instead of a qv::Error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/error.h"

namespace qv::update {

enum class UpdateErrorKind {
    Network,
    Api,
    ChecksumMismatch,
    SignatureInvalid,
    CertificateMismatch,
    Io,
    UpdateCheckFailed,
    DownloadFailed,
    JsonError,
    VersionBlocked,
    Cancelled,
};

// The kind of an I/O failure, kept when a failure is wrapped with a context text.
enum class IoKind { Other, InvalidInput, NotFound, AlreadyExists, PermissionDenied };

class UpdateError {
public:
    static UpdateError network(std::string t) { return {UpdateErrorKind::Network, std::move(t)}; }
    static UpdateError api(std::string t) { return {UpdateErrorKind::Api, std::move(t)}; }
    static UpdateError checksum_mismatch(std::string expected, std::string actual) {
        UpdateError e{UpdateErrorKind::ChecksumMismatch, {}};
        e.expected_ = std::move(expected);
        e.actual_ = std::move(actual);
        return e;
    }
    static UpdateError signature_invalid(std::string t) { return {UpdateErrorKind::SignatureInvalid, std::move(t)}; }
    static UpdateError certificate_mismatch(std::string expected, std::string actual) {
        UpdateError e{UpdateErrorKind::CertificateMismatch, {}};
        e.expected_ = std::move(expected);
        e.actual_ = std::move(actual);
        return e;
    }
    static UpdateError io(IoKind kind, std::string message) {
        UpdateError e{UpdateErrorKind::Io, std::move(message)};
        e.io_kind_ = kind;
        return e;
    }
    static UpdateError check_failed(std::string t) { return {UpdateErrorKind::UpdateCheckFailed, std::move(t)}; }
    static UpdateError download_failed(std::string t) { return {UpdateErrorKind::DownloadFailed, std::move(t)}; }
    static UpdateError json(std::string t) { return {UpdateErrorKind::JsonError, std::move(t)}; }
    static UpdateError version_blocked(std::string t) { return {UpdateErrorKind::VersionBlocked, std::move(t)}; }
    static UpdateError cancelled() { return {UpdateErrorKind::Cancelled, {}}; }

    UpdateErrorKind kind() const { return kind_; }
    // The payload text (for Io: the I/O error's message); empty for the record-like and empty variants.
    const std::string& text() const { return text_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    IoKind io_kind() const { return io_kind_; }

    // The text form shown to users and printed in logs.
    std::string display() const;
    // The debugging form: the variant name with its payload.
    std::string debug() const;

    bool operator==(const UpdateError&) const = default;

private:
    UpdateError(UpdateErrorKind k, std::string t) : kind_(k), text_(std::move(t)) {}
    UpdateErrorKind kind_;
    std::string text_;
    std::string expected_;
    std::string actual_;
    IoKind io_kind_ = IoKind::Other;
};

template <class T>
using UpdateResult = Result<T, UpdateError>;

// The stage a status report announces; its text form is the lower-case name.
enum class UpdateStatus : std::uint8_t { Started = 0, Downloaded = 1, Verified = 2, Installed = 3, Failed = 4 };
const char* status_name(UpdateStatus s);

}  // namespace qv::update
