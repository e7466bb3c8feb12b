// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// For the loop-back tester's unit tests and the tools built on it: a clock
// that tests set by hand, an in-memory stream to print into, module
// descriptors in ordinary memory and checks between them.
#ifndef ZELKIO_TESTS_SUPPORT_QUORB_FAKES_H
#define ZELKIO_TESTS_SUPPORT_QUORB_FAKES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.h"
#include "clock.h"
#include "zelkio.h"

namespace quorb::test {

// A 64-byte descriptor: the public head and the name field.
struct FakeDescriptor {
    ModuleDescriptor head;
    char name[32];
};
static_assert(sizeof(FakeDescriptor) == 64);

// A check from `output`'s line `out_bit` to `input`'s line `in_bit`, as
// binding leaves it: about to restart.
inline LoopbackCheck make_check(FakeDescriptor &output, FakeDescriptor &input, int32_t out_bit,
                                int32_t in_bit, bool inverted = false) {
    LoopbackCheck c{};
    c.out_module = &output.head;
    c.in_module = &input.head;
    c.out_bit = out_bit;
    c.in_bit = in_bit;
    c.out_mask = 1U << out_bit;
    c.in_mask = 1U << in_bit;
    c.in_invert = inverted ? c.in_mask : 0;
    c.state = CHECK_RESTART;
    return c;
}

class FakeClock final : public Clock {
  public:
    explicit FakeClock(int64_t start = 1'700'000'000'000'000) : now_(start) {}
    int64_t now_us() noexcept override {
        ++reads_;
        return now_;
    }
    void set(int64_t now) { now_ = now; }
    void advance(int64_t us) { now_ += us; }
    int reads() const { return reads_; }

  private:
    int64_t now_;
    int reads_ = 0;
};

// A FILE* whose text the test reads back.
class MemoryStream {
  public:
    MemoryStream() : file_(open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    FILE *file() const { return file_; }
    // Everything written so far, including what is still buffered.
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }
    // What has reached the stream through the writer's own flushes.
    std::string flushed() const { return std::string(data_ != nullptr ? data_ : "", size_); }

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

}  // namespace quorb::test

#endif
