/*
 * Checks which steps a run takes after a sign-in. A request() stays pending until
 * take_next_steps() hands it out and clears it; with nothing pending, the steps are the full sync
 * alone. Taking the steps changes the object, so each case starts from a fresh one.
 */
#include "sync/post_sign_in_run.h"

#include <gtest/gtest.h>

namespace qv::sync {
namespace {

using Steps = PostSignInRun::Steps;

bool same(const Steps& a, const Steps& b) { return a.pull_first == b.pull_first && a.full_sync == b.full_sync; }

TEST(PostSignInRun, AnOrdinaryRunIsTheFullSyncAlone) {
    PostSignInRun run;
    EXPECT_TRUE(same(run.take_next_steps(), Steps{false, true}));
}

TEST(PostSignInRun, ASignInPullsFirstOnceAndMaySkipTheFullSync) {
    struct Case {
        const char* what;
        bool skip_full_sync;
        Steps first;
    };
    const Case cases[] = {
        {"full sync after the pull", false, {true, true}},
        {"the pull alone", true, {true, false}},
    };
    for (const auto& c : cases) {
        PostSignInRun run;
        run.request(c.skip_full_sync);
        EXPECT_TRUE(same(run.take_next_steps(), c.first)) << c.what;
        // The request is taken by exactly one run; the next is an ordinary one.
        EXPECT_TRUE(same(run.take_next_steps(), Steps{false, true})) << c.what;
    }
}

TEST(PostSignInRun, ALaterSignInReplacesAnEarlierRequestNotYetTaken) {
    PostSignInRun run;
    run.request(true);
    // The first request alone would give {true, false}; the full sync is back because the last
    // call decides.
    run.request(false);
    EXPECT_TRUE(same(run.take_next_steps(), Steps{true, true}));
}

}  // namespace
}  // namespace qv::sync
