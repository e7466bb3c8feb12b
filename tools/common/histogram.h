// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The one histogram of microsecond figures that the programs and the
// simulated driver report percentiles from (zelkio's loop-back latencies and
// pass periods, the driver's cycle lateness), so that a p99 means the same in
// every report. Its size is fixed whatever the number of samples.
//
// Resolution (log-linear): one bucket per microsecond below kExactBelow
// (256 us); above, each power of two is split into kSubBuckets (128) equal
// buckets, so a bucket is narrower than 1/128 of the values it holds.
// Samples are clamped to [0, 2^32 - 1] us.
//
// Percentile p (nearest rank): the sample of rank max(1, ceil(p * count)),
// counted from the smallest. Shown exactly when it lies below kExactBelow or
// is the largest sample; otherwise as the middle of its bucket, kept within
// [min, max], which is within 1/256 of the sample. min and max are exact.
#ifndef ZELKIO_COMMON_HISTOGRAM_H
#define ZELKIO_COMMON_HISTOGRAM_H

#include <array>
#include <cstdint>

namespace zelkio::common {

class LatencyHistogram {
  public:
    static constexpr uint32_t kExactBelow = 256;
    static constexpr uint32_t kSubBuckets = 128;
    static constexpr uint32_t kOctaves = 24;  // 2^8 .. 2^32
    static constexpr uint32_t kBuckets = kExactBelow + kOctaves * kSubBuckets;

    // Negative values (a clock stepping back) count as 0; values above
    // 32 bits as the largest.
    void add(int64_t value_us) noexcept;

    uint64_t count() const noexcept { return count_; }
    // Exact; 0 without samples.
    int64_t min() const noexcept { return count_ == 0 ? 0 : min_; }
    int64_t max() const noexcept { return count_ == 0 ? 0 : max_; }
    double mean() const noexcept;
    // The nearest-rank percentile above, for 0 < p <= 1; 0 without samples.
    int64_t percentile(double p) const noexcept;

    uint64_t bucket_count(uint32_t bucket) const noexcept { return counts_[bucket]; }
    // The lowest value of a bucket and the number of values it holds.
    static uint32_t bucket_low(uint32_t bucket) noexcept;
    static uint32_t bucket_width(uint32_t bucket) noexcept;
    static uint32_t bucket_of(uint32_t value) noexcept;
    // The value a bucket stands for in percentiles and plots.
    int64_t representative(uint32_t bucket) const noexcept;

  private:
    std::array<uint64_t, kBuckets> counts_{};
    uint64_t count_ = 0;
    uint64_t sum_ = 0;
    int64_t min_ = 0;
    int64_t max_ = 0;
};

}  // namespace zelkio::common

#endif
