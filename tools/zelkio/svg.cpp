#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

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

std::string number(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

const char *verdict(bool passed) {
    return passed ? "pass" : "fail";
}

class Plot {
  public:
    Plot(std::string &out, const DisplayBins &bins) : out_(out), bins_(bins) {
        max_count_ =
            bins.counts.empty() ? 1 : *std::max_element(bins.counts.begin(), bins.counts.end());
        decades_ = static_cast<int>(std::ceil(std::log10(static_cast<double>(max_count_))));
    }

    void draw(const std::optional<LatencySummary> &latency) {
        frame();
        if (!latency) {
            out_ += "<text x=\"" + std::to_string(kPlotWidth / 2) + "\" y=\"" +
                    std::to_string(kPlotHeight / 2) +
                    "\" text-anchor=\"middle\" fill=\"#666\">no samples</text>\n";
            return;
        }
        bars();
        y_axis();
        x_axis();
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

    void frame() {
        out_ += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" +
                std::to_string(kPlotHeight) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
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
            const std::string range =
                bins_.width_us == 1
                    ? std::to_string(low)
                    : std::to_string(low) + "-" + std::to_string(low + bins_.width_us - 1);
            out_ += "<rect class=\"bar\" data-count=\"" + std::to_string(count) + "\" x=\"" +
                    number(static_cast<double>(i) * bar_width) + "\" y=\"" +
                    number(kPlotHeight - h) + "\" width=\"" + number(std::max(bar_width - 1, 1.0)) +
                    "\" height=\"" + number(h) + "\" fill=\"" + kBarColour + "\"><title>" + range +
                    " us: " + std::to_string(count) + "</title></rect>\n";
        }
    }

    void y_axis() {
        int64_t count = 1;
        for (int decade = 0; decade <= decades_; ++decade, count *= 10) {
            const std::string y = number(kPlotHeight - height_of(static_cast<double>(count)));
            out_ += "<line x1=\"-4\" x2=\"" + std::to_string(kPlotWidth) + "\" y1=\"" + y +
                    "\" y2=\"" + y + "\" stroke=\"#ddd\"/>\n";
            out_ += "<text x=\"-7\" y=\"" + y + "\" dy=\"4\" text-anchor=\"end\">" +
                    std::to_string(count) + "</text>\n";
        }
        out_ += "<text transform=\"translate(-52," + std::to_string(kPlotHeight / 2) +
                ") rotate(-90)\" text-anchor=\"middle\">samples (log)</text>\n";
    }

    void x_axis() {
        const int64_t step = round_width(span_us() / kXTicks);
        const int64_t end = bins_.start_us + static_cast<int64_t>(span_us());
        for (int64_t tick = floor_to(bins_.start_us + step - 1, step); tick <= end; tick += step) {
            const std::string x = number(x_of(static_cast<double>(tick)));
            out_ += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + std::to_string(kPlotHeight) +
                    "\" y2=\"" + std::to_string(kPlotHeight + 5) + "\" stroke=\"#333\"/>\n";
            out_ += "<text x=\"" + x + "\" y=\"" + std::to_string(kPlotHeight + 18) +
                    "\" text-anchor=\"middle\">" + std::to_string(tick) + "</text>\n";
        }
        out_ += "<text x=\"" + std::to_string(kPlotWidth / 2) + "\" y=\"" +
                std::to_string(kPlotHeight + 34) + "\" text-anchor=\"middle\">us</text>\n";
    }

    void marker(const char *name, int64_t value, const char *colour, int label_y) {
        const std::string x = number(x_of(static_cast<double>(value) + 0.5));
        out_ += "<line class=\"" + std::string(name) + "\" x1=\"" + x + "\" x2=\"" + x +
                "\" y1=\"0\" y2=\"" + std::to_string(kPlotHeight) + "\" stroke=\"" + colour +
                "\" stroke-width=\"1.5\" stroke-dasharray=\"5,3\"/>\n";
        out_ += "<text x=\"" + x + "\" y=\"" + std::to_string(label_y) + "\" dx=\"3\" fill=\"" +
                colour + "\">" + name + " " + std::to_string(value) + "</text>\n";
    }

    std::string &out_;
    const DisplayBins &bins_;
    uint64_t max_count_ = 1;
    int decades_ = 0;
};

void histogram_group(std::string &out, const char *kind, int left,
                     const LatencyHistogram &histogram,
                     const std::optional<LatencySummary> &latency) {
    out += "<g class=\"histogram\" data-kind=\"" + std::string(kind) + "\" data-samples=\"" +
           std::to_string(histogram.count()) + "\" transform=\"translate(" + std::to_string(left) +
           "," + std::to_string(kPlotTop) + ")\">\n";
    out += "<text x=\"0\" y=\"-8\" font-weight=\"bold\">" + std::string(kind) + " latency</text>\n";
    Plot(out, display_bins(histogram)).draw(latency);
    out += "</g>\n";
}

void panel(std::string &out, const CheckSummary &check, const CheckRecord &record, int top) {
    const std::string name = xml_escaped(check.check);
    const bool passed = check.passed();
    out += "<g class=\"panel\" data-check=\"" + name + "\" data-result=\"" + verdict(passed) +
           "\" transform=\"translate(0," + std::to_string(top) + ")\">\n";
    out += "<line x1=\"10\" x2=\"" + std::to_string(kWidth - 10) +
           "\" y1=\"0\" y2=\"0\" stroke=\"#ccc\"/>\n";
    std::string title = name + ": " + verdict(passed);
    if (!passed) {
        std::string reasons;
        for (const std::string &failure : check.failures) {
            reasons += (reasons.empty() ? "" : ", ") + failure;
        }
        title += " (" + xml_escaped(reasons) + ")";
    }
    title += " - " + std::to_string(check.samples) + " samples, " + std::to_string(check.timeouts) +
             " timeouts" + (check.stuck ? ", stuck" : "");
    out += "<text class=\"title\" x=\"16\" y=\"24\" font-size=\"15\" font-weight=\"bold\" fill=\"" +
           std::string(passed ? kPassColour : kFailColour) + "\">" + title + "</text>\n";
    histogram_group(out, "output", kPlotLeft[0], record.output, check.output);
    histogram_group(out, "input", kPlotLeft[1], record.input, check.input);
    out += "</g>\n";
}

}  // namespace

