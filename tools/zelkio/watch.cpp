// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// watch: a line per change of the watched lines and words until a signal
// or the wanted number of changes.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/standard_output.h"
#include "failure.h"
#include "module_source.h"
#include "output.h"
#include "signals.h"
#include "watcher.h"

namespace zelkio::tool {
namespace {

// The tester's time stamp and the microseconds within its second, as
// gpiomon shows the fraction of its time stamps.
std::string stamp_with_microseconds(int64_t time_us) {
    return local_time_text(time_us) + microsecond_fraction(time_us);
}

void print_event(const Watcher &watcher, const WatchEvent &event, int64_t time_us, bool json) {
    const Operand &operand = watcher.operand(event.operand);
    if (json) {
        print_json_line(event_json(operand, event, local_time_text(time_us), time_us));
    } else {
        (void)std::printf("%s\n",
                          event_text(operand, event, stamp_with_microseconds(time_us)).c_str());
    }
}

std::vector<Operand> watched(const WatchOptions &options, const quorb::ModuleLookup &lookup) {
    std::vector<Operand> operands;
    for (const std::string &text : options.operands) {
        operands.push_back(resolve_operand(text, lookup));
        if (options.edges.any() && !operands.back().bit) {
            throw UsageError("--rising and --falling watch lines (MOD:BIT), not a module: " + text);
        }
    }
    return operands;
}

}  // namespace

int watch_command(const WatchOptions &options) {
    const uint32_t count = options.count.value_or(0);
    const std::unique_ptr<ModuleSource> source = open_module_source(options.route);
    std::vector<Operand> operands = watched(options, source->lookup());
    stop_on_signals();
    source->follow(operands);
    Watcher watcher(std::move(operands));
    std::vector<WatchEvent> events;
    uint32_t seen = 0;
    while (!stop_requested()) {
        events.clear();
        watcher.poll(events);
        const int64_t now = source->seen_at_us();
        for (const WatchEvent &event : events) {
            if (!options.edges.passes(event)) {
                continue;
            }
            print_event(watcher, event, now, options.json);
            if (count != 0 && ++seen == count) {
                return kExitSuccess;
            }
        }
        // A reader gone or a full disk: nothing more that is watched would
        // arrive (main reports the write error).
        if (!events.empty() && !common::standard_output_arrived()) {
            return common::kExitFailure;
        }
        source->await_change(options.period_us);
    }
    return kExitSuccess;
}

}  // namespace zelkio::tool
