// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "driver/io_cycle.h"

#include <utility>

namespace zelkio::sim {

IoCycle::IoCycle(DescriptorWords &words, const Model &model, CycleClock clock)
    : words_(words),
      clock_(std::move(clock)),
      outputs_(model.modules.size()),
      wires_(model.wires),
      output_delay_us_(model.output_delay_us) {
    for (size_t i = 0; i < model.modules.size(); ++i) {
        const ModuleModel &m = model.modules[i];
        if (m.type == kDigitalOutput) {
            // Starting from the readback makes a model whose readback differs
            // from its value converge at the first cycle, as a driver would.
            outputs_[i] = Output{true, m.readback, m.readback, m.readback, m.stuck_mask};
        }
    }
}

uint32_t IoCycle::wire_level(const WireModel &wire) const {
    const uint32_t line = (outputs_[wire.output].lines >> wire.output_bit) & 1U;
    return wire.inverted ? line ^ 1U : line;
}

void IoCycle::prime() {
    for (uint32_t w = 0; w < wires_.size(); ++w) {
        if (!wires_[w].broken) {
            drive(w, wire_level(wires_[w]));
        }
    }
}

void IoCycle::pick_up() {
    for (uint32_t m = 0; m < outputs_.size(); ++m) {
        Output &out = outputs_[m];
        if (!out.digital) {
            continue;
        }
        const uint32_t value = words_.load(m, Word::kValue);
        if (value != out.seen) {
            out.seen = value;
            ++changes_;
            schedule(clock_() + output_delay_us_, EventKind::kApply, m, value);
        }
    }
}

void IoCycle::run_due() {
    const int64_t now_us = clock_();
    while (!events_.empty() && events_.top().due_us <= now_us) {
        const Event event = events_.top();
        events_.pop();
        if (event.kind == EventKind::kApply) {
            apply(event);
        } else if (!wires_[event.target].broken) {
            drive(event.target, event.level);
        }
    }
}

std::optional<int64_t> IoCycle::next_event() const {
    if (events_.empty()) {
        return std::nullopt;
    }
    return events_.top().due_us;
}

void IoCycle::schedule(int64_t due_us, EventKind kind, uint32_t target, uint32_t level) {
    events_.push(Event{due_us, sequence_++, kind, target, level});
}

// The lines take the commanded levels except where stuck; readback shows
// them, and each wire from a line that changed carries the change on. The
// wire delays count from when readback took the new levels, not from when
// the change was due: a change applied late must not make its inputs
// follow early.
void IoCycle::apply(const Event &event) {
    Output &out = outputs_[event.target];
    const uint32_t lines = (event.level & ~out.stuck_mask) | (out.lines & out.stuck_mask);
    const uint32_t changed = lines ^ out.lines;
    out.applied = event.level;
    out.lines = lines;
    words_.store(event.target, Word::kReadback, lines);
    const int64_t shown_us = clock_();
    for (uint32_t w = 0; w < wires_.size(); ++w) {
        const WireModel &wire = wires_[w];
        if (wire.output == event.target && ((changed >> wire.output_bit) & 1U) != 0) {
            schedule(shown_us + wire.delay_us, EventKind::kDrive, w, wire_level(wire));
        }
    }
}

void IoCycle::drive(uint32_t wire, uint32_t level) {
    const WireModel &w = wires_[wire];
    set_input_bits(w.input, 1U << w.input_bit, level << w.input_bit);
}

void IoCycle::set_input_bits(uint32_t module, uint32_t mask, uint32_t bits) {
    const uint32_t old = words_.load(module, Word::kValue);
    words_.store(module, Word::kValue, (old & ~mask) | (bits & mask));
}

void IoCycle::set_stuck_bits(uint32_t module, uint32_t mask) {
    Output &out = outputs_.at(module);
    out.stuck_mask = mask;
    // Re-applying the last applied command lets freed bits take their level;
    // changes still on their way keep their order behind it.
    schedule(clock_(), EventKind::kApply, module, out.applied);
}

void IoCycle::set_wire_broken(uint32_t wire, bool broken) {
    WireModel &w = wires_.at(wire);
    const bool mended = w.broken && !broken;
    w.broken = broken;
    if (mended) {
        schedule(clock_(), EventKind::kDrive, wire, wire_level(w));
    }
}

void IoCycle::set_wire_delay(uint32_t wire, uint32_t delay_us) {
    wires_.at(wire).delay_us = delay_us;
}

}  // namespace zelkio::sim
