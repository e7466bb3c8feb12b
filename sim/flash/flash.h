// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The controller's flash as the kernel shows it: "/proc/mtd" and one device
// file per partition in the root.
#ifndef ZELKIO_SIM_FLASH_FLASH_H
#define ZELKIO_SIM_FLASH_FLASH_H

#include <cstddef>
#include <string>
#include <vector>

#include "flash/flash_model.h"
#include "root/root_directory.h"

namespace zelkio::sim {

// "/proc/mtd" in the kernel's format for these partitions.
std::string mtd_table(const std::vector<PartitionModel> &partitions);

class Flash {
  public:
    Flash(const RootDirectory &root, const FlashModel &model);

    // Absent: "/proc/mtd" does not exist. Present: written again.
    void set_table_present(bool present);
    // "/proc/mtd" verbatim from now on.
    void set_table_text(std::string text);
    void deny_table(int error) const;

    size_t count() const { return partitions_.size(); }
    // "/dev/mtd1" for partition 1.
    std::string device_path(size_t partition) const;
    // Every open of the device fails with `error` (0: allowed again).
    void deny_partition(size_t partition, int error) const;
    // Unreadable: a directory stands in for the device, which opens fine
    // while every read fails with EISDIR.
    void set_unreadable(size_t partition, bool unreadable);
    // Replaces the device's bytes (kept unreadable if it is).
    void write_partition(size_t partition, std::string bytes);

  private:
    void write_device(size_t partition) const;

    const RootDirectory &root_;
    std::vector<PartitionModel> partitions_;
    std::string table_text_;
    bool table_present_;
};

}  // namespace zelkio::sim

#endif
