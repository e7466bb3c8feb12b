// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The latency histograms of a loop-back run as one self-contained SVG
// document: a panel per check with its output and input latency histograms.
#ifndef ZELKIO_TOOL_SVG_H
#define ZELKIO_TOOL_SVG_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/histogram.h"
#include "loopback_run.h"
#include "summary.h"

namespace zelkio::tool {

// A histogram merged into equal bins for drawing: bin i holds the samples
// whose values lie in [start_us + i * width_us, start_us + (i + 1) * width_us).
struct DisplayBins {
    int64_t start_us = 0;
    int64_t width_us = 1;
    std::vector<uint64_t> counts;
};

// At most kMaxDisplayBins bins of a round width (1, 2 or 5 times a power of
// ten) spanning the histogram's samples; no bins without samples.
inline constexpr int64_t kMaxDisplayBins = 60;
DisplayBins display_bins(const common::LatencyHistogram &histogram);

// Every bar carries its count (data-count) and a tooltip; panels are
// <g class="panel"> and each histogram <g class="histogram" data-kind=...>.
// `records` are the summary's checks' records, in the same order.
std::string loopback_svg(const RunSummary &summary, const std::vector<CheckRecord> &records);

// Text for XML character data and attribute values.
std::string xml_escaped(const std::string &text);

}  // namespace zelkio::tool

#endif
