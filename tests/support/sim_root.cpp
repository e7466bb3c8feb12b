// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/descriptor.h"
#include "core/paths.h"
#include "flash/flash.h"
#include "preload/sim_paths.h"

namespace zelkio::test {
namespace fs = std::filesystem;

namespace {

// Given to each partition by write_partitions whatever its length: 0x10000 is 65536 bytes.
constexpr uint32_t kEraseSize = 0x10000;

// Stores the word in the host's byte order. memcpy needs no alignment, but the caller must have
// sized `bytes` to at least offset + 4.
void put_word(std::string &bytes, size_t offset, uint32_t word) {
    std::memcpy(bytes.data() + offset, &word, sizeof word);
}

// Digits only, lower case: 4096 gives "1000", and the caller adds the "0x". A 32-bit value needs
// at most eight digits, so the buffer always holds it.
std::string hex(uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

fs::path SimRoot::file(std::string_view managed_path) const {
    return root_.file(managed_path);
}

void SimRoot::activate() const {
    setenv(sim::kRootVariable, root_.path().c_str(), 1);
}

void SimRoot::write_control(std::string_view text) const {
    root_.write(kControlPath, text);
}

void SimRoot::publish_table(uint32_t base, uint32_t descriptor_size,
                            const std::vector<FakeModule> &modules, uint32_t size) const {
    // Zero asks for the exact length, so three descriptors of 64 bytes give 192. Another value is
    // published as it is, even if it contradicts mod_size times mod_count.
    if (size == 0) {
        size = descriptor_size * static_cast<uint32_t>(modules.size());
    }
    write_control("base=0x" + hex(base) + "\nsize=" + std::to_string(size) +
                  "\nmod_size=" + std::to_string(descriptor_size) +
                  "\nmod_count=" + std::to_string(modules.size()) + "\n");
    write_memory(base, descriptor_size, modules, size);
}

void SimRoot::write_memory(uint32_t base, uint32_t descriptor_size,
                           const std::vector<FakeModule> &modules, uint32_t size) const {
    // The larger of the two lengths: a `size` too small for the modules still leaves room to write
    // them all, and a larger one leaves a tail of zeros.
    std::string table(std::max<size_t>(size, descriptor_size * modules.size()), '\0');
    for (size_t i = 0; i < modules.size(); ++i) {
        const size_t at = i * descriptor_size;
        put_word(table, at + kValueOffset, modules[i].value);
        put_word(table, at + kReadbackOffset, modules[i].readback);
        put_word(table, at + kTypeOffset, modules[i].type);
        // Without this check the unsigned subtraction below would wrap for a descriptor that ends
        // before the name field. A long name is cut to the room left and then has no terminating
        // zero; a short one is followed by zeros.
        if (descriptor_size > kNameOffset) {
            const size_t room = descriptor_size - kNameOffset;
            std::memcpy(table.data() + at + kNameOffset, modules[i].name.data(),
                        std::min(room, modules[i].name.size()));
        }
    }
    // Emptied first because poke_memory does not truncate: bytes of an earlier table would
    // otherwise survive around the new one.
    root_.write(kMemoryPath, "");
    poke_memory(base, table);
}

void SimRoot::poke_memory(uint64_t offset, std::string_view bytes) const {
    // No O_TRUNC, so bytes outside the written range stay. Writing past the end extends the file
    // with a hole, which keeps a table at a high base cheap. A short write counts as failure.
    const int fd = ::open(file(kMemoryPath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                      static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write the memory file");
    }
    ::close(fd);
}

void SimRoot::write_partitions(const std::vector<Partition> &partitions) const {
    std::vector<sim::PartitionModel> models;
    for (size_t i = 0; i < partitions.size(); ++i) {
        sim::PartitionModel model;
        model.name = partitions[i].name;
        // The position in the vector gives the device number, so the second partition is mtd1 in
        // both the table and the device directory.
        model.device = "mtd" + std::to_string(i);
        model.size = static_cast<uint32_t>(partitions[i].bytes.size());
        model.erasesize = kEraseSize;
        write_device(kDeviceDir + model.device, partitions[i].bytes);
        models.push_back(std::move(model));
    }
    write_mtd_table(sim::mtd_table(models));
}

void SimRoot::write_mtd_table(std::string_view text) const {
    root_.write(kMtdTablePath, text);
}

void SimRoot::write_device(std::string_view device_path, std::string_view bytes) const {
    root_.write(device_path, bytes);
}

void SimRoot::deny(std::string_view managed_path, int error) const {
    root_.deny(managed_path, error);
}

void SimRoot::allow(std::string_view managed_path) const {
    root_.deny(managed_path, 0);
}

void SimRoot::remove(std::string_view managed_path) const {
    root_.remove(managed_path);
}

// The iterator's own descriptor on the directory is counted too, so compare two results of this
// function rather than rely on one.
int open_descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace zelkio::test
