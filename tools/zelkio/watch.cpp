// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// watch: a line per change of the watched lines and words until a signal
// or the wanted number of changes.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "clock.h"
#include "commands.h"
#include "failure.h"
#include "library.h"
#include "output.h"
#include "signals.h"
#include "watcher.h"

namespace zelkio::tool {
namespace {

void print_event(const Watcher &watcher, const WatchEvent &event, int64_t time_us, bool json) {
    const Operand &operand = watcher.operand(event.operand);
    const std::string stamp = local_time_text(time_us);
    if (json) {
        print_json_line(event_json(operand, event, stamp, time_us));
    } else {
        (void)std::printf("%s\n", event_text(operand, event, stamp).c_str());
    }
}

}  // namespace

int watch_command(const WatchOptions &options) {
    const uint32_t count = options.count.value_or(0);
    require_modules();
    std::vector<Operand> operands;
    for (const std::string &text : options.operands) {
        operands.push_back(resolve_operand(text, library_lookup()));
    }
    stop_on_signals();
    Watcher watcher(std::move(operands));
    quorb::Clock &clock = quorb::time_of_day();
    std::vector<WatchEvent> events;
    uint32_t seen = 0;
    while (!stop_requested()) {
        events.clear();
        watcher.poll(events);
        const int64_t now = clock.now_us();
        for (const WatchEvent &event : events) {
            print_event(watcher, event, now, options.json);
            if (count != 0 && ++seen == count) {
                return kExitSuccess;
            }
        }
        (void)usleep(options.period_us);
    }
    return kExitSuccess;
}

}  // namespace zelkio::tool
