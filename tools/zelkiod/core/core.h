// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The core that front ends talk to: the module table, the holders and
// their claims, and the I/O loop that stores what they set.
#ifndef ZELKIOD_CORE_CORE_H
#define ZELKIOD_CORE_CORE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/claims.h"
#include "core/front_end.h"
#include "core/io_loop.h"
#include "core/modules.h"

namespace zelkio::daemon {

class Core : public FrontEnd {
  public:
    Core(ModuleTable table, int64_t period_us);

    // The I/O loop's thread.
    void start() { loop_.start(); }
    // Stores what is pending and ends the loop's thread.
    void stop() { loop_.stop(); }

    const std::vector<ModuleInfo> &modules() const override { return modules_; }
    std::shared_ptr<const Snapshot> snapshot() const override { return loop_.snapshot(); }

    HolderId open_holder(std::string consumer, uid_t uid) override;
    void set_consumer(HolderId holder, std::string consumer) override;
    void close_holder(HolderId holder) override;

    int claim(HolderId holder, const std::vector<LineChange> &lines,
              std::string *busy_holder) override;
    std::optional<std::string> holder_of(HolderId asking, uint32_t module,
                                         uint32_t line) const override;
    int release(HolderId holder, const std::vector<LineChange> &lines,
                std::vector<LineChange> *released) override;

    int set_async(HolderId holder, std::vector<LineChange> changes, bool implicit, SetDone done,
                  std::string *busy_holder = nullptr) override;
    std::future<SetResult> set(HolderId holder, std::vector<LineChange> changes, bool implicit,
                               std::string *busy_holder = nullptr) override;

    uint64_t watch(Watcher watcher) override { return loop_.watch(std::move(watcher)); }
    void unwatch(uint64_t token) override { loop_.unwatch(token); }
    LoopCounters loop_counters() const override { return {loop_.ticks(), loop_.overruns()}; }

  private:
    struct Holder {
        std::string consumer;
        uid_t uid;
    };

    // 0, or -EINVAL for a line that is not an output's or a mask that is
    // empty or splits an analog output's word.
    int check_lines(const std::vector<LineChange> &lines) const;
    // Under mutex_.
    int check_set(HolderId holder, const std::vector<LineChange> &changes, bool implicit,
                  std::string *busy_holder) const;
    std::string consumer_of(HolderId holder) const;

    const std::vector<ModuleInfo> modules_;
    IoLoop loop_;

    mutable std::mutex mutex_;  // holders_, claims_, next_holder_
    std::map<HolderId, Holder> holders_;
    Claims claims_;
    HolderId next_holder_ = kNoHolder + 1;
};

}  // namespace zelkio::daemon

#endif
