// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The I/O loop: the one place where output words are stored. Each tick it
// applies the changes handed in since the last one as one store per module
// word, takes a snapshot of every module, and tells the watchers when the
// snapshot differs from the one before.
#ifndef ZELKIOD_CORE_IO_LOOP_H
#define ZELKIOD_CORE_IO_LOOP_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/front_end.h"
#include "zelkio.h"

namespace zelkio::daemon {

class IoLoop {
  public:
    // `descriptors` per module index; `outputs` says which of them zelkiod
    // stores into (their value words are read once, here) and reads a
    // readback of. Takes the first snapshot.
    IoLoop(std::vector<ModuleDescriptor *> descriptors, std::vector<bool> outputs,
           int64_t period_us);
    ~IoLoop();
    IoLoop(const IoLoop &) = delete;
    IoLoop &operator=(const IoLoop &) = delete;

    // The thread that ticks every period; stop() applies what is pending
    // in a last tick and joins it.
    void start();
    void stop();

    // Validated changes for the next tick; `done` runs on the loop's thread
    // once they are stored.
    void submit(std::vector<LineChange> changes, FrontEnd::SetDone done);

    std::shared_ptr<const Snapshot> snapshot() const;

    uint64_t watch(FrontEnd::Watcher watcher);
    // Once it returns, the watcher is not called again.
    void unwatch(uint64_t token);

    uint64_t ticks() const { return ticks_; }
    uint64_t overruns() const { return overruns_; }

    // One tick at `now_us` (the thread's work; tests call it directly).
    void tick(int64_t now_us);

  private:
    struct Pending {
        std::vector<LineChange> changes;
        FrontEnd::SetDone done;
    };

    void run();
    // Waits until a change is handed in, the loop stops, or `until_us`;
    // true if changes wait.
    bool wait_for_changes_until(int64_t until_us);
    bool store(const std::vector<Pending> &pending);
    bool readback_differs(const Snapshot &snapshot) const;
    std::shared_ptr<Snapshot> read_snapshot(int64_t now_us) const;
    void notify(const std::shared_ptr<const Snapshot> &before,
                const std::shared_ptr<const Snapshot> &after);

    const std::vector<ModuleDescriptor *> descriptors_;
    const std::vector<bool> outputs_;
    const int64_t period_us_;
    // Per module: the value word zelkiod stored last (outputs only); only
    // the loop's thread touches it after construction.
    std::vector<uint32_t> stored_;
    uint64_t sequence_ = 0;
    // The loop's thread only: after a store, until when it looks for the
    // readback, and whether it still differs.
    int64_t confirm_until_us_ = 0;
    bool awaiting_readback_ = false;

    std::mutex pending_mutex_;
    std::vector<Pending> pending_;
    std::condition_variable wake_;  // a change handed in, or stop

    mutable std::mutex snapshot_mutex_;
    std::shared_ptr<const Snapshot> snapshot_;

    std::mutex watchers_mutex_;
    std::map<uint64_t, FrontEnd::Watcher> watchers_;
    uint64_t next_token_ = 1;

    std::atomic<uint64_t> ticks_{0};
    std::atomic<uint64_t> overruns_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace zelkio::daemon

#endif
