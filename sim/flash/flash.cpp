// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "flash/flash.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/paths.h"

namespace zelkio::sim {
namespace {

// Presents the flash as files under the root: the partition table and a device file for each
// partition. The object keeps its own copy of the partitions and the table text; setters change
// that state first and then rewrite the file concerned. The root is held by reference and must
// outlive the object.
constexpr const char kMtdHeader[] = "dev:    size   erasesize  name\n";

}  // namespace

std::string mtd_table(const std::vector<PartitionModel> &partitions) {
    std::string text = kMtdHeader;
    for (const PartitionModel &p : partitions) {
        // The text needs 22 bytes with its NUL: size 0x20000 and erasesize 0x10000 give ":
        // 00020000 00010000" plus a space and the opening quote.
        char numbers[32];
        (void)std::snprintf(numbers, sizeof numbers, ": %08x %08x \"", p.size, p.erasesize);
        text += p.device + numbers + p.name + "\"\n";
    }
    return text;
}

Flash::Flash(const RootDirectory &root, const FlashModel &model)
    : root_(root),
      partitions_(model.partitions),
      table_text_(model.mtd_table.value_or(mtd_table(model.partitions))),
      table_present_(model.mtd_present) {
    set_table_present(table_present_);
    deny_table(model.mtd_deny);
    for (size_t i = 0; i < partitions_.size(); ++i) {
        write_device(i);
        deny_partition(i, partitions_[i].deny);
    }
}

void Flash::set_table_present(bool present) {
    table_present_ = present;
    if (present) {
        root_.write(kMtdTablePath, table_text_);
    } else {
        root_.remove(kMtdTablePath);
    }
}

void Flash::set_table_text(std::string text) {
    // Text set while the table is absent is kept, and appears with the next
    // set_table_present(true).
    table_text_ = std::move(text);
    if (table_present_) {
        root_.write(kMtdTablePath, table_text_);
    }
}

void Flash::deny_table(int error) const {
    root_.deny(kMtdTablePath, error);
}

std::string Flash::device_path(size_t partition) const {
    // at() throws std::out_of_range for a partition that does not exist.
    return kDeviceDir + partitions_.at(partition).device;
}

void Flash::deny_partition(size_t partition, int error) const {
    root_.deny(device_path(partition), error);
}

void Flash::set_unreadable(size_t partition, bool unreadable) {
    partitions_.at(partition).unreadable = unreadable;
    // The content is kept while unreadable, so turning this off writes back the latest bytes,
    // including those set meanwhile by write_partition().
    write_device(partition);
}

void Flash::write_partition(size_t partition, std::string bytes) {
    partitions_.at(partition).content = std::move(bytes);
    write_device(partition);
}

void Flash::write_device(size_t partition) const {
    const PartitionModel &p = partitions_.at(partition);
    const std::string path = device_path(partition);
    if (p.unreadable) {
        // The device file has to go first, since a directory cannot be created where a regular
        // file stands.
        root_.remove(path);
        std::filesystem::create_directories(root_.file(path));
    } else {
        root_.write(path, p.content);
    }
}

}  // namespace zelkio::sim
