// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A clock that tests set by hand, an in-memory stream to print into, and a
// module descriptor in ordinary memory.
#ifndef QUORB_TESTS_FAKES_H
#define QUORB_TESTS_FAKES_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "zelkio.h"

namespace quorb::test {

// A 64-byte descriptor: the public head and the name field.
struct FakeDescriptor {
    ModuleDescriptor head;
    char name[32];
};
static_assert(sizeof(FakeDescriptor) == 64);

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
