/*
 * Fetches the trigger documents of a collection and separates those that can be decoded from those
 * that cannot be judged. list_trigger_documents does one listing and passes each doubtful document
 * to note_unreadable, which records its id and the triggers it may stand for. list_with_retries
 * repeats the whole listing on retryable errors; each attempt builds a new TriggerListing, so
 * nothing carries over from a failed one.
 */
#include "sync/trigger_listing.h"

#include <algorithm>
#include <chrono>

#include "core/clock.h"
#include "core/console.h"
#include "sync/sync_result.h"

namespace qv::sync {

using std::chrono::milliseconds;

namespace {

// The fields through which a trigger document is read. A document with one of them unreadable
// cannot be judged; other fields that cannot be decoded are simply not read.
constexpr std::string_view kTriggerFields[] = {"trigger",         "replacement_encrypted", "replacement_plaintext",
                                               "replacement_format", "is_sensitive",       "updated_at"};

void note_unreadable(TriggerListing& out, const FirestoreClient& client, const std::string& collection,
                     const std::string& name, const FirestoreDocument* readable_part) {
    // A name that gives no path in this collection leaves no id to record, so only the `unnamed`
    // flag tells callers about it.
    auto path = client.path_of_listed(name, collection);
    if (!path) {
        out.unnamed = true;
        return;
    }
    std::string id = path->substr(path->rfind('/') + 1);
    // Both the trigger read back from the id and the one in a readable field are recorded, since
    // the two may differ and either could match a local row.
    out.unreadable_triggers.insert(trigger_from_document_id(id));
    if (readable_part)
        if (const auto* t = readable_part->field("trigger"); t && t->is_string()) out.unreadable_triggers.insert(t->text);
    // The set takes a copy first and reports whether the id is new; only then is the id moved to
    // the list, which stays free of duplicates in first-seen order.
    if (out.unreadable_id_set.insert(id).second) out.unreadable_ids.push_back(std::move(id));
}

}  // namespace

Result<TriggerListing> list_trigger_documents(const FirestoreClient& client, const std::string& collection) {
    std::vector<UnreadableListedDocument> unreadable;
    auto docs = client.list_documents(collection, &unreadable);
    if (!docs) return std::move(docs).error();
    TriggerListing out;
    for (auto& u : unreadable) {
        const bool judged_field_lost = std::any_of(u.unreadable_fields.begin(), u.unreadable_fields.end(), [](const auto& f) {
            return std::find(std::begin(kTriggerFields), std::end(kTriggerFields), f) != std::end(kTriggerFields);
        });
        // A document that lost only a field such as "device_name" is kept and joins the end of the
        // list, after the fully readable ones.
        if (u.readable_part && !judged_field_lost) {
            docs->push_back(std::move(*u.readable_part));
            continue;
        }
        note_unreadable(out, client, collection, u.name, u.readable_part ? &*u.readable_part : nullptr);
    }
    // A "trigger" field of another kind names no trigger: such a document cannot be judged either.
    out.docs.reserve(docs->size());
    for (const auto& d : *docs) {
        if (auto decoded = decode_trigger_document(d))
            out.docs.push_back(std::move(*decoded));
        else
            note_unreadable(out, client, collection, d.name, &d);
    }
    return out;
}

Result<TriggerListing> list_with_retries(const FirestoreClient& client, const std::string& collection) {
    std::optional<Error> last_error;
    milliseconds wait{1000};
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto docs = list_trigger_documents(client, collection);
        if (docs) return docs;
        // Whether to retry is decided on the error after the context is added, the same value that
        // is returned at the end.
        last_error = std::move(docs).error().context("Failed to fetch remote mappings");
        // Waiting after the last attempt would only delay the failure: nothing follows it.
        if (attempt == kAttempts || !is_retryable_sync_error(*last_error)) break;
        // The waits are 1000 and 2000 ms with three attempts, so the 10,000 ms cap takes effect
        // only if kAttempts is raised.
        const auto shown = std::min<std::int64_t>(wait.count(), 10'000);
        console().err("[SYNC_ERROR] Retry attempt " + std::to_string(attempt) + " failed, waiting " +
                      std::to_string(shown) + "ms before retry\n");
        clock().sleep_for(milliseconds(shown));
        wait *= 2;
    }
    // Set by now, because the loop runs at least once and a success returns from inside it.
    return *last_error;
}

}  // namespace qv::sync
