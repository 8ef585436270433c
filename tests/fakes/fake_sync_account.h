// A configurable stand-in for the account's side of the cloud sync: a signed-in user with a token,
// the device's identity, and switches to make each question fail.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "sync/sync_account.h"

namespace qv::testing {

class FakeSyncAccount final : public sync::SyncAccount {
public:
    explicit FakeSyncAccount(std::string hardware = "hw-device-a", std::string uid = "user-1")
        : hardware_id_(std::move(hardware)), uid_(std::move(uid)) {}

    Result<SecretString> valid_id_token() override {
        ++token_requests;
        std::lock_guard l(m_);
        if (!signed_in) return Error("No auth token found");
        return SecretString(std::string_view(token));
    }
    Result<std::string> user_id() override {
        std::lock_guard l(m_);
        if (!signed_in) return Error("No auth token found");
        return uid_;
    }
    Result<bool> sync_available() override {
        std::lock_guard l(m_);
        if (availability_error) return Error(*availability_error);
        return signed_in && available;
    }
    Result<std::string> hardware_id() override {
        std::lock_guard l(m_);
        if (hardware_error) return Error("Failed to generate hardware ID: registry value missing");
        return hardware_id_;
    }
    std::optional<std::string> device_name() override {
        std::lock_guard l(m_);
        return device;
    }

    std::mutex m_;
    bool signed_in = true;
    bool available = true;
    bool hardware_error = false;
    std::optional<std::string> availability_error;
    std::optional<std::string> device = std::string("DESKTOP-TEST");
    std::string token = "id-token-abc";
    std::atomic<int> token_requests{0};

    // The signed-in user's id, whether or not the account is signed in now.
    const std::string& uid() const { return uid_; }

private:
    std::string hardware_id_;
    std::string uid_;
};

}  // namespace qv::testing
