// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// quorb: loop-back latency tester for a controller whose digital outputs are
// wired back to its digital inputs. Every argument is one check descriptor,
// output-module:output-bit=input-module:input-bit; the program runs until it
// is interrupted.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "check.h"
#include "common/exit_status.h"
#include "common/standard_output.h"
#include "console.h"
#include "measure.h"
#include "messages.h"
#include "startup.h"
#include "zelkio.h"

namespace {

constexpr char kUsage[] =
    "usage: quorb [OUTPUT:BIT=INPUT:BIT]...\n"
    "Toggles each output bit, times how long the output module takes to report\n"
    "the new level and how long the wired-back input bit then takes to follow,\n"
    "and shows the latest latencies in microseconds at most ten times a second\n"
    "until interrupted.\n"
    "  OUTPUT, INPUT  module index (decimal, 0x hexadecimal, leading-0 octal)\n"
    "                 or module name\n"
    "  BIT            bit number 0 to 31; a negative input bit expects the input\n"
    "                 to follow inverted\n"
    "Status: out>in [output-latency/input-latency] per check; -1 marks an input\n"
    "that did not follow within 2 s.\n"
    "Example: quorb 1:3=0:-7 DO1:0=DI1:0\n";

// "--help" and "--version" hold no ':' and so are never valid descriptors:
// answering them, alone, takes nothing away from the descriptor syntax.
bool answered_option(std::span<char *const> arguments) {
    if (arguments.size() != 1) {
        return false;
    }
    if (std::strcmp(arguments[0], "--help") == 0) {
        (void)std::fputs(kUsage, stdout);
        return true;
    }
    if (std::strcmp(arguments[0], "--version") == 0) {
        (void)std::printf("quorb %s (%s)\n", QUORB_VERSION, zelkio_lib_version());
        return true;
    }
    return false;
}

constexpr quorb::ModuleLookup kLibraryLookup{&GetModule, &GetModuleByName};

// How quorb ends after its output: a failure when some of it did not arrive
// (a full disk), which it reports by the status alone.
int status_after_output() {
    return zelkio::common::standard_output_arrived() ? zelkio::common::kExitSuccess
                                                     : zelkio::common::kExitFailure;
}

}  // namespace

int main(int argc, char **argv) {
    // The 100 us sleep between passes sets the resolution; the default 50 us
    // timer slack would stretch it by half.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const std::span<char *const> arguments(argv + 1, static_cast<size_t>(argc - 1));
    if (answered_option(arguments)) {
        return status_after_output();
    }
    if (!quorb::library_ready(zelkio_lib_init(), stderr)) {
        return 1;
    }
    std::vector<quorb::LoopbackCheck> checks;
    if (!quorb::build_checks(arguments, kLibraryLookup, stderr, checks)) {
        return 1;
    }
    (void)quorb::log_stamped(quorb::kNumberOfTests, argc - 1);
    (void)std::fputc('\n', stdout);
    if (checks.empty()) {
        return status_after_output();
    }
    quorb::run_measurement_loop(checks);
}
