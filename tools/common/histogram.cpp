// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zelkio::common {
namespace {

// Maps each sample to a slot of a fixed array and maps slots back to value ranges. bucket_of picks
// the slot that add increments; bucket_low and bucket_width invert it for representative, which
// percentile calls once its running count reaches the wanted rank. A change to one mapping needs
// the matching change in the others.
constexpr uint32_t kExactBits = 8;  // log2(kExactBelow)
constexpr uint32_t kSubBits = 7;    // log2(kSubBuckets)
static_assert(LatencyHistogram::kExactBelow == 1U << kExactBits);
static_assert(LatencyHistogram::kSubBuckets == 1U << kSubBits);
// Octaves 8 to 31 cover the rest of the 32-bit range, so UINT32_MAX lands in the last bucket, 256
// + 23 * 128 + 127 = 3327.
static_assert(kExactBits + LatencyHistogram::kOctaves == 32);

uint32_t clamp_value(int64_t value) noexcept {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

}  // namespace

uint32_t LatencyHistogram::bucket_of(uint32_t value) noexcept {
    if (value < kExactBelow) {
        return value;
    }
    const auto octave = static_cast<uint32_t>(std::bit_width(value)) - 1;  // 8..31
    // Drops the leading bit and keeps the next seven: 1000 has octave 9, 1000 >> 2 is 250, sub is
    // 122, and the bucket is 256 + 128 + 122 = 506.
    const uint32_t sub = (value >> (octave - kSubBits)) & (kSubBuckets - 1);
    return kExactBelow + (octave - kExactBits) * kSubBuckets + sub;
}

uint32_t LatencyHistogram::bucket_low(uint32_t bucket) noexcept {
    if (bucket < kExactBelow) {
        return bucket;
    }
    const uint32_t octave = (bucket - kExactBelow) / kSubBuckets + kExactBits;
    const uint32_t sub = (bucket - kExactBelow) % kSubBuckets;
    // Puts the leading bit back: bucket 506 gives (128 + 122) << 2 = 1000.
    return (kSubBuckets + sub) << (octave - kSubBits);
}

uint32_t LatencyHistogram::bucket_width(uint32_t bucket) noexcept {
    if (bucket < kExactBelow) {
        return 1;
    }
    const uint32_t octave = (bucket - kExactBelow) / kSubBuckets + kExactBits;
    return 1U << (octave - kSubBits);
}

void LatencyHistogram::add(int64_t value_us) noexcept {
    const uint32_t value = clamp_value(value_us);
    ++counts_[bucket_of(value)];
    // Tested before count_ grows; otherwise the first sample would be compared with the initial 0
    // and min_ would stay 0.
    if (count_ == 0 || value < min_) {
        min_ = value;
    }
    if (count_ == 0 || value > max_) {
        max_ = value;
    }
    ++count_;
    sum_ += value;
}

double LatencyHistogram::mean() const noexcept {
    return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_);
}

int64_t LatencyHistogram::representative(uint32_t bucket) const noexcept {
    const int64_t middle =
        static_cast<int64_t>(bucket_low(bucket)) + (bucket_width(bucket) - 1) / 2;
    // A lone sample of 1003 lies in a bucket whose middle is 1001; the clamp gives back 1003.
    return count_ == 0 ? middle : std::clamp(middle, min_, max_);
}

int64_t LatencyHistogram::percentile(double p) const noexcept {
    if (count_ == 0) {
        return 0;
    }
    const double wanted = std::ceil(std::clamp(p, 0.0, 1.0) * static_cast<double>(count_));
    const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
    if (rank >= count_) {
        return max_;  // the top rank is known exactly
    }
    uint64_t seen = 0;
    for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
        seen += counts_[bucket];
        if (seen >= rank) {
            return representative(bucket);
        }
    }
    return max_;
}

}  // namespace zelkio::common
