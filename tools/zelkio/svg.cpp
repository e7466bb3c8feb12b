// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/escaped_text.h"
#include "output.h"

namespace zelkio::tool {
namespace {

// Layout, in SVG user units (pixels at 100 %).
constexpr int kWidth = 980;
constexpr int kMargin = 16;  // left and right of the heading and the titles
constexpr int kFontSize = 12;
constexpr int kHeadingSize = 17;
constexpr int kTitleSize = 15;
constexpr double kLineSpacing = 1.3;  // of the font size, from line to line
constexpr int kHeadingHeight = 40;    // with a heading of one line
constexpr int kPanelHeight = 290;     // with a title of one line
constexpr int kPlotWidth = 400;
// Within a panel the plot ends at 56 + 180 = 236. The axis title's baseline, 34 lower at 270,
// stays inside the panel's 290.
constexpr int kPlotHeight = 180;
constexpr int kPlotTop = 56;             // within a panel with a title of one line
// With a width of 400 the plots span 70 to 470 and 560 to 960, which leaves 90 between them and 20
// up to the document's edge at 980.
constexpr int kPlotLeft[2] = {70, 560};  // output, input
// How far a plot's labels may reach beyond its sides: into the gap between
// the plots, and short of the document's right edge.
constexpr double kLabelReachLeft = 40;
// The output plot's labels end by 486 and the input plot's start from 520, so they cannot meet;
// the input plot's end by 976, short of 980.
constexpr double kLabelReachRight = 16;
constexpr int kXTicks = 5;  // about this many labelled ticks
constexpr double kTickGap = 12;
constexpr const char kPassColour[] = "#1a7f37";
constexpr const char kFailColour[] = "#cf222e";
constexpr const char kBarColour[] = "#4c78a8";
constexpr const char kP50Colour[] = "#e45756";
constexpr const char kP99Colour[] = "#9d4edd";

// 1, 2 or 5 times a power of ten, at least `minimum` (>= 1).
int64_t round_width(double minimum) {
    // Tries 1, 2, 5, 10, 20, 50 and so on in ascending order, so the first hit is the smallest
    // that fits: 3.2 gives 5 and 60 gives 100.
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

// Rounds down to a multiple of `step`: 437 with a step of 50 gives 8 * 50 = 400.
int64_t floor_to(int64_t value, int64_t step) {
    return value / step * step;  // values are never negative
}

std::string px(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Whole numbers are written without a decimal. A plain int would be ambiguous between the two
// overloads, hence the int64_t{...} at the callers.
std::string px(int64_t value) {
    return std::to_string(value);
}

// Rounded to whole units: a font size of 12 gives 15.6 and so 16, and 17 gives 22.1 and so 22.
double line_step(int font_size) {
    return std::round(font_size * kLineSpacing);
}

// Characters, not bytes: shown text is UTF-8.
size_t characters(const std::string &text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a character, so counting the others counts each
        // character once, by its first byte.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// An estimate, since no font is measured here: every character counts as kGlyphWidth times the
// font size.
double text_width(const std::string &text, int font_size) {
    return static_cast<double>(characters(text)) * font_size * kGlyphWidth;
}

// The byte length of the first `count` characters of `text`.
size_t prefix_bytes(const std::string &text, size_t count) {
    size_t at = 0;
    for (size_t seen = 0; at < text.size(); ++at) {
        // Stops at the first byte of the character after the wanted ones, so a cut does not split
        // a character. The && lets `seen` advance on first bytes alone. A text with fewer
        // characters gives its whole length.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) {
            break;
        }
    }
    return at;
}

// `text` in lines of at most `width` at `font_size`, broken after blanks
// where it can be and inside a word longer than a line. Each line keeps the
// blank it was broken after, so that the lines joined are the text.
std::vector<std::string> wrapped(const std::string &text, double width, int font_size) {
    // At least one character per line; with 0 the loop that cuts long words would cut nothing and
    // not end.
    const size_t per_line =
        std::max<size_t>(1, static_cast<size_t>(width / (font_size * kGlyphWidth)));
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        // A word is taken together with the blanks after it: in "ab  cd" the first word is "ab  "
        // and the next starts at c.
        size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : text.find_first_not_of(' ', end);
        end = end == std::string::npos ? text.size() : end;
        std::string word = text.substr(at, end - at);
        at = end;
        // For a word of nothing but blanks find_last_not_of() gives npos, and the unsigned
        // arithmetic still comes to word.size().
        const size_t blanks = word.size() - word.find_last_not_of(' ') - 1;
        // The blanks at the end of a line do not count against its width. With 5 characters per
        // line, "ab " and "cd " share one: 3 + 3 - 1 = 5.
        if (!line.empty() && characters(line) + characters(word) - blanks > per_line) {
            lines.push_back(std::move(line));
            line.clear();
        }
        // Where this holds, `line` is empty, as the test above has just moved it out, so a long
        // word starts on a fresh line. With 4 characters per line "abcdefghij" gives "abcd" and
        // "efgh" and leaves "ij".
        while (characters(line) + characters(word) - blanks > per_line) {
            const size_t cut = prefix_bytes(word, per_line - characters(line));
            lines.push_back(line + word.substr(0, cut));
            line.clear();
            word.erase(0, cut);
        }
        line += word;
    }
    // An empty text still gives one empty line; extra_lines_height() relies on that when it
    // subtracts 1.
    if (!line.empty() || lines.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

using Attributes = std::vector<std::pair<const char *, std::string>>;

enum class Anchor { start, middle, end };

const char *anchor_name(Anchor anchor) {
    switch (anchor) {
        case Anchor::middle:
            return "middle";
        case Anchor::end:
            return "end";
        case Anchor::start:
            break;
    }
    return "start";
}

// One line of text, anchored at x and kept within [low, high].
struct Label {
    double x;
    double y;
    std::string text;  // shown text
    Anchor anchor = Anchor::start;
    int font_size = kFontSize;
    // Far beyond the drawing, so that a label given no range stays where it is.
    double low = -1e9;
    double high = 1e9;

    double width() const { return text_width(text, font_size); }
    // The left edge of the estimated box: x itself for start, half a width before it for middle, a
    // full width for end.
    double left() const {
        return x - (anchor == Anchor::start ? 0 : anchor == Anchor::middle ? width() / 2 : width());
    }
    // x moved so that the estimated box lies within [low, high]; at `low`
    // when it is wider.
    double fitted_x() const {
        // max() is applied last so that `low` wins when both bounds cannot hold. With a range of 0
        // to 400, a width of 50 and a left edge at 380, the edge moves to 350 and x by -30.
        const double fitted_left = std::max(low, std::min(left(), high - width()));
        return x + (fitted_left - left());
    }
};

// Writes elements with escaped attribute values and text.
class SvgWriter {
  public:
    // The writer keeps no stack of open elements, so the caller has to match each open() with a
    // close() of the same tag, in nesting order.
    void open(const char *tag, const Attributes &attributes) {
        start(tag, attributes);
        out_ += ">\n";
    }
    void close(const char *tag) {
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }
    // An element holding only `text`, or empty.
    void leaf(const char *tag, const Attributes &attributes, const std::string &text = {}) {
        start(tag, attributes);
        if (text.empty()) {
            out_ += "/>\n";
            return;
        }
        out_ += '>';
        out_ += xml_escaped(text);
        close(tag);
    }
    // Takes the attributes by value because it adds to them. A caller must not pass x or y itself,
    // as XML refuses an attribute given twice.
    void label(const Label &label, Attributes attributes = {}) {
        attributes.insert(attributes.begin(), {{"x", px(label.fitted_x())}, {"y", px(label.y)}});
        // Start is SVG's default anchor and the root element sets kFontSize, so these two
        // attributes are written just where they differ.
        if (label.anchor != Anchor::start) {
            attributes.emplace_back("text-anchor", anchor_name(label.anchor));
        }
        if (label.font_size != kFontSize) {
            attributes.emplace_back("font-size", std::to_string(label.font_size));
        }
        leaf("text", attributes, label.text);
    }
    // Text wrapped within [x, x + width], a <tspan> per line, the first
    // line's baseline at y.
    void block(double x, double y, double width, int font_size, const std::string &text,
               Attributes attributes) {
        attributes.insert(attributes.begin(),
                          {{"x", px(x)}, {"y", px(y)}, {"font-size", std::to_string(font_size)}});
        start("text", attributes);
        // Not open(), whose newline after the tag would become part of the text.
        out_ += '>';
        for (const std::string &line : wrapped(text, width, font_size)) {
            // Repeats x and gives a new y, since SVG would otherwise continue on the same line.
            start("tspan", {{"x", px(x)}, {"y", px(y)}});
            out_ += '>';
            out_ += xml_escaped(line);
            out_ += "</tspan>";
            y += line_step(font_size);
        }
        close("text");
    }
    // The buffer itself, so that a caller can put the XML declaration in first and move the
    // finished document out.
    std::string &text() { return out_; }

  private:
    // Leaves the tag unclosed, so that the caller decides between an element with content and an
    // empty one. Values are escaped; tag and attribute names are written as given.
    void start(const char *tag, const Attributes &attributes) {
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

// The extra height of text wrapped into more than one line.
double extra_lines_height(const std::string &text, double width, int font_size) {
    // Uses the same wrapping as SvgWriter::block(), so that the height reserved matches the lines
    // drawn, provided text, width and font size are the same.
    return static_cast<double>(wrapped(text, width, font_size).size() - 1) * line_step(font_size);
}

// 1, 10, 100, 1k, ... for a power of ten: short enough to leave room for
// the axis title beside the widest.
std::string power_of_ten_text(int exponent) {
    // The remainder by 3 gives the zeros and the quotient the suffix: exponent 5 gives "1", "00"
    // and "k". Eight suffixes reach exponent 23, above the 20 that a 64-bit count can need.
    static constexpr const char *kSuffixes[] = {"", "k", "M", "G", "T", "P", "E", "Z"};
    return std::string("1") + std::string(static_cast<size_t>(exponent % 3), '0') +
           kSuffixes[exponent / 3];
}

// Draws one histogram in coordinates of its own, with the origin at the plot's top left corner and
// y growing downwards; the group around it moves it into place. The scales come from the bins,
// while the latency passed to draw() supplies the markers, so both must describe the same
// histogram.
class Plot {
  public:
    Plot(SvgWriter &svg, const DisplayBins &bins) : svg_(svg), bins_(bins) {
        // Without bins 1 stands in for the largest count, as the logarithm needs a value above 0.
        const uint64_t most =
            bins.counts.empty() ? 1 : *std::max_element(bins.counts.begin(), bins.counts.end());
        // Rounded up so that the tallest bar fits: 250 has a logarithm of about 2.4, which gives 3
        // decades and a scale up to 1000.
        decades_ = static_cast<int>(std::ceil(std::log10(static_cast<double>(most))));
    }

    void draw(const std::optional<LatencySummary> &latency) {
        svg_.leaf("rect", {{"x", "0"},
                           {"y", "0"},
                           {"width", px(int64_t{kPlotWidth})},
                           {"height", px(int64_t{kPlotHeight})},
                           {"fill", "#fafafa"},
                           {"stroke", "#999"}});
        // Returns before the axes: an empty histogram has no bins, and x_of() would divide by a
        // span of 0.
        if (!latency) {
            svg_.label({.x = kPlotWidth / 2.0,
                        .y = kPlotHeight / 2.0,
                        .text = "no samples",
                        .anchor = Anchor::middle},
                       {{"fill", "#666"}});
            return;
        }
        // SVG paints in document order, so the bars come first, and the marker lines and their
        // labels end up on top.
        bars();
        count_axis();
        microsecond_axis();
        marker("p50", latency->p50, kP50Colour);
        marker("p99", latency->p99, kP99Colour);
        // A row each, so that they never meet; one label when they agree.
        if (latency->p50 == latency->p99) {
            marker_label("p50, p99", latency->p50, kP99Colour, 1);
        } else {
            marker_label("p50", latency->p50, kP50Colour, 1);
            marker_label("p99", latency->p99, kP99Colour, 2);
        }
    }

  private:
    double span_us() const {
        return static_cast<double>(bins_.width_us) * static_cast<double>(bins_.counts.size());
    }
    // Maps the binned span onto 0 to kPlotWidth. With a start of 400 and 20 bins of 10 us, 450 us
    // lies at 50 / 200 * 400 = 100.
    double x_of(double value_us) const {
        return (value_us - static_cast<double>(bins_.start_us)) / span_us() * kPlotWidth;
    }
    // Log-scaled: a count of 1 is one step above the axis, 10^decades_ at
    // the top.
    double height_of(double count) const {
        // The + 1 gives a count of 1 a visible bar although its logarithm is 0. With 3 decades a
        // count of 1 is 180 * 1 / 4 = 45 high and 1000 is 180 * 4 / 4 = 180.
        return kPlotHeight * (std::log10(count) + 1) / (decades_ + 1);
    }
    // A label below or beside the plot, kept within the plot's reach.
    static Label axis_label(double x, double y, std::string text, Anchor anchor) {
        return {.x = x,
                .y = y,
                .text = std::move(text),
                .anchor = anchor,
                .low = -kLabelReachLeft,
                .high = kPlotWidth + kLabelReachRight};
    }

    void bars() {
        const double bar_width = kPlotWidth / static_cast<double>(bins_.counts.size());
        for (size_t i = 0; i < bins_.counts.size(); ++i) {
            const uint64_t count = bins_.counts[i];
            // Zero has no logarithm, so an empty bin gets no bar at all.
            if (count == 0) {
                continue;
            }
            const double h = height_of(static_cast<double>(count));
            const int64_t low = bins_.start_us + static_cast<int64_t>(i) * bins_.width_us;
            std::string range = std::to_string(low);
            // The range shown includes both ends: with a start of 400 and a width of 10, bin 2
            // reads 420-429. A bin of 1 us shows its single value.
            if (bins_.width_us > 1) {
                range += "-" + std::to_string(low + bins_.width_us - 1);
            }
            // Drawn one unit narrower than its bin to leave a gap, but at least 1 wide so that
            // narrow bins stay visible.
            svg_.open("rect", {{"class", "bar"},
                               {"data-count", std::to_string(count)},
                               {"x", px(static_cast<double>(i) * bar_width)},
                               {"y", px(kPlotHeight - h)},
                               {"width", px(std::max(bar_width - 1, 1.0))},
                               {"height", px(h)},
                               {"fill", kBarColour}});
            // Viewers show a title inside a shape as its tooltip, which is why the bar is an open
            // element and not a leaf.
            svg_.leaf("title", {}, range + " us: " + std::to_string(count));
            svg_.close("rect");
        }
    }

    void count_axis() {
        // Labels a line apart at least: every decade, or every few.
        const double decade_height = kPlotHeight / static_cast<double>(decades_ + 1);
        // With 19 decades each is 180 / 20 = 9 high while a line of text needs 16, so 16 / 9
        // rounds up to 2 and every second decade is labelled. The grid lines are still drawn for
        // each decade.
        const int every = static_cast<int>(std::ceil(line_step(kFontSize) / decade_height));
        for (int decade = 0; decade <= decades_; ++decade) {
            const double y = kPlotHeight - height_of(std::pow(10.0, decade));
            svg_.leaf("line", {{"x1", "-4"},
                               {"x2", px(int64_t{kPlotWidth})},
                               {"y1", px(y)},
                               {"y2", px(y)},
                               {"stroke", "#ddd"}});
            if (decade % every == 0) {
                svg_.label(axis_label(-7, y + 4, power_of_ten_text(decade), Anchor::end));
            }
        }
        svg_.leaf("text",
                  {{"transform", "translate(-52," + px(int64_t{kPlotHeight / 2}) + ") rotate(-90)"},
                   {"text-anchor", "middle"}},
                  "samples (log)");
    }

    void microsecond_axis() {
        const int64_t end = bins_.start_us + static_cast<int64_t>(span_us());
        // Ticks far enough apart for the widest label, even when one at an
        // end is moved inwards to stay within reach.
        const double widest = text_width(std::to_string(end), kFontSize);
        // The first term aims at kXTicks steps, the second turns the room a label needs from
        // drawing units into microseconds; the larger is rounded up to a round step. A span of 200
        // us asks for 40 and gets 50, unless the labels need more.
        const int64_t step = round_width(
            std::max(span_us() / kXTicks, span_us() * (1.5 * widest + kTickGap) / kPlotWidth));
        // Adding step - 1 before rounding down rounds up, so the first tick is not left of the
        // plot: a start of 410 with a step of 50 gives floor_to(459, 50) = 450.
        for (int64_t tick = floor_to(bins_.start_us + step - 1, step); tick <= end; tick += step) {
            const double x = x_of(static_cast<double>(tick));
            svg_.leaf("line", {{"x1", px(x)},
                               {"x2", px(x)},
                               {"y1", px(int64_t{kPlotHeight})},
                               {"y2", px(int64_t{kPlotHeight + 5})},
                               {"stroke", "#333"}});
            svg_.label(axis_label(x, kPlotHeight + 18, std::to_string(tick), Anchor::middle));
        }
        svg_.label(axis_label(kPlotWidth / 2.0, kPlotHeight + 34, "us", Anchor::middle));
    }

    // Half a microsecond further, because the value v covers the stretch from v to v + 1; with
    // bins of 1 us the marker stands in the middle of its bar.
    double marker_x(int64_t value) const { return x_of(static_cast<double>(value) + 0.5); }

    // A dashed line at `value`.
    void marker(const char *name, int64_t value, const char *colour) {
        const std::string x = px(marker_x(value));
        svg_.leaf("line", {{"class", name},
                           {"x1", x},
                           {"x2", x},
                           {"y1", "0"},
                           {"y2", px(int64_t{kPlotHeight})},
                           {"stroke", colour},
                           {"stroke-width", "1.5"},
                           {"stroke-dasharray", "5,3"}});
    }

    // `title` and the value in line `row` from the top, on the right of the
    // value's marker, or on its left where the right lacks room.
    void marker_label(const char *title, int64_t value, const char *colour, int row) {
        const double x = marker_x(value);
        Label label{.x = x + 3,
                    .y = row * line_step(kFontSize),
                    .text = std::string(title) + " " + std::to_string(value),
                    .low = 0,
                    .high = kPlotWidth};
        // The anchor is still start here, so the sum is the label's right edge. After the switch
        // to the left side, label() can still shift the text to keep it between 0 and kPlotWidth.
        if (label.left() + label.width() > kPlotWidth) {
            label.x = x - 3;
            label.anchor = Anchor::end;
        }
        // A white outline keeps the label legible over bars and lines.
        svg_.label(label, {{"class", "marker"},
                           {"fill", colour},
                           {"stroke", "white"},
                           {"stroke-width", "3"},
                           {"paint-order", "stroke"}});
    }

    // Both references belong to the caller and must stay valid until draw() returns.
    SvgWriter &svg_;
    const DisplayBins &bins_;
    // Decades from a count of 1 to the top of the scale; 0 when no bin holds more than 1.
    int decades_ = 0;
};

// The translated group lets the caption and the plot use coordinates relative to the plot's
// corner, which is why the caption's y is negative: it stands above the frame. `latency` has to be
// the summary of `histogram`, as it decides whether the bins are drawn.
void histogram_group(SvgWriter &svg, const char *kind, int left, double top,
                     const common::LatencyHistogram &histogram,
                     const std::optional<LatencySummary> &latency) {
    svg.open("g", {{"class", "histogram"},
                   {"data-kind", kind},
                   {"data-samples", std::to_string(histogram.count())},
                   {"transform", "translate(" + px(int64_t{left}) + "," + px(top) + ")"}});
    svg.label({.x = 0, .y = -8, .text = std::string(kind) + " latency"}, {{"font-weight", "bold"}});
    // The bins are a temporary that lives until the end of this full expression, which covers the
    // reference the plot keeps.
    Plot(svg, display_bins(histogram)).draw(latency);
    svg.close("g");
}

// "1 sample", "2 samples".
std::string counted(uint64_t count, const char *noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// panel_height() and panel() both take the title from here, so the height reserved and the lines
// drawn agree. It is escaped before it is measured, since escapes change its length.
std::string panel_title(const CheckSummary &check) {
    std::string title = check.check + ": " + verdict(check.passed());
    if (!check.passed()) {
        title += " (" + joined(check.failures, ", ") + ")";
    }
    title += " - " + counted(check.samples, "sample") + ", " + counted(check.timeouts, "timeout");
    return shown_text(check.stuck ? title + ", stuck" : title);
}

// 980 less 16 on either side gives 948.
constexpr double kTextWidth = kWidth - 2 * kMargin;

double panel_height(const CheckSummary &check) {
    return kPanelHeight + extra_lines_height(panel_title(check), kTextWidth, kTitleSize);
}

void panel(SvgWriter &svg, const CheckSummary &check, const CheckRecord &record, double top) {
    svg.open("g", {{"class", "panel"},
                   {"data-check", shown_text(check.check)},
                   {"data-result", verdict(check.passed())},
                   {"transform", "translate(0," + px(top) + ")"}});
    svg.leaf("line", {{"x1", "10"},
                      {"x2", px(int64_t{kWidth - 10})},
                      {"y1", "0"},
                      {"y2", "0"},
                      {"stroke", "#ccc"}});
    const std::string title = panel_title(check);
    svg.block(kMargin, 24, kTextWidth, kTitleSize, title,
              {{"class", "title"},
               {"font-weight", "bold"},
               {"fill", check.passed() ? kPassColour : kFailColour}});
    // Moves the plots down by the same extra height that panel_height() adds: a title of three
    // lines takes 2 * 20 = 40 more.
    const double plot_top = kPlotTop + extra_lines_height(title, kTextWidth, kTitleSize);
    histogram_group(svg, "output", kPlotLeft[0], plot_top, record.output, check.output);
    histogram_group(svg, "input", kPlotLeft[1], plot_top, record.input, check.input);
    svg.close("g");
}

std::string heading_text(const RunSummary &summary) {
    char duration[48];
    (void)std::snprintf(duration, sizeof duration, "%.2f", summary.duration_s);
    return std::string("zelkio loopback: ") + verdict(summary) + " - " + duration +
           " s, pass period p50 " + std::to_string(summary.pass_period_p50_us) + " us, p99 " +
           std::to_string(summary.pass_period_p99_us) + " us";
}

}  // namespace

// Fixes the width and start of the bins from the smallest and largest sample, then adds each
// bucket's count to the bin that holds its representative value. The samples of one bucket
// therefore land in one bin together. An empty histogram gives no bins.
DisplayBins display_bins(const common::LatencyHistogram &histogram) {
    DisplayBins bins;
    if (histogram.count() == 0) {
        return bins;
    }
    const int64_t low = histogram.min();
    const int64_t high = histogram.max();
    // The + 1 counts both ends, so that a single value spans 1 us and not 0.
    bins.width_us = round_width(static_cast<double>(high - low + 1) / kMaxDisplayBins);
    bins.start_us = floor_to(low, bins.width_us);
    // The start was rounded down, so the count runs from there: samples from 437 to 512 in bins of
    // 10 start at 430 and need 82 / 10 + 1 = 9 bins.
    int64_t size = (high - bins.start_us) / bins.width_us + 1;
    if (size < kMinDisplayBins) {
        // Half the padding before the samples, as far as zero allows.
        const int64_t before =
            std::min((kMinDisplayBins - size) / 2, bins.start_us / bins.width_us);
        // start_us / width_us is the number of whole bins down to zero, so the start cannot turn
        // negative. Padding that finds no room before the samples goes after them, as the size
        // becomes the minimum either way.
        bins.start_us -= before * bins.width_us;
        size = kMinDisplayBins;
    }
    bins.counts.assign(static_cast<size_t>(size), 0);
    for (uint32_t bucket = 0; bucket < common::LatencyHistogram::kBuckets; ++bucket) {
        const uint64_t count = histogram.bucket_count(bucket);
        if (count != 0) {
            const int64_t value = histogram.representative(bucket);
            // Relies on representative() lying between start_us and the end of the last bin.
            bins.counts[static_cast<size_t>((value - bins.start_us) / bins.width_us)] += count;
        }
    }
    return bins;
}

// Goes over the input once, so the '&' of an escape just written is not escaped again. Both kinds
// of quote are covered, which makes the result fit attribute values as well as text. Bytes of
// longer UTF-8 characters pass unchanged.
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

std::string shown_text(const std::string &text) {
    // XML refuses U+FFFE and U+FFFF even as references; the escapes leave
    // them as they are.
    static constexpr std::string_view kRefused[] = {"\xEF\xBF\xBE", "\xEF\xBF\xBF"};
    // Done first, so that the escapes added below do not pass through escaped_text() themselves.
    std::string shown = common::escaped_text(text);
    for (const std::string_view refused : kRefused) {
        for (size_t at = shown.find(refused); at != std::string::npos;
             at = shown.find(refused, at)) {
            std::string escapes;
            for (const char byte : refused) {
                common::detail::append_escape(escapes, static_cast<unsigned char>(byte));
            }
            shown.replace(at, refused.size(), escapes);
            // Continues behind the escapes just inserted, whose length differs from the bytes they
            // replace.
            at += escapes.size();
        }
    }
    return shown;
}

// Works in two passes, because the root element states the total height before any panel is
// written: the first adds up the heights and notes where each panel starts, the second draws.
// `records` must hold the record of check i at index i; at() throws when there are too few.
std::string loopback_svg(const RunSummary &summary, const std::vector<CheckRecord> &records) {
    const std::string heading = heading_text(summary);
    double height = kHeadingHeight + extra_lines_height(heading, kTextWidth, kHeadingSize);
    std::vector<double> tops;
    for (const CheckSummary &check : summary.checks) {
        tops.push_back(height);
        height += panel_height(check);
    }
    SvgWriter svg;
    svg.text() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                     {"width", px(int64_t{kWidth})},
                     {"height", px(height)},
                     {"viewBox", "0 0 " + px(int64_t{kWidth}) + " " + px(height)},
                     {"font-family", "sans-serif"},
                     {"font-size", std::to_string(kFontSize)}});
    svg.leaf("title", {}, std::string("zelkio loopback: ") + verdict(summary));
    // SVG has no background of its own, so this is painted before everything else.
    svg.leaf("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
    svg.block(kMargin, 26, kTextWidth, kHeadingSize, heading,
              {{"class", "heading"},
               {"font-weight", "bold"},
               {"fill", summary.passed() ? kPassColour : kFailColour}});
    for (size_t i = 0; i < summary.checks.size(); ++i) {
        panel(svg, summary.checks[i], records.at(i), tops[i]);
    }
    svg.close("svg");
    // text() returns a reference, so without the move the whole document would be copied.
    return std::move(svg.text());
}

}  // namespace zelkio::tool
