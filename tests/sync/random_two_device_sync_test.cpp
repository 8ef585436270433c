// Two devices of one user and one cloud, driven through random adds, edits, deletions, syncs and
// network losses from a fixed list of seeds. After every step and after the final syncs:
// - a trigger the user kept is never lost: it is on a device or in the cloud, and in the end on
//   both devices with its latest text;
// - a trigger the user deleted does not come back once both devices have synced twice, and once
//   gone everywhere it stays gone;
// - the cloud holds one document per trigger, under the trigger's own document id;
// - no request ever carries the text of a sensitive replacement.
//
// Every trigger name and every text is used once. A deletion counts as the user's last word only when
// the deleting device knew every edit of the trigger (its own, and those uploaded before its last
// sync): an edit it had not seen wins over the deletion, as in the fixed scenarios, and which of the
// competing edits then remains is left to last writer wins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>

#include "core/console.h"
#include "sync/sync_harness.h"
#include "sync/trigger_documents.h"

namespace qv::testing {
namespace {

const std::string kMappings = "users/user-1/apps/quorvellane/mappings";

struct ModelTrigger {
    std::optional<std::string> latest;  // as Device::triggers() shows it; none: one of competing edits
    bool deleted = false;
    bool sensitive = false;
    std::vector<std::string> edits;  // every text it was given, on either device
};

// What one device knows of the edits made anywhere.
struct DeviceKnowledge {
    std::set<std::string> known;    // texts it made or could have read from the cloud
    std::set<std::string> pending;  // texts it made since its last sync that reached the cloud
};

class RandomRun {
public:
    explicit RandomRun(std::uint32_t seed) : rng_(seed), seed_(seed), a_(cloud_, "hw-a", true), b_(cloud_, "hw-b", false) {}

    void run(int steps) {
        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            clock().advance(std::chrono::seconds(10));
            Device& d = pick(2) ? a_ : b_;
            const auto roll = pick(100);
            if (roll < 20) add(d);
            else if (roll < 40) edit(d);
            else if (roll < 52) remove(d);
            else if (roll < 88) sync(d, /*must_succeed=*/false);
            else d.net.offline = !d.net.offline;
            check_step();
        }
    }

    void finish() {
        a_.net.offline = b_.net.offline = false;
        for (Device* d : {&a_, &b_, &a_, &b_}) {
            clock().advance(std::chrono::seconds(10));
            sync(*d, /*must_succeed=*/true);
        }
        check_step();
        const auto on_a = a_.triggers(), on_b = b_.triggers();
        const auto ids = cloud_ids();
        for (const auto& [name, t] : model_) {
            if (t.deleted) {
                EXPECT_EQ(on_a.count(name), 0u) << "deleted, back on A: " << name;
                EXPECT_EQ(on_b.count(name), 0u) << "deleted, back on B: " << name;
                EXPECT_EQ(ids.count(sync::trigger_document_id(name)), 0u) << "deleted, back in the cloud: " << name;
            } else {
                const std::string held_a = on_a.count(name) ? on_a.at(name) : "<missing>";
                const std::string held_b = on_b.count(name) ? on_b.at(name) : "<missing>";
                EXPECT_NE(held_a, "<missing>") << "kept, not on A: " << name;
                EXPECT_EQ(held_a, held_b) << "the devices disagree on " << name;
                if (t.latest) {
                    EXPECT_EQ(held_a, *t.latest) << "not the latest text on A: " << name;
                }
                EXPECT_EQ(ids.count(sync::trigger_document_id(name)), 1u) << "in the cloud: " << name;
            }
        }
        // Settled: further syncs change nothing.
        for (Device* d : {&a_, &b_}) {
            clock().advance(std::chrono::seconds(10));
            sync(*d, /*must_succeed=*/true);
        }
        EXPECT_EQ(a_.triggers(), on_a);
        EXPECT_EQ(b_.triggers(), on_b);

        for (const auto& r : cloud_.requests())
            for (const auto& secret : secrets_) {
                EXPECT_EQ(r.body.find(secret), std::string::npos) << r.method << " " << r.path;
                EXPECT_EQ(r.url.find(secret), std::string::npos) << r.method << " " << r.path;
            }
    }

private:
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    FakeClock& clock() { return a_.store.clock(); }

    // Names with the characters that have their own handling on the way to the cloud.
    std::string new_name() {
        const std::string n = std::to_string(seed_ % 1000) + "-" + std::to_string(next_name_++);
        switch (pick(6)) {
            case 0: return "t" + n + "..x";
            case 1: return "..." + n;
            case 2: return "d/" + n;
            case 3: return "s p" + n;
            case 4: return n + "\\";
            default: return "t" + n;
        }
    }
    std::string new_text(bool sensitive) {
        const std::string n = std::to_string(seed_) + "-" + std::to_string(next_text_++);
        if (!sensitive) return "text " + n;
        std::string secret = "SECRET-" + n + "-zq";
        secrets_.push_back(secret);
        return secret;
    }
    static std::string shown(const std::string& text, bool sensitive) { return sensitive ? "enc:" + text : text; }

