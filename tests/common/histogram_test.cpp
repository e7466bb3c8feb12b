// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The one histogram behind every percentile the programs and the simulated
// driver report: its nearest-rank percentiles, exact minimum and maximum,
// and buckets that tile the whole 32-bit range.
#include "common/histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zelkio::common {
namespace {

// The nearest-rank percentile of a sorted copy, as the histogram must
// approximate it.
int64_t reference_percentile(std::vector<int64_t> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

struct Repeat {
    int64_t value;
    int times;
};

LatencyHistogram histogram_of(const std::vector<Repeat> &repeats) {
    LatencyHistogram h;
    for (const Repeat &repeat : repeats) {
        for (int i = 0; i < repeat.times; ++i) {
            h.add(repeat.value);
        }
    }
    return h;
}

TEST(LatencyHistogram, PercentilesMinAndMaxOfSampleSets) {
    constexpr int64_t kTop = UINT32_MAX;
    const struct {
        const char *label;
        std::vector<Repeat> samples;
        int64_t p50, p99, min, max;
    } cases[] = {
        {"empty", {}, 0, 0, 0, 0},
        {"one sample", {{42, 1}}, 42, 42, 42, 42},
        {"one sample above the exact range", {{5000, 1}}, 5000, 5000, 5000, 5000},
        {"nearest rank, no interpolation", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, 2, 4, 1, 4},
        {"a hundred exact values", {{10, 50}, {20, 49}, {30, 1}}, 10, 20, 10, 30},
        // 1000 lies in [1000, 1003]: its bucket's middle stands for it.
        {"rank 99 above the exact range", {{100, 98}, {1000, 1}, {2000, 1}}, 100, 1001, 100, 2000},
        // 301 lies in [300, 301], whose middle 300 is below every sample.
        {"middle kept within min and max", {{301, 4}}, 301, 301, 301, 301},
        {"clamped to 32 bits", {{-40, 1}, {int64_t{1} << 40, 1}}, 0, kTop, 0, kTop},
    };
    for (const auto &c : cases) {
        const LatencyHistogram h = histogram_of(c.samples);
        EXPECT_EQ(h.percentile(0.5), c.p50) << c.label;
        EXPECT_EQ(h.percentile(0.99), c.p99) << c.label;
        EXPECT_EQ(h.min(), c.min) << c.label;
        EXPECT_EQ(h.max(), c.max) << c.label;
    }
}

TEST(LatencyHistogram, SmallValuesAreExact) {
    LatencyHistogram h;
    for (const int64_t v : {5, 1, 3, 3, 250}) {
        h.add(v);
    }
    EXPECT_EQ(h.count(), 5U);
    EXPECT_EQ(h.min(), 1);
    EXPECT_EQ(h.max(), 250);
    EXPECT_DOUBLE_EQ(h.mean(), 52.4);
    EXPECT_EQ(h.percentile(0.5), 3);
    EXPECT_EQ(h.percentile(0.2), 1);
    EXPECT_EQ(h.percentile(0.99), 250);
    EXPECT_EQ(h.percentile(1.0), 250);
}

TEST(LatencyHistogram, EmptyAndOutOfRangeValues) {
    LatencyHistogram h;
    EXPECT_EQ(h.percentile(0.5), 0);
    EXPECT_EQ(h.max(), 0);
    h.add(-40);  // a clock stepping back
    h.add(int64_t{1} << 40);
    EXPECT_EQ(h.min(), 0);
    EXPECT_EQ(h.max(), int64_t{UINT32_MAX});
    EXPECT_EQ(h.percentile(1.0), int64_t{UINT32_MAX});
}

TEST(LatencyHistogram, BucketsTileTheRangeWithoutGaps) {
    uint32_t next = 0;
    for (uint32_t b = 0; b < LatencyHistogram::kBuckets; ++b) {
        ASSERT_EQ(LatencyHistogram::bucket_low(b), next) << b;
        ASSERT_EQ(LatencyHistogram::bucket_of(next), b);
        const uint32_t last = next + (LatencyHistogram::bucket_width(b) - 1);
        ASSERT_EQ(LatencyHistogram::bucket_of(last), b);
        // Each bucket is narrower than 1/128 of its values.
        ASSERT_LE(LatencyHistogram::bucket_width(b) * 128ULL, std::max(next, 256U) * 2ULL);
        next = last + 1;
    }
    EXPECT_EQ(next, 0U) << "the last bucket ends at 2^32 - 1";
}

TEST(LatencyHistogram, PercentilesOfSpreadValuesWithinBucketPrecision) {
    std::mt19937 random(7);
    std::lognormal_distribution<double> latency(7.0, 0.6);  // around 1 ms, long tail
    std::vector<int64_t> values;
    LatencyHistogram h;
    for (int i = 0; i < 20000; ++i) {
        const auto v = static_cast<int64_t>(latency(random));
        values.push_back(v);
        h.add(v);
    }
    for (const double p : {0.5, 0.9, 0.99, 0.999}) {
        const int64_t exact = reference_percentile(values, p);
        EXPECT_NEAR(static_cast<double>(h.percentile(p)), static_cast<double>(exact),
                    static_cast<double>(exact) / 128 + 1)
            << p;
    }
    EXPECT_EQ(h.max(), *std::max_element(values.begin(), values.end()));
}

// The simulated driver's cycle lateness: a bad run reads as bad as it was.
TEST(LatencyHistogram, PercentilesHoldAboveTheExactRange) {
    const struct {
        const char *name;
        std::vector<Repeat> samples;  // lateness, how many
        int64_t low;
        int64_t high;
    } cases[] = {
        {"none", {}, 0, 0},
        {"exact", {{10, 99}, {1500, 1}}, 10, 10},
        {"tail beyond the exact range", {{10, 90}, {5000, 10}}, 4922, 5000},
        {"a second late", {{1000000, 100}}, 984375, 1000000},
        {"beyond 32 bits", {{int64_t{1} << 40, 1}}, UINT32_MAX, UINT32_MAX},
    };
    for (const auto &c : cases) {
        const LatencyHistogram histogram = histogram_of(c.samples);
        EXPECT_GE(histogram.percentile(0.99), c.low) << c.name;
        EXPECT_LE(histogram.percentile(0.99), c.high) << c.name;
    }
}

}  // namespace
}  // namespace zelkio::common
