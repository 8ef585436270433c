// A temporary local store for tests: a fresh temporary folder as the per-user folders, an in-memory
// registry holding a MachineGuid, a stand-in data protection service, a fake clock, and a database
// opened at the configuration folder's "config.db" (handed to the code under test as `store.handle`).
//
//     TEST_F(StoreTest, ...) { auto c = store.lock(); ASSERT_TRUE(set_setting(*c, "k", "v").ok()); }
//
// or, outside a fixture class, `TempStore store;` in the test body. Everything is undone when the
// object is destroyed (the database is closed before the folder is deleted).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "store/database.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/fake/memory_registry.h"
#include "platform/registry.h"

namespace qv::testing {

inline constexpr const char* kTestMachineGuid = "3f2b8c1d-6e4a-4b7f-9c0d-2a1e5f6b7c8d";
inline constexpr const char* kCryptographyKeyPath = "SOFTWARE\\Microsoft\\Cryptography";

// Seals by tagging and scrambling the bytes: deterministic, cheap, and distinct from its input, so
// tests can see the layer and make it fail on demand.
class FakeDataProtection final : public platform::DataProtection {
public:
    Result<Bytes> protect(ByteView plaintext) override {
        if (fail_protect) return Error("The data protection service is not available.");
        Bytes out{'F', 'K', 'D', 'P'};
        for (auto b : plaintext) out.push_back(static_cast<std::uint8_t>(b ^ 0xA5));
        return out;
    }
    Result<Bytes> unprotect(ByteView sealed) override {
        if (fail_unprotect) return Error("Key not valid for use in specified state.");
        if (sealed.size() < 4 || sealed[0] != 'F' || sealed[1] != 'K' || sealed[2] != 'D' || sealed[3] != 'P')
            return Error("The data is invalid.");
        Bytes out;
        for (auto b : sealed.subspan(4)) out.push_back(static_cast<std::uint8_t>(b ^ 0xA5));
        return out;
    }
    std::atomic<bool> fail_protect{false};
    std::atomic<bool> fail_unprotect{false};
};

struct StoreOptions {
    // Open the database; off for tests that prepare a file first or open the program's store themselves.
    bool open_database = true;
    // A FakeClock at `now` installed for the store's life; off to use the real clock.
    bool fake_clock = true;
    std::int64_t now = 1'700'000'000;
    // The MachineGuid registry value; none leaves the registry without it.
    std::optional<std::string> machine_guid = std::string(kTestMachineGuid);
    // Use the platform's real data protection service instead of FakeDataProtection.
    bool real_data_protection = false;
};

class TempStore {
public:
    explicit TempStore(StoreOptions options = {}) {
        std::random_device rd;
        std::uniform_int_distribution<unsigned long long> dist;
        root_ = std::filesystem::temp_directory_path() / ("qv-store-" + std::to_string(dist(rd)));
        std::filesystem::create_directories(root_);
        folders_.emplace(root_);
        scoped_folders_.emplace(*folders_);
        if (options.machine_guid)
            registry.set_string(platform::Hive::LocalMachine, kCryptographyKeyPath, "MachineGuid", *options.machine_guid);
        scoped_registry_.emplace(registry);
        if (!options.real_data_protection) scoped_data_protection_.emplace(data_protection);
        if (options.fake_clock) {
            clock_.emplace(options.now);
            scoped_clock_.emplace(*clock_);
        }
        if (options.open_database) {
            auto h = open();
            if (!h.ok()) ADD_FAILURE() << "opening the test store failed: " << h.error().full();
        }
    }

    ~TempStore() {
        close();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    // (Re)opens the store at config_dir()/"config.db", running the whole initialisation. A previously
    // opened handle is released first.
    Result<DatabaseHandle> open() {
        close();
        auto path = database_path();
        if (!path.ok()) return std::move(path).error();
        auto h = open_database_at(*path);
        if (!h.ok()) return std::move(h).error();
        handle = *h;
        return handle;
    }

    // Releases this object's references; the connection closes once no test holds another.
    void close() {
        handle.reset();
    }

    // The store's connection, locked for the caller's scope. A lock failure fails the test at once.
    LockedConnection lock() {
        if (!handle) {
            ADD_FAILURE() << "the test store is not open";
            std::abort();
        }
        auto r = lock_database(handle);
        if (!r.ok()) {
            ADD_FAILURE() << r.error().full();
            std::abort();
        }
        return std::move(r).value();
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config_dir() const { return root_ / "roaming" / "Ruxo" / "Quorvellane" / "config"; }
    std::filesystem::path db_file() const { return config_dir() / "config.db"; }
    FakeClock& clock() {
        if (!clock_) {
            ADD_FAILURE() << "the test store has no fake clock";
            std::abort();
        }
        return *clock_;
    }

    platform::MemoryRegistry registry;
    FakeDataProtection data_protection;
    DatabaseHandle handle;

private:
    std::filesystem::path root_;
    std::optional<platform::RootedFolders> folders_;
    std::optional<platform::ScopedFolders> scoped_folders_;
    std::optional<platform::ScopedRegistry> scoped_registry_;
    std::optional<platform::ScopedDataProtection> scoped_data_protection_;
    std::optional<FakeClock> clock_;
    std::optional<ScopedClock> scoped_clock_;
};

// gtest fixture: a fresh TempStore per test.
class StoreTest : public ::testing::Test {
protected:
    TempStore store;
};

}  // namespace qv::testing
