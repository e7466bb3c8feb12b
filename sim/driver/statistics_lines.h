// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The driver's statistics as the control file shows them after the
// parameter lines: the module counts, the I/O processor's state, the cycle
// figures and their legend, then the model's own fixed lines.
#ifndef ZELKIO_SIM_DRIVER_STATISTICS_LINES_H
#define ZELKIO_SIM_DRIVER_STATISTICS_LINES_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/io_driver.h"
#include "model/model.h"

namespace zelkio::sim {

std::vector<std::string> statistics_lines(const Model &model, const CycleStatistics &statistics,
                                          uint32_t output_delay_us);

}  // namespace zelkio::sim

#endif
