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
// ten) spanning the histogram's samples, padded with empty ones to at least
// kMinDisplayBins so that a narrow spread does not fill the plot. No bins
// for a histogram without samples.
inline constexpr int64_t kMaxDisplayBins = 60;
inline constexpr int64_t kMinDisplayBins = 10;

// The width the layout reserves per character, as a share of the font
// size: above the average glyph of common sans-serif faces, bold included.
inline constexpr double kGlyphWidth = 0.7;
DisplayBins display_bins(const common::LatencyHistogram &histogram);

// Every bar carries its count (data-count) and a tooltip; panels are
// <g class="panel"> and each histogram <g class="histogram" data-kind=...>.
// Text too long for a line wraps, and every label is placed by its
// estimated width (kGlyphWidth) so that it stays inside its panel, clear of
// the others.
// `records` are the summary's checks' records, in the same order.
std::string loopback_svg(const RunSummary &summary, const std::vector<CheckRecord> &records);

// Any text as an SVG document may show it: control bytes, bytes that are not
// UTF-8 and the characters XML forbids as C escapes (\x1b, \n), as the text
// output shows them.
std::string shown_text(const std::string &text);

// Shown text for XML character data and attribute values: XML's special
// characters as entities.
std::string xml_escaped(const std::string &text);

}  // namespace zelkio::tool

#endif
