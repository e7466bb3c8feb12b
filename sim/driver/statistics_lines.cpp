// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "driver/statistics_lines.h"

#include <algorithm>

namespace zelkio::sim {
namespace {

// Formats the model's module counts and a snapshot of the cycle figures as text lines, keeping no
// state between calls. The output delay is a parameter of its own because it can change while the
// driver runs, whereas the cycle period is taken from the model.
std::string digital_counts(const Model &model) {
    const auto count = [&](uint32_t type) {
        // Modules of other types enter neither count, so the two need not add up to the number of
        // modules.
        return std::count_if(model.modules.begin(), model.modules.end(),
                             [type](const ModuleModel &m) { return m.type == type; });
    };
    return "gpio: outputs=" + std::to_string(count(kDigitalOutput)) +
           " inputs=" + std::to_string(count(kDigitalInput)) +
           " wires=" + std::to_string(model.wires.size());
}

}  // namespace

std::vector<std::string> statistics_lines(const Model &model, const CycleStatistics &s,
                                          uint32_t output_delay_us) {
    // The legend takes its threshold from kLateCycleUs, the constant that start_cycle() counts by,
    // so text and count stay in step.
    std::vector<std::string> lines = {
        digital_counts(model),
        std::string("stm32: state=") + (s.running ? "running" : "stopped") + " cycle_us=" +
            std::to_string(model.cycle_us) + " output_delay_us=" + std::to_string(output_delay_us),
        "stat_io: cycles=" + std::to_string(s.cycles) + " late=" + std::to_string(s.late_cycles) +
            " skipped=" + std::to_string(s.skipped_cycles) + " max_late_us=" +
            std::to_string(s.max_late_us) + " p99_late_us=" + std::to_string(s.p99_late_us) +
            " changes=" + std::to_string(s.changes),
        "legend: cycles=I/O cycles run, late=cycles started " + std::to_string(kLateCycleUs) +
            " us or more late, skipped=cycles not run because one ran a period late, "
            "changes=output changes picked up",
    };
    lines.insert(lines.end(), model.stats_lines.begin(), model.stats_lines.end());
    return lines;
}

}  // namespace zelkio::sim
