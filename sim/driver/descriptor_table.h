// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The driver's descriptor table: a shared mapping of the memory file that
// processes under the preload map as "/dev/mem". Every access to a word is
// one 32-bit atomic load or store, since those processes change the words
// at any time.
#ifndef ZELKIO_SIM_DRIVER_DESCRIPTOR_TABLE_H
#define ZELKIO_SIM_DRIVER_DESCRIPTOR_TABLE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/descriptor.h"
#include "model/model.h"

namespace zelkio::sim {

enum class Word { kValue, kReadback, kType };

// The words the I/O cycle works on; a seam so that the cycle is tested on
// plain memory with a hand-driven clock.
class DescriptorWords {
  public:
    virtual ~DescriptorWords() = default;
    virtual uint32_t load(uint32_t module, Word word) const = 0;
    virtual void store(uint32_t module, Word word, uint32_t value) = 0;
};

// Atomic access to the words of descriptors laid out `mod_size` bytes apart
// from `base`, which must stay valid and 4-byte aligned.
class DescriptorView : public DescriptorWords {
  public:
    DescriptorView(unsigned char *base, uint32_t stride, uint32_t count)
        : base_(base), mod_size_(stride), mod_count_(count) {}
    uint32_t load(uint32_t module, Word word) const override;
    void store(uint32_t module, Word word, uint32_t value) override;
    uint32_t count() const { return mod_count_; }

  private:
    uint32_t *word_address(uint32_t module, Word word) const;

    unsigned char *base_;
    uint32_t mod_size_;
    uint32_t mod_count_;
};

// The memory file at `path`, sparse, `model.memory_file_size()` long, with
// the model's descriptors written at `model.base` and that range mapped.
class DescriptorTable {
  public:
    DescriptorTable(const std::filesystem::path &path, const Model &model);
    ~DescriptorTable();
    DescriptorTable(const DescriptorTable &) = delete;
    DescriptorTable &operator=(const DescriptorTable &) = delete;

    DescriptorView &words() { return view_; }
    const DescriptorView &words() const { return view_; }

  private:
    void write_descriptors(const Model &model);

    void *mapping_ = nullptr;
    size_t length_ = 0;
    DescriptorView view_;
};

}  // namespace zelkio::sim

#endif
