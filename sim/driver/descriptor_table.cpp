// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "driver/descriptor_table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zelkio::sim {
namespace {

// Creates the memory file, maps its descriptor range shared, and reaches the words in it through a
// view. The constructor sizes the file, maps it and then writes the model's descriptors, so the
// view from words() finds them in place. The destructor unmaps the range, so no view or word
// address may be used after it. Loads acquire and stores release: a reader that acquires a new
// word also sees what was stored before it.
size_t offset_of(Word word) {
    switch (word) {
        case Word::kValue:
            return kValueOffset;
        case Word::kReadback:
            return kReadbackOffset;
        case Word::kType:
            break;
    }
    // kType leaves the switch to return here, which gives the function a result on every path.
    return kTypeOffset;
}

[[noreturn]] void fail(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

uint32_t *DescriptorView::word_address(uint32_t module, Word word) const {
    if (module >= mod_count_) {
        throw std::out_of_range("no module " + std::to_string(module));
    }
    // Widening `module` first makes the product a size_t rather than a 32-bit one. With mod_size
    // 64, module 3 starts at byte 192, and the word's offset is added to that.
    unsigned char *address = base_ + size_t{module} * mod_size_ + offset_of(word);
    // The model keeps mod_size a multiple of 4, so every word is aligned.
    return reinterpret_cast<uint32_t *>(address);
}

uint32_t DescriptorView::load(uint32_t module, Word word) const {
    return __atomic_load_n(word_address(module, word), __ATOMIC_ACQUIRE);
}

void DescriptorView::store(uint32_t module, Word word, uint32_t value) {
    __atomic_store_n(word_address(module, word), value, __ATOMIC_RELEASE);
}

DescriptorTable::DescriptorTable(const std::filesystem::path &path, const Model &model)
    : view_(nullptr, model.mod_size, model.mod_count) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("cannot create " + path.string());
    }
    const uint64_t file_size = model.memory_file_size();
    // O_TRUNC has emptied an older file, so after this every byte not written later reads as zero.
    if (ftruncate(fd, static_cast<off_t>(file_size)) != 0) {
        // close() may overwrite errno, which fail() reads for its message, so the first error is
        // kept across it.
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("cannot size " + path.string());
    }
    // A map_size of 0 still gets one page, so that the driver has a table.
    length_ = model.map_size > 0 ? model.map_size : 1;
    // mmap takes only a page-aligned offset, so a `model.base` that is not one ends in the
    // exception below. The mapping stays valid once the descriptor is closed.
    mapping_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                    static_cast<off_t>(model.base));
    const int error = errno;
    ::close(fd);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        errno = error;
        fail("cannot map " + path.string());
    }
    view_ = DescriptorView(static_cast<unsigned char *>(mapping_), model.mod_size, model.mod_count);
    write_descriptors(model);
}

DescriptorTable::~DescriptorTable() {
    if (mapping_ != nullptr) {
        munmap(mapping_, length_);
    }
}

void DescriptorTable::write_descriptors(const Model &model) {
    auto *table = static_cast<unsigned char *>(mapping_);
    for (uint32_t i = 0; i < model.modules.size(); ++i) {
        const ModuleModel &m = model.modules[i];
        view_.store(i, Word::kType, m.type);
        view_.store(i, Word::kValue, m.value);
        view_.store(i, Word::kReadback, m.readback);
        if (m.name) {
            // The model has checked that the name fits with its NUL.
            std::memcpy(table + size_t{i} * model.mod_size + kNameOffset, m.name->c_str(),
                        m.name->size() + 1);
        }
    }
}

}  // namespace zelkio::sim
