// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A simulator root for tests: the simulator's own RootDirectory in a
// temporary directory, filled through the simulator's own formats (deny
// files, the MTD table, the descriptor layout), so that the library's tests
// and the simulator cannot disagree about a root. Processes under the
// preload see its files in place of "/proc/zelk-io", "/dev/mem",
// "/proc/mtd" and "/dev/mtd*".
#ifndef ZELKIO_TESTS_SUPPORT_SIM_ROOT_H
#define ZELKIO_TESTS_SUPPORT_SIM_ROOT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "root/root_directory.h"

namespace zelkio::test {

// One descriptor to place in the memory file.
struct FakeModule {
    uint32_t type = 0;
    std::string name;
    uint32_t value = 0;
    uint32_t readback = 0;
};

class SimRoot {
  public:
    SimRoot() = default;
    SimRoot(const SimRoot &) = delete;
    SimRoot &operator=(const SimRoot &) = delete;

    const std::filesystem::path &path() const { return root_.path(); }
    // Where a managed path lives inside the root ("/dev/mem" -> root/dev/mem).
    std::filesystem::path file(std::string_view managed_path) const;

    // Sets ZELKIO_SIM_ROOT to this root for the calling process.
    void activate() const;

    // The control file, verbatim.
    void write_control(std::string_view text) const;
    // Parameter lines for a table at `base` of `modules` descriptors of
    // `descriptor_size` bytes each, and the memory file holding it. `size`
    // defaults to the table's exact length.
    void publish_table(uint32_t base, uint32_t descriptor_size,
                       const std::vector<FakeModule> &modules, uint32_t size = 0) const;
    // The memory file alone: a sparse file with `modules` at offset `base`.
    void write_memory(uint32_t base, uint32_t descriptor_size,
                      const std::vector<FakeModule> &modules, uint32_t size) const;
    // Raw bytes at an offset of the memory file.
    void poke_memory(uint64_t offset, std::string_view bytes) const;

    // "/proc/mtd" with one line per partition, devices mtd0, mtd1, ... in order.
    struct Partition {
        std::string name;
        std::string bytes;
    };
    void write_partitions(const std::vector<Partition> &partitions) const;
    // "/proc/mtd" verbatim, for malformed tables.
    void write_mtd_table(std::string_view text) const;
    // A device file verbatim ("/dev/mtd3").
    void write_device(std::string_view device_path, std::string_view bytes) const;

    // Makes every open of `managed_path` fail with `error`, even for root.
    void deny(std::string_view managed_path, int error) const;
    void allow(std::string_view managed_path) const;
    // Removes the file behind a managed path.
    void remove(std::string_view managed_path) const;

  private:
    sim::RootDirectory root_;
};

// Counts this process's open file descriptors.
int open_descriptor_count();

}  // namespace zelkio::test

#endif
