// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "measure.h"

#include <unistd.h>

namespace quorb {
namespace {

// The driver changes descriptor words at any time: each access is one
// 32-bit volatile load or store, never carried over between steps.
uint32_t read_word(const volatile uint32_t &word) noexcept {
    return word;
}
void write_word(volatile uint32_t &word, uint32_t value) noexcept {
    word = value;
}

bool input_followed(const LoopbackCheck &check) noexcept {
    const uint32_t sample = read_word(check.in_module->value) & check.in_mask;
    return (sample != check.in_invert) == (check.out_level != 0);
}

void drive_output(LoopbackCheck &check, Clock &clock) noexcept {
    // The opposite of what the output module reports, so that the readback
    // has to change: a line already at the driven level proves nothing.
    check.out_level = (read_word(check.out_module->readback) & check.out_mask) ^ check.out_mask;
    // Sampled before the store, before anything could follow it.
    check.in_left_level = input_followed(check) ? 0 : 1;
    // Only this check's bit changes; the other bits keep their levels.
    const uint32_t commanded = read_word(check.out_module->value);
    write_word(check.out_module->value, (commanded & ~check.out_mask) | check.out_level);
    check.phase_start = clock.now_us();
    check.state = CHECK_AWAIT_OUTPUT;
}

void await_output(LoopbackCheck &check, Clock &clock) noexcept {
    if ((read_word(check.out_module->readback) & check.out_mask) != check.out_level) {
        return;  // no time limit: a stuck output keeps its check here
    }
    check.out_latency = latency_us(clock.now_us(), check.phase_start);
    check.phase_start = clock.now_us();
    check.state = CHECK_AWAIT_INPUT;
}

void await_input(LoopbackCheck &check, Clock &clock) noexcept {
    // The limit is tested before the input is sampled.
    if (elapsed_us(clock.now_us(), check.phase_start) > kInputLimitUs) {
        check.in_latency = -1;
        check.state = CHECK_RESTART;
        return;
    }
    // Followed means moved: an input that already showed the awaited level
    // when the output was driven has to leave it and come back.
    if (!input_followed(check)) {
        check.in_left_level = 1;
        return;
    }
    if (check.in_left_level == 0) {
        return;
    }
    check.prev_in_latency = check.in_latency;
    check.in_latency = latency_us(clock.now_us(), check.phase_start);
    check.phase_start = clock.now_us();
    check.state = CHECK_PAUSE;
}

void pause(LoopbackCheck &check, Clock &clock) noexcept {
    if (elapsed_us(clock.now_us(), check.phase_start) > kPauseUs) {
        check.state = CHECK_RESTART;
    }
}

}  // namespace

void step_check(LoopbackCheck &check, Clock &clock) noexcept {
    switch (check.state) {
        case CHECK_RESTART:
            check.state = CHECK_DRIVE;
            return;
        case CHECK_DRIVE:
            drive_output(check, clock);
            return;
        case CHECK_AWAIT_OUTPUT:
            await_output(check, clock);
            return;
        case CHECK_AWAIT_INPUT:
            await_input(check, clock);
            return;
        case CHECK_PAUSE:
            pause(check, clock);
            return;
    }
}

int32_t shown_in_latency(const LoopbackCheck &check) noexcept {
    return check.in_latency < 0 || check.prev_in_latency < 0 ? -1 : check.in_latency;
}

void write_status_line(std::span<const LoopbackCheck> checks, StatusPrinter &printer) noexcept {
    for (size_t i = 0; i < checks.size(); ++i) {
        if (i > 0) {
            printer.print("  ");
        }
        const LoopbackCheck &check = checks[i];
        printer.print("%d>%d [%-5d/%5d]", check.out_bit, check.in_bit, check.out_latency,
                      shown_in_latency(check));
    }
    printer.print("\n");
}

void run_pass(std::span<LoopbackCheck> checks, Clock &clock, StatusPrinter &printer) noexcept {
    for (LoopbackCheck &check : checks) {
        step_check(check, clock);
    }
    write_status_line(checks, printer);
}

void run_measurement_loop(std::span<LoopbackCheck> checks) noexcept {
    Clock &clock = time_of_day();
    StatusPrinter &printer = status_printer();
    for (;;) {
        run_pass(checks, clock, printer);
        (void)usleep(kPassSleepUs);
    }
}

}  // namespace quorb