DisplayBins display_bins(const LatencyHistogram &histogram) {
    DisplayBins bins;
    if (histogram.count() == 0) {
        return bins;
    }
    const int64_t low = histogram.min();
    const int64_t high = histogram.max();
    bins.width_us = round_width(static_cast<double>(high - low + 1) / kMaxDisplayBins);
    bins.start_us = floor_to(low, bins.width_us);
    bins.counts.assign(static_cast<size_t>((high - bins.start_us) / bins.width_us + 1), 0);
    for (uint32_t bucket = 0; bucket < LatencyHistogram::kBuckets; ++bucket) {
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
    const int height = kHeadingHeight + kPanelHeight * static_cast<int>(summary.checks.size());
    const std::string verdict_text = verdict(summary.passed());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
           " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<title>zelkio loopback: " + verdict_text + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    char heading[160];
    (void)std::snprintf(heading, sizeof heading,
                        "zelkio loopback: %s - %.2f s, pass period p50 %lld us, p99 %lld us",
                        verdict_text.c_str(), summary.duration_s,
                        static_cast<long long>(summary.pass_period_p50_us),
                        static_cast<long long>(summary.pass_period_p99_us));
    out += "<text x=\"16\" y=\"26\" font-size=\"17\" font-weight=\"bold\" fill=\"" +
           std::string(summary.passed() ? kPassColour : kFailColour) + "\">" + heading +
           "</text>\n";
    for (size_t i = 0; i < summary.checks.size(); ++i) {
        panel(out, summary.checks[i], records.at(i),
              kHeadingHeight + kPanelHeight * static_cast<int>(i));
    }
    out += "</svg>\n";
    return out;
}

}  // namespace zelkio::tool
