// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One loop-back check: an output bit driven by the tester and the input bit
// wired back to it. Field order is part of the tester's layout.
#ifndef QUORB_CHECK_H
#define QUORB_CHECK_H

#include <cstdint>

#include "zelkio.h"

namespace quorb {

// A check's step in its measurement cycle.
enum CheckState : int32_t {
    CHECK_DRIVE = 0,         // the output bit is to be toggled
    CHECK_AWAIT_OUTPUT = 1,  // waiting for the output module to report it
    CHECK_AWAIT_INPUT = 2,   // waiting for the input to follow, under the limit
    CHECK_PAUSE = 4,         // pausing after a completed cycle
    CHECK_RESTART = 5,       // about to begin a new cycle
};

struct LoopbackCheck {
    ModuleDescriptor *out_module;
    ModuleDescriptor *in_module;
    int32_t out_bit;          // magnitude of the output's bit number, 0-31
    int32_t in_bit;           // magnitude of the input's bit number, 0-31
    uint32_t out_mask;        // 1 << out_bit
    uint32_t out_level;       // level last driven onto the output bit: 0 or out_mask
    uint32_t in_mask;         // 1 << in_bit
    uint32_t in_invert;       // in_mask for an inverted input, else 0
    int64_t phase_start;      // clock reading at which the current phase began
    int32_t out_latency;      // last output latency, us
    int32_t in_latency;       // last input latency, us; -1 after a timeout
    int32_t prev_in_latency;  // in_latency before its last measurement
    CheckState state;
    // Since the last drive the input showed the level opposite to the one
    // awaited: only then can it follow. 1 or 0.
    uint32_t in_left_level;
};

}  // namespace quorb

#endif
