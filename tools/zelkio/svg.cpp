// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <utility>

#include "output.h"

namespace zelkio::tool {
namespace {

// Layout, in SVG user units (pixels at 100 %).
constexpr int kWidth = 980;
constexpr int kHeadingHeight = 40;
constexpr int kPanelHeight = 290;
constexpr int kPlotWidth = 400;
constexpr int kPlotHeight = 180;
constexpr int kPlotTop = 56;             // within a panel
constexpr int kPlotLeft[2] = {70, 560};  // output, input
constexpr int kXTicks = 5;               // about this many labelled ticks
constexpr const char kPassColour[] = "#1a7f37";
constexpr const char kFailColour[] = "#cf222e";
constexpr const char kBarColour[] = "#4c78a8";
constexpr const char kP50Colour[] = "#e45756";
constexpr const char kP99Colour[] = "#9d4edd";

// 1, 2 or 5 times a power of ten, at least `minimum` (>= 1).
int64_t round_width(double minimum) {
    int64_t decade = 1;
    for (;;) {
        for (const int64_t step : {1, 2, 5}) {
            if (static_cast<double>(step * decade) >= minimum) {
                return step * decade;
            }
        }
        decade *= 10;
    }
}

int64_t floor_to(int64_t value, int64_t step) {
    return value / step * step;  // values are never negative
}

std::string px(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string px(int64_t value) {
    return std::to_string(value);
}

// Writes elements with escaped attribute values and text.
using Attributes = std::initializer_list<std::pair<const char *, std::string>>;

class SvgWriter {
  public:
    void open(const char *tag, Attributes attributes) {
        start(tag, attributes);
        out_ += ">\n";
    }
    void close(const char *tag) {
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }
    // An element holding only `text`, or empty.
    void leaf(const char *tag, Attributes attributes, const std::string &text = {}) {
        start(tag, attributes);
        if (text.empty()) {
            out_ += "/>\n";
            return;
        }
        out_ += '>';
        out_ += xml_escaped(text);
        close(tag);
    }
    std::string &text() { return out_; }

  private:
    void start(const char *tag, Attributes attributes) {
        out_ += '<';
        out_ += tag;
        for (const auto &[name, value] : attributes) {
            out_ += ' ';
            out_ += name;
            out_ += "=\"";
            out_ += xml_escaped(value);
            out_ += '"';
        }
    }

    std::string out_;
};

class Plot {
  public:
    Plot(SvgWriter &svg, const DisplayBins &bins) : svg_(svg), bins_(bins) {
        const uint64_t most =
            bins.counts.empty() ? 1 : *std::max_element(bins.counts.begin(), bins.counts.end());
        decades_ = static_cast<int>(std::ceil(std::log10(static_cast<double>(most))));
    }

    void draw(const std::optional<LatencySummary> &latency) {
        svg_.leaf("rect", {{"x", "0"},
                           {"y", "0"},
                           {"width", px(int64_t{kPlotWidth})},
                           {"height", px(int64_t{kPlotHeight})},
                           {"fill", "#fafafa"},
                           {"stroke", "#999"}});
        if (!latency) {
            svg_.leaf("text",
                      {{"x", px(int64_t{kPlotWidth / 2})},
                       {"y", px(int64_t{kPlotHeight / 2})},
                       {"text-anchor", "middle"},
                       {"fill", "#666"}},
                      "no samples");
            return;
        }
        bars();
        count_axis();
        microsecond_axis();
        marker("p50", latency->p50, kP50Colour, 12);
        marker("p99", latency->p99, kP99Colour, 26);
    }

  private:
    double span_us() const {
        return static_cast<double>(bins_.width_us) * static_cast<double>(bins_.counts.size());
    }
    double x_of(double value_us) const {
        return (value_us - static_cast<double>(bins_.start_us)) / span_us() * kPlotWidth;
    }
    // Log-scaled: a count of 1 is one step above the axis, 10^decades_ at
    // the top.
    double height_of(double count) const {
        return kPlotHeight * (std::log10(count) + 1) / (decades_ + 1);
    }

    void bars() {
        const double bar_width = kPlotWidth / static_cast<double>(bins_.counts.size());
        for (size_t i = 0; i < bins_.counts.size(); ++i) {
            const uint64_t count = bins_.counts[i];
            if (count == 0) {
                continue;
            }
            const double h = height_of(static_cast<double>(count));
            const int64_t low = bins_.start_us + static_cast<int64_t>(i) * bins_.width_us;
            std::string range = std::to_string(low);
            if (bins_.width_us > 1) {
                range += "-" + std::to_string(low + bins_.width_us - 1);
            }
            svg_.open("rect", {{"class", "bar"},
                               {"data-count", std::to_string(count)},
                               {"x", px(static_cast<double>(i) * bar_width)},
                               {"y", px(kPlotHeight - h)},
                               {"width", px(std::max(bar_width - 1, 1.0))},
                               {"height", px(h)},
                               {"fill", kBarColour}});
            svg_.leaf("title", {}, range + " us: " + std::to_string(count));
            svg_.close("rect");
        }
    }

    void count_axis() {
        int64_t count = 1;
        for (int decade = 0; decade <= decades_; ++decade, count *= 10) {
            const std::string y = px(kPlotHeight - height_of(static_cast<double>(count)));
            svg_.leaf("line", {{"x1", "-4"},
                               {"x2", px(int64_t{kPlotWidth})},
                               {"y1", y},
                               {"y2", y},
                               {"stroke", "#ddd"}});
            svg_.leaf("text", {{"x", "-7"}, {"y", y}, {"dy", "4"}, {"text-anchor", "end"}},
                      std::to_string(count));
        }
        svg_.leaf("text",
                  {{"transform", "translate(-52," + px(int64_t{kPlotHeight / 2}) + ") rotate(-90)"},
                   {"text-anchor", "middle"}},
                  "samples (log)");
    }

    void microsecond_axis() {
        const int64_t step = round_width(span_us() / kXTicks);
        const int64_t end = bins_.start_us + static_cast<int64_t>(span_us());
        for (int64_t tick = floor_to(bins_.start_us + step - 1, step); tick <= end; tick += step) {
            const std::string x = px(x_of(static_cast<double>(tick)));
            svg_.leaf("line", {{"x1", x},
                               {"x2", x},
                               {"y1", px(int64_t{kPlotHeight})},
                               {"y2", px(int64_t{kPlotHeight + 5})},
                               {"stroke", "#333"}});
            svg_.leaf("text",
                      {{"x", x}, {"y", px(int64_t{kPlotHeight + 18})}, {"text-anchor", "middle"}},
                      std::to_string(tick));
        }
        svg_.leaf("text",
                  {{"x", px(int64_t{kPlotWidth / 2})},
                   {"y", px(int64_t{kPlotHeight + 34})},
                   {"text-anchor", "middle"}},
                  "us");
    }

    void marker(const char *name, int64_t value, const char *colour, int label_y) {
        const std::string x = px(x_of(static_cast<double>(value) + 0.5));
        svg_.leaf("line", {{"class", name},
                           {"x1", x},
                           {"x2", x},
                           {"y1", "0"},
                           {"y2", px(int64_t{kPlotHeight})},
                           {"stroke", colour},
                           {"stroke-width", "1.5"},
                           {"stroke-dasharray", "5,3"}});
        svg_.leaf("text", {{"x", x}, {"y", px(int64_t{label_y})}, {"dx", "3"}, {"fill", colour}},
                  std::string(name) + " " + std::to_string(value));
    }

    SvgWriter &svg_;
    const DisplayBins &bins_;
    int decades_ = 0;
};

void histogram_group(SvgWriter &svg, const char *kind, int left,
                     const common::LatencyHistogram &histogram,
                     const std::optional<LatencySummary> &latency) {
    svg.open("g",
             {{"class", "histogram"},
              {"data-kind", kind},
              {"data-samples", std::to_string(histogram.count())},
              {"transform", "translate(" + px(int64_t{left}) + "," + px(int64_t{kPlotTop}) + ")"}});
    svg.leaf("text", {{"x", "0"}, {"y", "-8"}, {"font-weight", "bold"}},
             std::string(kind) + " latency");
    Plot(svg, display_bins(histogram)).draw(latency);
    svg.close("g");
}

std::string panel_title(const CheckSummary &check) {
    std::string title = check.check + ": " + verdict(check.passed());
    if (!check.passed()) {
        title += " (" + joined(check.failures, ", ") + ")";
    }
    title += " - " + std::to_string(check.samples) + " samples, " + std::to_string(check.timeouts) +
             " timeouts";
    return check.stuck ? title + ", stuck" : title;
}

void panel(SvgWriter &svg, const CheckSummary &check, const CheckRecord &record, int top) {
    svg.open("g", {{"class", "panel"},
                   {"data-check", check.check},
                   {"data-result", verdict(check.passed())},
                   {"transform", "translate(0," + px(int64_t{top}) + ")"}});
    svg.leaf("line", {{"x1", "10"},
                      {"x2", px(int64_t{kWidth - 10})},
                      {"y1", "0"},
                      {"y2", "0"},
                      {"stroke", "#ccc"}});
    svg.leaf("text",
             {{"class", "title"},
              {"x", "16"},
              {"y", "24"},
              {"font-size", "15"},
              {"font-weight", "bold"},
              {"fill", check.passed() ? kPassColour : kFailColour}},
             panel_title(check));
    histogram_group(svg, "output", kPlotLeft[0], record.output, check.output);
    histogram_group(svg, "input", kPlotLeft[1], record.input, check.input);
    svg.close("g");
}

}  // namespace

DisplayBins display_bins(const common::LatencyHistogram &histogram) {
    DisplayBins bins;
    if (histogram.count() == 0) {
        return bins;
    }
    const int64_t low = histogram.min();
    const int64_t high = histogram.max();
    bins.width_us = round_width(static_cast<double>(high - low + 1) / kMaxDisplayBins);
    bins.start_us = floor_to(low, bins.width_us);
    bins.counts.assign(static_cast<size_t>((high - bins.start_us) / bins.width_us + 1), 0);
    for (uint32_t bucket = 0; bucket < common::LatencyHistogram::kBuckets; ++bucket) {
        const uint64_t count = histogram.bucket_count(bucket);
        if (count != 0) {
            const int64_t value = histogram.representative(bucket);
            bins.counts[static_cast<size_t>((value - bins.start_us) / bins.width_us)] += count;
        }
    }
    return bins;
}

std::string xml_escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string loopback_svg(const RunSummary &summary, const std::vector<CheckRecord> &records) {
    const int64_t height =
        kHeadingHeight + int64_t{kPanelHeight} * static_cast<int64_t>(summary.checks.size());
    const std::string verdict_text = verdict(summary.passed());
    SvgWriter svg;
    svg.text() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                     {"width", px(int64_t{kWidth})},
                     {"height", px(height)},
                     {"viewBox", "0 0 " + px(int64_t{kWidth}) + " " + px(height)},
                     {"font-family", "sans-serif"},
                     {"font-size", "12"}});
    svg.leaf("title", {}, "zelkio loopback: " + verdict_text);
    svg.leaf("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
    char heading[160];
    (void)std::snprintf(heading, sizeof heading,
                        "zelkio loopback: %s - %.2f s, pass period p50 %lld us, p99 %lld us",
                        verdict_text.c_str(), summary.duration_s,
                        static_cast<long long>(summary.pass_period_p50_us),
                        static_cast<long long>(summary.pass_period_p99_us));
    svg.leaf("text",
             {{"x", "16"},
              {"y", "26"},
              {"font-size", "17"},
              {"font-weight", "bold"},
              {"fill", summary.passed() ? kPassColour : kFailColour}},
             heading);
    for (size_t i = 0; i < summary.checks.size(); ++i) {
        panel(svg, summary.checks[i], records.at(i),
              kHeadingHeight + kPanelHeight * static_cast<int>(i));
    }
    svg.close("svg");
    return std::move(svg.text());
}

}  // namespace zelkio::tool