    std::string any_trigger_of(Device& d) {
        const auto held = d.triggers();
        if (held.empty()) return {};
        auto it = held.begin();
        std::advance(it, pick(static_cast<std::uint32_t>(held.size())));
        return it->first;
    }

    DeviceKnowledge& knowledge(Device& d) { return &d == &a_ ? know_a_ : know_b_; }
    void made(Device& d, ModelTrigger& t, const std::string& text) {
        t.edits.push_back(text);
        knowledge(d).known.insert(text);
        knowledge(d).pending.insert(text);
    }

    void add(Device& d) {
        const bool sensitive = pick(4) == 0;
        const std::string name = new_name();
        const std::string text = new_text(sensitive);
        d.add(name, text, sensitive);
        auto& t = model_[name];
        t = {shown(text, sensitive), false, sensitive, {}};
        made(d, t, text);
    }
    void edit(Device& d) {
        const std::string name = any_trigger_of(d);
        if (name.empty()) return;
        auto& t = model_.at(name);
        const std::string text = new_text(t.sensitive);
        d.edit(name, text);
        t.latest = shown(text, t.sensitive);
        t.deleted = false;  // an edit after a deletion elsewhere wins over it
        made(d, t, text);
    }
    void remove(Device& d) {
        const std::string name = any_trigger_of(d);
        if (name.empty()) return;
        auto& t = model_.at(name);
        const auto& known = knowledge(d).known;
        if (std::all_of(t.edits.begin(), t.edits.end(), [&](const std::string& e) { return known.count(e) > 0; }))
            t.deleted = true;
        else
            t.latest.reset();  // an edit this device never saw wins over the deletion
        d.remove(name);
    }
    void sync(Device& d, bool must_succeed) {
        const bool online = !d.net.offline;
        auto r = d.sync();
        ASSERT_TRUE(r.ok()) << r.error().full();
        if (online) {
            // Its edits reached the cloud (or lost there to newer ones), and it read what was there.
            auto& k = knowledge(d);
            uploaded_.insert(k.pending.begin(), k.pending.end());
            k.pending.clear();
            k.known.insert(uploaded_.begin(), uploaded_.end());
        }
        if (must_succeed) {
            EXPECT_TRUE(r->errors.empty()) << r->errors.front();
        }
    }

    std::set<std::string> cloud_ids() {
        const auto ids = cloud_.ids(kMappings);
        return {ids.begin(), ids.end()};
    }

    void check_step() {
        const auto on_a = a_.triggers(), on_b = b_.triggers();
        std::set<std::string> in_cloud;
        for (const auto& id : cloud_.ids(kMappings)) {
            auto doc = cloud_.get(kMappings + "/" + id);
            ASSERT_TRUE(doc.has_value()) << "unreadable cloud document " << id;
            ASSERT_TRUE(doc->contains("trigger") && (*doc)["trigger"].is_string()) << id;
            const std::string trigger = (*doc)["trigger"];
            EXPECT_EQ(sync::trigger_document_id(trigger), id);
            EXPECT_TRUE(in_cloud.insert(trigger).second) << "two documents for " << trigger;
        }
        for (const auto& [name, t] : model_) {
            const bool somewhere = on_a.count(name) || on_b.count(name) || in_cloud.count(name);
            if (!t.deleted) {
                EXPECT_TRUE(somewhere) << "kept trigger lost: " << name;
            } else if (gone_.count(name)) {
                EXPECT_FALSE(somewhere) << "deleted trigger came back: " << name;
            } else if (!somewhere) {
                gone_.insert(name);
            }
        }
    }

    std::mt19937 rng_;
    std::uint32_t seed_;
    FakeFirestore cloud_;
    Device a_;
    Device b_;
    std::map<std::string, ModelTrigger> model_;
    std::set<std::string> gone_;
    DeviceKnowledge know_a_, know_b_;
    std::set<std::string> uploaded_;  // texts that reached the cloud at some sync
    std::vector<std::string> secrets_;
    int next_name_ = 0;
    int next_text_ = 0;
};

class RandomTwoDeviceSync : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomTwoDeviceSync, KeepsWhatTheUserKeptAndDropsWhatTheUserDeleted) {
    CapturingConsole console;  // retry lines of the offline syncs
    ScopedConsole scoped_console(console);
    RandomRun run(GetParam());
    run.run(120);
    if (HasFatalFailure()) return;
    run.finish();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTwoDeviceSync,
                         ::testing::Values(1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 610u));

}  // namespace
}  // namespace qv::testing
