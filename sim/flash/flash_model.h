// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The controller's flash as a model describes it ("/proc/mtd" and its
// partitions, docs/sim-model.md): plain, already checked values that the
// model reader fills in and Flash brings up in a root. The flash's own
// types, so that sim/flash needs nothing of the rest of the model.
#ifndef ZELKIO_SIM_FLASH_FLASH_MODEL_H
#define ZELKIO_SIM_FLASH_FLASH_MODEL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelkio::sim {

struct PartitionModel {
    std::string name;
    std::string device;  // "mtd0"
    uint32_t size = 0;
    uint32_t erasesize = 0;
    std::string content;  // the device's bytes, exactly `size` long
    int deny = 0;
    bool unreadable = false;
};

struct FlashModel {
    bool mtd_present = true;
    int mtd_deny = 0;
    std::optional<std::string> mtd_table;  // "/proc/mtd" verbatim, else made from the partitions
    std::vector<PartitionModel> partitions;
};

}  // namespace zelkio::sim

#endif
