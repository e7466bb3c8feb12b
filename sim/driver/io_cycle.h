// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What the simulated driver does to the descriptor words, as a function of
// time: output changes picked up at a cycle, shown in readback after the
// output delay, and carried by the wires to the inputs after each wire's
// delay. Times are microseconds on the clock the cycle is given (the
// monotonic clock in the driver, a hand-driven one in tests). The cycle
// reads it just after it sees or shows a change, so that each delay counts
// from when its cause became visible, however late the cycle ran.
#ifndef ZELKIO_SIM_DRIVER_IO_CYCLE_H
#define ZELKIO_SIM_DRIVER_IO_CYCLE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "driver/descriptor_table.h"
#include "model/model.h"

namespace zelkio::sim {

// Microseconds on a monotonic clock.
using CycleClock = std::function<int64_t()>;

class IoCycle {
  public:
    IoCycle(DescriptorWords &words, const Model &model, CycleClock clock);

    // Drives every wired input from the output lines' levels at once.
    void prime();
    // A cycle's start: reads every output's value word and schedules what
    // changed since the last pickup, output_delay after it was seen.
    void pick_up();
    // Carries out every event due by now. The wires from a readback that
    // changed follow each its delay after the readback was shown.
    void run_due();
    // When the earliest pending event falls due.
    std::optional<int64_t> next_event() const;

    // Changes while running. A bit that stops being stuck, or a wire that is
    // mended, catches up with the commanded level at once.
    void set_stuck_bits(uint32_t module, uint32_t mask);
    void set_wire_broken(uint32_t wire, bool broken);
    void set_wire_delay(uint32_t wire, uint32_t delay_us);
    void set_output_delay(uint32_t delay_us) { output_delay_us_ = delay_us; }
    uint32_t output_delay() const { return output_delay_us_; }
    // Sets the `mask` bits of an input's value word to those of `bits`.
    void set_input_bits(uint32_t module, uint32_t mask, uint32_t bits);

    uint64_t changes() const { return changes_; }
    const std::vector<WireModel> &wires() const { return wires_; }
    uint32_t stuck_bits(uint32_t module) const { return outputs_.at(module).stuck_mask; }

  private:
    struct Output {
        bool digital = false;
        uint32_t seen = 0;     // value word at the last pickup
        uint32_t applied = 0;  // commanded value of the last applied change
        uint32_t lines = 0;    // levels the lines are driven to (= readback)
        uint32_t stuck_mask = 0;
    };
    enum class EventKind { kApply, kDrive };
    struct Event {
        int64_t due_us = 0;
        uint64_t sequence = 0;  // keeps events of equal time in order
        EventKind kind = EventKind::kApply;
        uint32_t target = 0;  // kApply: output module; kDrive: wire
        uint32_t level = 0;   // kApply: commanded value; kDrive: 0 or 1
    };
    struct Later {
        bool operator()(const Event &a, const Event &b) const {
            return a.due_us != b.due_us ? a.due_us > b.due_us : a.sequence > b.sequence;
        }
    };

    void schedule(int64_t due_us, EventKind kind, uint32_t target, uint32_t level);
    void apply(const Event &event);
    void drive(uint32_t wire, uint32_t level);
    uint32_t wire_level(const WireModel &wire) const;

    DescriptorWords &words_;
    CycleClock clock_;
    std::vector<Output> outputs_;
    std::vector<WireModel> wires_;
    uint32_t output_delay_us_;
    std::priority_queue<Event, std::vector<Event>, Later> events_;
    uint64_t sequence_ = 0;
    uint64_t changes_ = 0;
};

}  // namespace zelkio::sim

#endif
