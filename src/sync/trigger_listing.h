// The listing of the user's trigger documents as a sync and a pull read it: the documents, and what
// the listing held that could not be read.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "sync/firestore_client.h"
#include "sync/trigger_documents.h"

namespace qv::sync {

// The trigger documents of a listing, each decoded once, and what the listing held that could not be read. A trigger
// whose document could not be read is neither deleted, written nor uploaded on either side: nothing
// may be judged from a document that was not seen.
struct TriggerListing {
    std::vector<CloudTriggerDocument> docs;   // in listing order
    std::vector<std::string> unreadable_ids;     // document ids, in reply order
    std::set<std::string> unreadable_id_set;
    std::set<std::string> unreadable_triggers;   // the triggers those documents stand for
    bool unnamed = false;                        // an element that names no document of the collection

    bool unreadable(const std::string& trigger) const {
        return unreadable_triggers.count(trigger) > 0 || unreadable_id_set.count(trigger_document_id(trigger)) > 0;
    }
};

// One listing; fails as the listing failed (no partial picture of the collection).
Result<TriggerListing> list_trigger_documents(const FirestoreClient& client, const std::string& collection);
// The same, tried up to three times while the failure is retryable, with a wait between attempts
// only (1 s, then 2 s, through the injected clock), each announced with a "[SYNC_ERROR] Retry
// attempt" line; a failed last attempt ends the listing at once. The last failure has the context
// "Failed to fetch remote mappings".
Result<TriggerListing> list_with_retries(const FirestoreClient& client, const std::string& collection);

}  // namespace qv::sync
