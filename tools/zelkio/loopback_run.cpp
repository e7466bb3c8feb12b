// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "loopback_run.h"

#include <algorithm>

#include "measure.h"

namespace zelkio::tool {

using quorb::CheckState;

namespace {

uint32_t input_level(const quorb::LoopbackCheck &check) noexcept {
    return static_cast<const volatile uint32_t &>(check.in_module->value) & check.in_mask;
}

void add_once(std::vector<size_t> &checks, size_t check) {
    if (std::find(checks.begin(), checks.end(), check) == checks.end()) {
        checks.push_back(check);
    }
}

// Whether the output's readback shows the level commanded.
bool output_settled(const quorb::LoopbackCheck &check) noexcept {
    const auto &module = static_cast<const volatile ModuleDescriptor &>(*check.out_module);
    return ((module.readback ^ module.value) & check.out_mask) == 0;
}

// The input level the check's last drive awaits.
uint32_t awaited_level(const quorb::LoopbackCheck &check) noexcept {
    return (check.out_level != 0 ? check.in_mask : 0U) ^ check.in_invert;
}

}  // namespace

LoopbackRun::LoopbackRun(std::span<quorb::LoopbackCheck> checks, quorb::Clock &clock)
    : checks_(checks),
      records_(checks.size()),
      last_driven_(checks.size()),
      clock_(&clock),
      started_(clock.now_us()),
      last_pass_(started_) {
    for (const quorb::LoopbackCheck &check : checks_) {
        input_levels_.push_back(input_level(check));
    }
}

void LoopbackRun::pass() {
    const size_t driven = drive_next();
    for (size_t i = 0; i < checks_.size(); ++i) {
        // A check moves one state per pass, and drives only through drive_next.
        if (i == driven || checks_[i].state == quorb::CHECK_DRIVE) {
            continue;
        }
        const CheckState before = checks_[i].state;
        quorb::step_check(checks_[i], *clock_);
        record_step(i, before);
    }
    // After the steps, so that a readback seen in this pass lets the moves
    // seen with it count.
    watch_inputs();
    const int64_t now = clock_->now_us();
    pass_periods_.add(quorb::elapsed_us(now, last_pass_));
    last_pass_ = now;
}

// An input that moves follows the output edge that came last: another
// check's (crossed wires), or its own away from the awaited level (the
// opposite polarity). A move towards it is the check's own business.
void LoopbackRun::watch_inputs() {
    for (size_t i = 0; i < checks_.size(); ++i) {
        const uint32_t level = input_level(checks_[i]);
        if (level == input_levels_[i]) {
            continue;
        }
        input_levels_[i] = level;
        // Before the last edge's readback changed, a move is what was still
        // travelling when the run began: nothing to lay it to.
        if (last_driven_ == checks_.size() ||
            checks_[last_driven_].state == quorb::CHECK_AWAIT_OUTPUT) {
            continue;
        }
        const bool own = last_driven_ == i;
        if (own &&
            (checks_[i].state != quorb::CHECK_AWAIT_INPUT || level == awaited_level(checks_[i]))) {
            continue;
        }
        add_once(records_[i].suspected, last_driven_);
    }
}

// Round robin from the check after the last one driven, so that none waits
// for ever behind the others. Returns the check driven, or size().
size_t LoopbackRun::drive_next() noexcept {
    if (!outputs_settled() || edge_in_flight()) {
        return checks_.size();
    }
    const size_t n = checks_.size();
    const size_t first = last_driven_ == n ? 0 : last_driven_ + 1;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (first + k) % n;
        if (checks_[i].state == quorb::CHECK_DRIVE) {
            quorb::step_check(checks_[i], *clock_);
            last_driven_ = i;
            return i;
        }
    }
    return n;
}

