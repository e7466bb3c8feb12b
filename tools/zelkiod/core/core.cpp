// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/core.h"

#include <cerrno>
#include <utility>

namespace zelkio::daemon {
namespace {

// The only mask check_lines accepts for an analog output.
constexpr uint32_t kWholeWord = ~uint32_t{0};

std::vector<bool> output_modules(const std::vector<ModuleInfo> &modules) {
    std::vector<bool> outputs;
    outputs.reserve(modules.size());
    for (const ModuleInfo &module : modules) {
        outputs.push_back(is_output(module.kind));
    }
    return outputs;
}

}  // namespace

// The members are initialised in declaration order: modules_ comes first because loop_ and claims_
// are built from it. Only the table's modules have been moved out by then, so its descriptors are
// still there for loop_.
Core::Core(ModuleTable table, int64_t period_us)
    : modules_(std::move(table.modules)),
      loop_(std::move(table.descriptors), output_modules(modules_), period_us),
      claims_(modules_.size()) {}

HolderId Core::open_holder(std::string consumer, uid_t uid) {
    const std::lock_guard lock(mutex_);
    // Numbers start at kNoHolder + 1 and only count up, so the id of a closed holder is not handed
    // out again.
    const HolderId holder = next_holder_++;
    holders_.emplace(holder, Holder{std::move(consumer), uid});
    return holder;
}

void Core::set_consumer(HolderId holder, std::string consumer) {
    const std::lock_guard lock(mutex_);
    const auto found = holders_.find(holder);
    // An id that is not open is ignored.
    if (found != holders_.end()) {
        found->second.consumer = std::move(consumer);
    }
}

void Core::close_holder(HolderId holder) {
    const std::lock_guard lock(mutex_);
    // The empty list releases every line of the holder. Dropping claims and record under one lock
    // keeps other threads from finding a line claimed by a holder whose name is already gone.
    // Nothing is submitted to the loop, so output levels stay.
    claims_.release(holder, {});
    holders_.erase(holder);
}

// Needs no lock, since modules_ is const. It must pass before claims_ is touched, because Claims
// indexes modules unchecked. An empty list is valid, which lets release use it to mean every line.
int Core::check_lines(const std::vector<LineChange> &lines) const {
    for (const LineChange &line : lines) {
        // The range test comes first because the kind is then looked up by this index.
        if (line.module >= modules_.size() || line.mask == 0) {
            return -EINVAL;
        }
        const ModuleKind kind = modules_[line.module].kind;
        // A digital output takes any non-empty mask, an analog one only the whole word: 0x0000ffff
        // on an analog output gives -EINVAL.
        if (!is_output(kind) || (kind == ModuleKind::kAnalogOutput && line.mask != kWholeWord)) {
            return -EINVAL;
        }
    }
    return 0;
}

// Reads holders_ without locking, so the caller must hold mutex_; locking again here would be
// undefined, as std::mutex is not recursive. An unknown holder gives an empty name.
std::string Core::consumer_of(HolderId holder) const {
    const auto found = holders_.find(holder);
    return found == holders_.end() ? std::string() : found->second.consumer;
}

int Core::claim(HolderId holder, const std::vector<LineChange> &lines, std::string *busy_holder) {
    if (const int invalid = check_lines(lines)) {
        return invalid;
    }
    const std::lock_guard lock(mutex_);
    // The name is looked up under the same lock as the failed claim, so the other holder cannot
    // close or be renamed in between.
    if (const HolderId other = claims_.claim(holder, lines)) {
        if (busy_holder != nullptr) {
            *busy_holder = consumer_of(other);
        }
        return -EBUSY;
    }
    return 0;
}

std::optional<std::string> Core::holder_of(HolderId asking, uint32_t module, uint32_t line) const {
    // The limit on line also keeps the shift below defined, as shifting a 32-bit value by 32 or
    // more is not.
    if (module >= modules_.size() || line >= 32) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    const HolderId other = claims_.other_holder(asking, module, 1U << line);
    if (other == kNoHolder) {
        return std::nullopt;
    }
    return consumer_of(other);
}

int Core::release(HolderId holder, const std::vector<LineChange> &lines,
                  std::vector<LineChange> *released) {
    if (const int invalid = check_lines(lines)) {
        return invalid;
    }
    const std::lock_guard lock(mutex_);
    // Lines the holder did not have are missing from this list, so it may be shorter than the
    // request or empty, and the call still returns 0.
    std::vector<LineChange> had = claims_.release(holder, lines);
    if (released != nullptr) {
        *released = std::move(had);
    }
    return 0;
}

// Expects changes that passed check_lines and mutex_ held. An implicit set is only tested against
// other holders and takes no claim itself, so the lines stay free for a later claim.
int Core::check_set(HolderId holder, const std::vector<LineChange> &changes, bool implicit,
                    std::string *busy_holder) const {
    for (const LineChange &change : changes) {
        if (!implicit && !claims_.holds(holder, change.module, change.mask)) {
            return -EPERM;
        }
        if (implicit) {
            if (const HolderId other = claims_.other_holder(holder, change.module, change.mask)) {
                if (busy_holder != nullptr) {
                    *busy_holder = consumer_of(other);
                }
                return -EBUSY;
            }
        }
    }
    return 0;
}

int Core::set_async(HolderId holder, std::vector<LineChange> changes, bool implicit, SetDone done,
                    std::string *busy_holder) {
    if (const int invalid = check_lines(changes)) {
        return invalid;
    }
    // Checked and handed over under one lock, so that a claim taken after
    // this check cannot be overtaken by it.
    const std::lock_guard lock(mutex_);
    if (const int refused = check_set(holder, changes, implicit, busy_holder)) {
        return refused;
    }
    loop_.submit(std::move(changes), std::move(done));
    return 0;
}

std::future<SetResult> Core::set(HolderId holder, std::vector<LineChange> changes, bool implicit,
                                 std::string *busy_holder) {
    // Shared because std::function needs a copyable callable and std::promise can only be moved.
    // The lambda's copy keeps the promise alive after this function returns.
    auto promise = std::make_shared<std::promise<SetResult>>();
    std::future<SetResult> result = promise->get_future();
    const int refused = set_async(
        holder, std::move(changes), implicit,
        [promise](SetResult outcome) { promise->set_value(std::move(outcome)); }, busy_holder);
    // After a refusal the callback never runs, so the promise is fulfilled here instead; the two
    // paths exclude each other, and a second set_value would throw. As the callback runs on the
    // I/O loop's thread, waiting on the future from that thread would block for ever.
    if (refused != 0) {
        promise->set_value({refused, nullptr});
    }
    return result;
}

}  // namespace zelkio::daemon
