// The triggers editor's cloud pull, run on a worker thread of its own so that the window keeps
// drawing frames (and pumping the thread's messages, which the keyboard hook needs) while the pull
// waits on the network.
//
// Threading: start(), running() and take_finished() are called on the window's thread only; the
// job runs on the worker. The destructor joins the worker, so a window keeps itself open until
// take_finished() has answered (the join is then immediate).
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "core/error.h"

namespace qv {

class EditorCloudPull {
public:
    EditorCloudPull() = default;
    ~EditorCloudPull();
    EditorCloudPull(const EditorCloudPull&) = delete;
    EditorCloudPull& operator=(const EditorCloudPull&) = delete;

    // Starts the job on the worker; false (and nothing started) while an earlier job has not been
    // taken yet.
    bool start(std::function<Status()> job);
    // A job was started and its outcome not taken yet.
    bool running() const { return worker_.joinable(); }
    // The job's outcome once it has ended, handed out once (the worker is joined then); none while
    // it runs or when nothing was started.
    std::optional<Status> take_finished();

private:
    std::thread worker_;
    std::atomic<bool> done_{false};
    Status outcome_;  // written by the worker before done_, read after it
};

}  // namespace qv
