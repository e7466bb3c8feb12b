// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "loopback_run.h"

#include <algorithm>

#include "measure.h"

namespace zelkio::tool {

using quorb::CheckState;

LoopbackRun::LoopbackRun(std::span<quorb::LoopbackCheck> checks, quorb::Clock &measure,
                         quorb::Clock &run) noexcept
    : checks_(checks),
      records_(checks.size()),
      measure_(&measure),
      run_(&run),
      started_(run.now_us()),
      last_pass_(started_) {}

void LoopbackRun::pass() noexcept {
    for (size_t i = 0; i < checks_.size(); ++i) {
        const CheckState before = checks_[i].state;
        quorb::step_check(checks_[i], *measure_);
        record_step(i, before);
    }
    const int64_t now = run_->now_us();
    pass_periods_.add(quorb::elapsed_us(now, last_pass_));
    last_pass_ = now;
}

void LoopbackRun::record_step(size_t i, CheckState before) noexcept {
    const quorb::LoopbackCheck &check = checks_[i];
    CheckRecord &record = records_[i];
    if (before == quorb::CHECK_AWAIT_OUTPUT && check.state == quorb::CHECK_AWAIT_INPUT) {
        record.output_followed = true;
    } else if (before == quorb::CHECK_AWAIT_INPUT && check.state == quorb::CHECK_PAUSE) {
        record.output.add(check.out_latency);
        record.input.add(check.in_latency);
    } else if (before == quorb::CHECK_AWAIT_INPUT && check.state == quorb::CHECK_RESTART) {
        ++record.timeouts;
    }
}

int64_t LoopbackRun::elapsed_us() const noexcept {
    return quorb::elapsed_us(run_->now_us(), started_);
}

bool LoopbackRun::waiting_past_limit(size_t i) const noexcept {
    const quorb::LoopbackCheck &check = checks_[i];
    return check.state == quorb::CHECK_AWAIT_OUTPUT &&
           quorb::elapsed_us(measure_->now_us(), check.phase_start) > quorb::kInputLimitUs;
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
