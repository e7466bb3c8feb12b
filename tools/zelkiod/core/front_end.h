// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What a front end of zelkiod (the local socket, Modbus TCP) sees of the
// core: the module table, the latest snapshot, holders with their claims,
// changes handed to the I/O loop, and change notifications. Front ends
// never touch the mapping; the I/O loop is the only writer of output words.
#ifndef ZELKIOD_CORE_FRONT_END_H
#define ZELKIOD_CORE_FRONT_END_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelkio::daemon {

// From the module's type word: 1 and 2 are the driver's digital kinds; the
// type words the configuration names as analog outputs
// (analog_output_types) are analog outputs; every other module is read
// only, served as an analog input.
enum class ModuleKind { kDigitalInput, kDigitalOutput, kAnalogInput, kAnalogOutput };

inline bool is_output(ModuleKind kind) {
    return kind == ModuleKind::kDigitalOutput || kind == ModuleKind::kAnalogOutput;
}

struct ModuleInfo {
    uint32_t index = 0;
    std::string name;  // empty when the descriptor carries none
    ModuleKind kind = ModuleKind::kAnalogInput;
    uint32_t type = 0;  // the type word
};

// One consistent reading of every module, taken by the I/O loop after it
// applied the tick's changes.
struct Snapshot {
    uint64_t sequence = 0;           // one more per tick
    int64_t time_us = 0;             // CLOCK_MONOTONIC microseconds
    std::vector<uint32_t> value;     // per module index: the value word
    std::vector<uint32_t> readback;  // per module index: the readback word (outputs), else 0
};

// Lines of one module: `mask` names them, `bits` (within mask) are their
// levels. An analog output has one line, the whole word: mask 0xffffffff.
struct LineChange {
    uint32_t module = 0;
    uint32_t mask = 0;
    uint32_t bits = 0;
};

using HolderId = uint64_t;

// The result of a set: 0 or a negative errno, and the snapshot taken right
// after the store (null on failure).
using SetResult = std::pair<int, std::shared_ptr<const Snapshot>>;

// Implemented by the core. Every member may be called from any thread.
class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    virtual const std::vector<ModuleInfo> &modules() const = 0;
    // The latest snapshot; never null once the core runs.
    virtual std::shared_ptr<const Snapshot> snapshot() const = 0;

    // A holder per connection (and one "modbus" holder). `consumer` names
    // it in other clients' EBUSY messages.
    virtual HolderId open_holder(std::string consumer, uid_t uid) = 0;
    virtual void set_consumer(HolderId holder, std::string consumer) = 0;
    // Drops the holder's claims; the lines keep their levels.
    virtual void close_holder(HolderId holder) = 0;

    // All or nothing (`bits` ignored). 0; -EBUSY with *busy_holder set to
    // the consumer holding one of the lines; -EINVAL for a module that is
    // not an output or out of range, or an empty mask. Claiming a line the
    // holder already has is no error.
    virtual int claim(HolderId holder, const std::vector<LineChange> &lines,
                      std::string *busy_holder) = 0;
    // The consumer of the holder other than `asking` that has the line, if
    // any (for naming the line of an EBUSY).
    virtual std::optional<std::string> holder_of(HolderId asking, uint32_t module,
                                                 uint32_t line) const = 0;
    // The given lines (bits ignored) or, when empty, all of the holder's.
    // Lines it does not hold are left alone. 0 or -EINVAL as for claim;
    // `released`, unless null, gets the lines the holder had, one change
    // per module in module order.
    virtual int release(HolderId holder, const std::vector<LineChange> &lines,
                        std::vector<LineChange> *released) = 0;

    // Hands the changes to the I/O loop, which stores them in its next tick
    // as one store per module word. Checked at once: -EINVAL as for claim;
    // implicit = false (local clients): every line must be held by the
    // holder, else -EPERM; implicit = true (Modbus): a line needs no claim,
    // but one that another holder has gives -EBUSY (*busy_holder names it).
    // A refused set changes nothing.
    //
    // set_async returns 0 when the changes were handed over, and `done`
    // then runs on the I/O loop's thread once they are stored (it must not
    // block); or the refusal, and `done` never runs.
    using SetDone = std::function<void(SetResult)>;
    virtual int set_async(HolderId holder, std::vector<LineChange> changes, bool implicit,
                          SetDone done, std::string *busy_holder = nullptr) = 0;
    // The same, waited for through a future; a refusal is ready at once,
    // with a null snapshot.
    virtual std::future<SetResult> set(HolderId holder, std::vector<LineChange> changes,
                                       bool implicit, std::string *busy_holder = nullptr) = 0;

    // Called on the I/O loop's thread after each tick whose snapshot differs
    // from the one before; must not block (queue and return). Returns a
    // token for unwatch.
    using Watcher = std::function<void(std::shared_ptr<const Snapshot> before,
                                       std::shared_ptr<const Snapshot> after)>;
    virtual uint64_t watch(Watcher watcher) = 0;
    virtual void unwatch(uint64_t token) = 0;

    // The I/O loop's counters, for statistics.
    struct LoopCounters {
        uint64_t ticks = 0;
        uint64_t overruns = 0;  // ticks that began more than a period late
    };
    virtual LoopCounters loop_counters() const = 0;
};

// A front end running on threads of its own (Modbus): stopped and joined
// when destroyed.
class Service {
  public:
    virtual ~Service() = default;
};

}  // namespace zelkio::daemon

#endif
