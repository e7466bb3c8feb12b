// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A fixed-size histogram of microsecond values, for percentiles over runs of
// any length: memory stays the same whatever the number of samples.
#ifndef ZELKIO_TOOL_HISTOGRAM_H
#define ZELKIO_TOOL_HISTOGRAM_H

#include <array>
#include <cstdint>

namespace zelkio::tool {

// Values below kExactBelow have a bucket each; above, every power of two is
// split into kSubBuckets buckets, so a bucket's width is under 1/128 of its
// values (0.8 %, well below the pass period for any latency worth a look).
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
    // The value below which a fraction `p` (0 < p <= 1) of the samples
    // lie: the middle of the bucket holding that rank, kept within
    // [min, max]; exact below kExactBelow and for the top rank. 0 without
    // samples.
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

}  // namespace zelkio::tool

#endif