// A level commanded just before the run (a plain `zelkio set`) may still be
// on its way to the readback: a drive before it arrived would see the
// readback change on its own, too early. So the first drives wait until
// every output shows its commanded level; one that does not within the
// limit is a timeout of its check.
bool LoopbackRun::outputs_settled() noexcept {
    if (settled_) {
        return true;
    }
    const bool late = elapsed_us() > quorb::kInputLimitUs;
    settled_ = true;
    for (size_t i = 0; i < checks_.size(); ++i) {
        if (output_settled(checks_[i])) {
            continue;
        }
        if (late) {
            ++records_[i].timeouts;
        } else {
            settled_ = false;
        }
    }
    return settled_;
}

bool LoopbackRun::in_flight(size_t i) const noexcept {
    const quorb::LoopbackCheck &check = checks_[i];
    return check.state == quorb::CHECK_AWAIT_INPUT ||
           (check.state == quorb::CHECK_AWAIT_OUTPUT && !waiting_past_limit(i));
}

bool LoopbackRun::edge_in_flight() const noexcept {
    for (size_t i = 0; i < checks_.size(); ++i) {
        if (in_flight(i)) {
            return true;
        }
    }
    return false;
}

void LoopbackRun::record_step(size_t i, CheckState before) {
    const quorb::LoopbackCheck &check = checks_[i];
    CheckRecord &record = records_[i];
    if (before == quorb::CHECK_AWAIT_OUTPUT && check.state == quorb::CHECK_AWAIT_INPUT) {
        record.output_followed = true;
    } else if (before == quorb::CHECK_AWAIT_INPUT && check.state == quorb::CHECK_PAUSE) {
        record.output.add(check.out_latency);
        record.input.add(check.in_latency);
        record.suspected.clear();
    } else if (before == quorb::CHECK_AWAIT_INPUT && check.state == quorb::CHECK_RESTART) {
        ++record.timeouts;
        for (const size_t other : record.suspected) {
            add_once(record.followed, other);
        }
        record.suspected.clear();
    }
}

int64_t LoopbackRun::elapsed_us() const noexcept {
    return quorb::elapsed_us(clock_->now_us(), started_);
}

bool LoopbackRun::waiting_past_limit(size_t i) const noexcept {
    const quorb::LoopbackCheck &check = checks_[i];
    return check.state == quorb::CHECK_AWAIT_OUTPUT &&
           quorb::elapsed_us(clock_->now_us(), check.phase_start) > quorb::kInputLimitUs;
}

bool LoopbackRun::stuck(size_t i) const noexcept {
    return checks_[i].state == quorb::CHECK_AWAIT_OUTPUT &&
           (!records_[i].output_followed || waiting_past_limit(i));
}

bool LoopbackRun::finished(const RunEnd &end) const noexcept {
    if (end.count == 0) {
        return elapsed_us() >= end.duration_us;
    }
    for (size_t i = 0; i < checks_.size(); ++i) {
        const CheckRecord &record = records_[i];
        if (record.output.count() + record.timeouts < end.count && !waiting_past_limit(i)) {
            return false;
        }
    }
    return true;
}

uint64_t LoopbackRun::samples() const noexcept {
    uint64_t total = 0;
    for (const CheckRecord &record : records_) {
        total += record.output.count();
    }
    return total;
}

int64_t LoopbackRun::worst_output_us() const noexcept {
    int64_t worst = 0;
    for (const CheckRecord &record : records_) {
        worst = std::max(worst, record.output.max());
    }
    return worst;
}

int64_t LoopbackRun::worst_input_us() const noexcept {
    int64_t worst = 0;
    for (const CheckRecord &record : records_) {
        worst = std::max(worst, record.input.max());
    }
    return worst;
}

void run_to_end(LoopbackRun &run, const RunEnd &end, const RunHooks &hooks) {
    while (!run.finished(end) && !hooks.stop_requested()) {
        run.pass();
        hooks.after_pass(run);
        hooks.sleep_us(quorb::kPassSleepUs);
    }
}

}  // namespace zelkio::tool
