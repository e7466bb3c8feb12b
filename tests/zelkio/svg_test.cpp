// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The SVG histogram document, read back with libxml2 as a browser would
// read it: well-formed whatever a check's text holds, self-contained, a
// panel per check, bars that account for every sample, and labels that
// stay inside their panels, clear of each other.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/histogram.h"
#include "loopback_run.h"
#include "rows.h"
#include "summary.h"
#include "svg.h"

namespace zelkio::tool {
namespace {

// libxml2 allocates documents itself, so they have to go back through xmlFreeDoc; a plain delete
// would be the wrong release. unique_ptr calls this only for a pointer that is not null, so a
// failed parse frees nothing.
struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};

// Owns the parsed tree and one XPath context that the queries share. The node pointers it hands
// out belong to the tree, so they are valid only while this object lives. Check parsed() before
// calling nodes(): after a failed parse there is no context to query.
class SvgDocument {
  public:
    // Recovery mode is not asked for, so malformed XML yields a null document instead of a
    // patched-up tree, which is what makes parsed() a test of well-formedness. XML_PARSE_NONET
    // keeps the parser off the network, and the file name is just a label.
    explicit SvgDocument(const std::string &text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "histogram.svg", nullptr,
                             XML_PARSE_NONET)) {
        if (doc_) {
            context_.reset(xmlXPathNewContext(doc_.get()));
            // XPath 1.0 has no default namespace: a bare `rect` matches elements in no namespace
            // and would find nothing in an SVG. Binding the prefix here is why the queries below
            // write `s:rect`.
            xmlXPathRegisterNs(context_.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        }
    }
    bool parsed() const { return doc_ != nullptr; }

    // The nodes that `path` selects, relative to `node` (the root when null).
    std::vector<xmlNode *> nodes(const std::string &path, xmlNode *node = nullptr) const {
        // The context is changed even though the method is const, so the starting node is set anew
        // on each call and nothing carries over from an earlier query. Paths that begin with a
        // slash ignore it and start from the document.
        context_->node = node != nullptr ? node : xmlDocGetRootElement(doc_.get());
        xmlXPathObject *result = xmlXPathEvalExpression(BAD_CAST path.c_str(), context_.get());
        std::vector<xmlNode *> found;
        // An expression that fails to evaluate gives a null result and ends up as an empty vector,
        // just like a path that matches nothing. A mistyped path therefore shows up as a wrong
        // count, not as an error.
        if (result != nullptr && result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                found.push_back(result->nodesetval->nodeTab[i]);
            }
        }
        // Frees the result and its node array but not the elements, which the document owns; null
        // is accepted.
        xmlXPathFreeObject(result);
        return found;
    }
    // A missing attribute and an empty one both come back as "". xmlGetProp returns a copy, which
    // is freed once its text is in the string.
    static std::string attribute(xmlNode *node, const char *name) {
        xmlChar *value = xmlGetProp(node, BAD_CAST name);
        std::string text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
        xmlFree(value);
        return text;
    }

  private:
    std::unique_ptr<xmlDoc, DocFree> doc_;
    // Declared after doc_ so that it is destroyed first, because the context points into the
    // document.
    std::unique_ptr<xmlXPathContext, ContextFree> context_;
};

// Three checks: a wide spread, a single repeated value, and one without
// samples; names with XML's special characters.
struct Fixture {
    // The two lists run in parallel: records[i] holds the histograms that summary.checks[i] was
    // summarised from.
    RunSummary summary;
    std::vector<CheckRecord> records;
};

Fixture three_checks() {
    Fixture f;
    // The fixed seed makes runs of one build repeatable. Standard libraries may still draw
    // different lognormal values from it, so the tests compare totals and bounds, not particular
    // latencies. The median is near e^6.5, about 665.
    std::mt19937 random(3);
    std::lognormal_distribution<double> spread(6.5, 0.8);
    f.records.resize(3);
    for (int i = 0; i < 500; ++i) {
        f.records[0].output.add(static_cast<int64_t>(spread(random)));
        f.records[0].input.add(static_cast<int64_t>(spread(random)) + 300);
    }
    for (int i = 0; i < 7; ++i) {
        f.records[1].output.add(1234);
        f.records[1].input.add(99);
    }
    const char *names[] = {"DO1:0=DI1:0", "A&B<1>:3=\"x'\":-2", "DO1:2=DI1:2"};
    for (size_t i = 0; i < 3; ++i) {
        CheckSummary check;
        check.check = names[i];
        check.samples = f.records[i].output.count();
        check.output = summarise_latency(f.records[i].output);
        check.input = summarise_latency(f.records[i].input);
        check.stuck = i == 2;
        // Comes after the other fields are filled in, since the check is passed as it stands and
        // later changes would not be reflected in its failures.
        check.failures = check_failures(check, {});
        f.summary.checks.push_back(check);
    }
    f.summary.duration_s = 3;
    return f;
}

// Treats the bins as a half-open range: with start 0, width 200 and 10 bins they cover 0 to 1999,
// and 2000 is already outside.
TEST(DisplayBins, RoundWidthsThatKeepEverySample) {
    const Fixture f = three_checks();
    for (const CheckRecord &record : f.records) {
        for (const common::LatencyHistogram *h : {&record.output, &record.input}) {
            const DisplayBins bins = display_bins(*h);
            uint64_t total = 0;
            for (const uint64_t c : bins.counts) {
                total += c;
            }
            EXPECT_EQ(total, h->count());
            EXPECT_LE(static_cast<int64_t>(bins.counts.size()), kMaxDisplayBins + 1);
            // The third check has no samples and thus no smallest or largest value to cover; for
            // it, just the total and the limit on the number of bins are tested.
            if (h->count() > 0) {
                EXPECT_LE(bins.start_us, h->min());
                // Strictly greater, because this sum is the first value past the last bin; a
                // maximum equal to it would have no bin.
                EXPECT_GT(bins.start_us + bins.width_us * static_cast<int64_t>(bins.counts.size()),
                          h->max());
                const std::string width = std::to_string(bins.width_us);
                // Together with the next line this accepts 1, 2 or 5 times a power of ten, read
                // from the decimal digits. 200 passes, 300 fails here on its first digit, and 250
                // fails below because a 5 follows the first digit.
                EXPECT_TRUE(width[0] == '1' || width[0] == '2' || width[0] == '5') << width;
                EXPECT_EQ(width.find_first_not_of('0', 1), std::string::npos) << width;
            }
        }
    }
    // One value: its bin among empty ones, so that it does not fill the plot.
    const DisplayBins one = display_bins(f.records[1].output);
    EXPECT_EQ(static_cast<int64_t>(one.counts.size()), kMinDisplayBins);
    // All seven samples are 1234 and share one bin, so the remaining bins must be zero.
    EXPECT_EQ(std::count(one.counts.begin(), one.counts.end(), 0U), kMinDisplayBins - 1);
}

TEST(LoopbackSvg, OnePanelPerCheckWhoseBarsAddUpToItsSamples) {
    const Fixture f = three_checks();
    const SvgDocument svg(loopback_svg(f.summary, f.records));
    ASSERT_TRUE(svg.parsed());
    const std::vector<xmlNode *> panels = svg.nodes("/s:svg/s:g[@class='panel']");
    // Has to stop the test on a mismatch, since the loop uses the panel's position as an index
    // into the checks.
    ASSERT_EQ(panels.size(), 3U);
    for (size_t i = 0; i < panels.size(); ++i) {
        EXPECT_EQ(SvgDocument::attribute(panels[i], "data-check"), f.summary.checks[i].check);
        EXPECT_EQ(SvgDocument::attribute(panels[i], "data-result"),
                  f.summary.checks[i].passed() ? "pass" : "fail");
        // A relative path, so it finds the groups directly inside this panel; one for output and
        // one for input are expected.
        const std::vector<xmlNode *> histograms = svg.nodes("s:g[@class='histogram']", panels[i]);
        ASSERT_EQ(histograms.size(), 2U);
        for (xmlNode *histogram : histograms) {
            uint64_t total = 0;
            // The leading dot keeps the search below this histogram. Without it, `//` would start
            // at the document and add up the bars of all panels.
            for (xmlNode *bar : svg.nodes(".//s:rect[@class='bar']", histogram)) {
                total += std::stoull(SvgDocument::attribute(bar, "data-count"));
            }
            // Also holds for the check without samples, whose bars, if there are any, must add up
            // to 0.
            EXPECT_EQ(total, f.summary.checks[i].samples)
                << i << " " << SvgDocument::attribute(histogram, "data-kind");
        }
        // The title names the check and its result.
        const std::vector<xmlNode *> title = svg.nodes("s:text[@class='title']", panels[i]);
        ASSERT_EQ(title.size(), 1U);
        xmlChar *text = xmlNodeGetContent(title[0]);
        const std::string shown = reinterpret_cast<const char *>(text);
        xmlFree(text);
        // rfind with position 0 tests for a prefix without searching further. The parser has
        // already decoded the entities, so the second check's `&`, `<` and quotes compare equal to
        // the raw name.
        EXPECT_EQ(shown.rfind(f.summary.checks[i].check + ": ", 0), 0U) << shown;
        EXPECT_NE(shown.find(i == 2 ? "fail" : "pass"), std::string::npos) << shown;
    }
    // The percentiles are marked where there are samples.
    EXPECT_EQ(svg.nodes("//s:line[@class='p50']").size(), 4U);
    // Four is two histograms for each of the first two checks; the third has no samples and so
    // adds no marker line.
    EXPECT_EQ(svg.nodes("//s:line[@class='p99']").size(), 4U);
    // Self-contained: nothing to fetch, nothing to run.
    EXPECT_TRUE(svg.nodes("//@*[local-name()='href'] | //s:image | //s:script | //s:use").empty());
}

// A label's estimated box in document coordinates: the width a
// conservative 0.6 of the font size per character, from the ascent of a
// full font size above the baseline to a quarter below it.
struct Box {
    // The y axis points down as in SVG, so top is the smaller number.
    double left, top, right, bottom;
    std::string text;

    bool within(const Box &area) const {
        // Edges may coincide here, and overlaps() uses strict comparisons, so a label may touch
        // its area's border or a neighbour without failing.
        return left >= area.left && right <= area.right && top >= area.top && bottom <= area.bottom;
    }
    bool overlaps(const Box &other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

std::ostream &operator<<(std::ostream &os, const Box &box) {
    return os << '"' << box.text << "\" [" << box.left << ", " << box.right << "] x [" << box.top
              << ", " << box.bottom << "]";
}

constexpr double kEstimatedGlyph = 0.6;

// The translations and quarter turns of a transform attribute, in order.
struct Transform {
    // A step is either a shift or a turn; the unused part keeps its zero and has no effect when
    // the step is applied.
    double dx = 0, dy = 0;
    int quarter_turns = 0;  // clockwise
};

std::vector<Transform> transforms(const std::string &text) {
    std::vector<Transform> steps;
    // Recognises translate and rotate with one or two numbers. Other functions, and rotate with a
    // centre point, do not match and are passed over, so the box estimates rely on the document
    // using just these forms.
    const std::regex step(R"((translate|rotate)\(([-0-9.]+)(?:[ ,]+([-0-9.]+))?\))");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), step); m != std::sregex_iterator();
         ++m) {
        Transform t;
        if ((*m)[1] == "translate") {
            t.dx = std::stod((*m)[2]);
            // SVG takes a missing second number of translate as 0.
            t.dy = (*m)[3].matched ? std::stod((*m)[3]) : 0;
        } else {
            const double degrees = std::stod((*m)[2]);
            EXPECT_EQ(std::fmod(degrees, 90), 0) << "only quarter turns are estimated";
            // Brings negative and large angles into 0 to 3. For -90, the quotient is -1, its
            // remainder by 4 is -1, and adding 4 gives 3 clockwise turns; 450 gives 5 and then 1.
            t.quarter_turns = ((static_cast<int>(degrees) / 90) % 4 + 4) % 4;
        }
        steps.push_back(t);
    }
    return steps;
}

// `box` in the coordinates outside of `transform`.
Box transformed(Box box, const std::string &transform) {
    const std::vector<Transform> steps = transforms(transform);
    // Goes backwards because the rightmost function of an SVG transform list acts on the
    // coordinates first. In "translate(10,20) rotate(-90)" the label turns about the origin and is
    // then shifted; the other order would swing the shift round as well.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // Each turn swaps the sides so that left stays below right and top below bottom. A box
        // from (0, -10) to (60, 2.5) becomes (-2.5, 0) to (10, 60) after one turn, and (-10, -60)
        // to (2.5, 0) after three, which is text running upwards.
        for (int i = 0; i < step->quarter_turns; ++i) {
            // (x, y) -> (-y, x)
            box = {-box.bottom, box.left, -box.top, box.right, box.text};
        }
        box.left += step->dx;
        box.right += step->dx;
        box.top += step->dy;
        box.bottom += step->dy;
    }
    return box;
}

// Joins the text of the node and its descendants with entities decoded, so a `<text>` made of
// several `<tspan>` lines gives them all in one string.
std::string content(xmlNode *node) {
    xmlChar *text = xmlNodeGetContent(node);
    std::string shown = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return shown;
}

// The attribute on `node` or its nearest ancestor that has it.
std::string inherited(xmlNode *node, const char *name) {
    // Stops at the root element, whose parent is the document node and not an element. xmlHasProp
    // is asked first so that an attribute that is present but empty still hides an ancestor's
    // value.
    for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
        if (xmlHasProp(node, BAD_CAST name) != nullptr) {
            return SvgDocument::attribute(node, name);
        }
    }
    return "";
}

double number(xmlNode *node, const char *name) {
    // A missing coordinate counts as 0, as SVG defines for x, y, dx and dy.
    const std::string value = SvgDocument::attribute(node, name);
    return value.empty() ? 0 : std::stod(value);
}

size_t characters(const std::string &text) {
    // Counts code points in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx. The
    // two bytes C3 A9 count once: C3 is a lead byte and A9 is skipped.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The box of a line of text placed at `at` (a <text> or <tspan>), in the
// coordinates of the <text> element's parent.
Box line_box(xmlNode *text, xmlNode *at) {
    // The size may be set on an enclosing group. If it is found nowhere, std::stod throws on the
    // empty string and the test fails instead of measuring a box of no size.
    const double size = std::stod(inherited(at, "font-size"));
    const double width = static_cast<double>(characters(content(at))) * size * kEstimatedGlyph;
    const std::string anchor = inherited(at, "text-anchor");
    const double x = number(at, "x") + number(at, "dx");
    const double y = number(at, "y") + number(at, "dy");
    // Ten characters at size 10 are 60 wide. Placed at x = 100 they span 70 to 130 for "middle",
    // 40 to 100 for "end" and 100 to 160 otherwise.
    const double left = x - (anchor == "middle" ? width / 2 : anchor == "end" ? width : 0);
    const Box box{left, y - size, left + width, y + size / 4, content(at)};
    // The transform comes from the `<text>` even when a `<tspan>` is measured, because SVG gives a
    // `<tspan>` no transform of its own. Those of the enclosing groups are left to placed_labels.
    return transformed(box, SvgDocument::attribute(text, "transform"));
}

struct PlacedLabel {
    Box box;
    size_t area;  // 0 for the heading, 1 + i for panel i
};

// Every line of text in the document, with the area it belongs to.
std::vector<PlacedLabel> placed_labels(const SvgDocument &svg) {
    std::vector<PlacedLabel> labels;
    for (xmlNode *text : svg.nodes("//s:text")) {
        // Text split into `<tspan>` lines gives one label per line, so that a long wrapped title
        // is not measured as one wide box. Each `<tspan>` must carry its own x and y, as the
        // position on its `<text>` is not read.
        std::vector<xmlNode *> lines = svg.nodes("s:tspan", text);
        if (lines.empty()) {
            lines.push_back(text);
        }
        for (xmlNode *line : lines) {
            Box box = line_box(text, line);
            size_t area = 0;
            // Walks outwards from the text, applying the innermost group's transform first, so the
            // box ends up in the coordinates of the whole document, where labels of different
            // panels can be compared.
            for (xmlNode *g = text->parent; g != nullptr && g->type == XML_ELEMENT_NODE;
                 g = g->parent) {
                box = transformed(box, SvgDocument::attribute(g, "transform"));
                if (SvgDocument::attribute(g, "class") == "panel") {
                    // The number of panels before this one among its siblings is its index, so the
                    // first panel gives area 1. Text outside the panels keeps area 0, the heading.
                    area = 1 + svg.nodes("preceding-sibling::s:g[@class='panel']", g).size();
                }
            }
            labels.push_back({box, area});
        }
    }
    return labels;
}

// The heading's area and each panel's: the document's width, from the top
// of one to the top of the next.
std::vector<Box> areas(const SvgDocument &svg) {
    xmlNode *root = svg.nodes("/s:svg").at(0);
    const double width = number(root, "width");
    std::vector<double> tops = {0};
    for (xmlNode *panel : svg.nodes("/s:svg/s:g[@class='panel']")) {
        // Sends the origin through the panel's transform to find where the panel starts. Panels
        // must follow one another down the page in document order, or an area would come out with
        // its bottom above its top.
        tops.push_back(
            transformed({0, 0, 0, 0, ""}, SvgDocument::attribute(panel, "transform")).top);
    }
    tops.push_back(number(root, "height"));
    std::vector<Box> found;
    // The last entry merely closes the final area. Tops of 0, 60 and 300 with a height of 540 give
    // the heading 0 to 60 and the panels 60 to 300 and 300 to 540.
    for (size_t i = 0; i + 1 < tops.size(); ++i) {
        found.push_back({0, tops[i], width, tops[i + 1], i == 0 ? "heading" : "panel"});
    }
    return found;
}

using Values = std::vector<std::pair<int64_t, uint64_t>>;  // value, times

// A check for a layout row: its latencies, timeouts and text.
struct CheckRun {
    std::string name = "DO1:0=DI1:0";
    Values output;
    Values input;
    uint64_t timeouts = 0;
    bool stuck = false;
    std::vector<std::string> miswiring;

    // This and the setters below return the object itself so that they can be chained onto
    // measured() inside a row's initialiser, which copies the result before the temporary goes
    // away.
    CheckRun &named(std::string text) {
        name = std::move(text);
        return *this;
    }
    CheckRun &timing_out(uint64_t count) {
        timeouts = count;
        return *this;
    }
    CheckRun &stuck_output() {
        stuck = true;
        return *this;
    }
    CheckRun &following(std::vector<std::string> faults) {
        miswiring = std::move(faults);
        return *this;
    }
};

CheckRun measured(Values output, Values input) {
    CheckRun run;
    run.output = std::move(output);
    run.input = std::move(input);
    return run;
}

// Turns the compact rows into the summary and records that loopback_svg takes, one of each per run
// and in the same order. An empty list of values leaves its histogram without samples.
Fixture fixture_of(const std::vector<CheckRun> &runs, bool interrupted = false,
                   int64_t pass_p99 = 120) {
    Fixture f;
    for (const CheckRun &run : runs) {
        CheckRecord record;
        for (const auto &[value, times] : run.output) {
            for (uint64_t i = 0; i < times; ++i) {
                record.output.add(value);
            }
        }
        for (const auto &[value, times] : run.input) {
            for (uint64_t i = 0; i < times; ++i) {
                record.input.add(value);
            }
        }
        record.timeouts = run.timeouts;
        CheckSummary check;
        check.check = run.name;
        // The check reports the input's count, and the two lists need not agree: the
        // huge_latencies row has 4 output samples and 505 input samples, so its check says 505.
        check.samples = record.input.count();
        check.timeouts = run.timeouts;
        check.stuck = run.stuck;
        check.output = summarise_latency(record.output);
        check.input = summarise_latency(record.input);
        check.miswiring = run.miswiring;
        check.failures = check_failures(check, {});
        f.summary.checks.push_back(check);
        f.records.push_back(std::move(record));
    }
    f.summary.duration_s = 12.5;
    f.summary.pass_period_p50_us = 104;
    f.summary.pass_period_p99_us = pass_p99;
    f.summary.interrupted = interrupted;
    return f;
}

Values spread(double location, uint64_t samples) {
    // Seeded anew on each call, so equal arguments give equal values wherever a row uses them.
    std::mt19937 random(7);
    std::lognormal_distribution<double> values(location, 0.8);
    Values found;
    for (uint64_t i = 0; i < samples; ++i) {
        found.emplace_back(static_cast<int64_t>(values(random)), 1);
    }
    return found;
}

struct LayoutRow {
    const char *name;
    Fixture fixture;
};
using zelkio::test::PrintTo;

// The first 161 characters hold no blank, so breaking lines at blanks alone would not be enough to
// fit a name like this into a narrow panel.
const std::string kLongName =
    "DO1:0=DI1:0" + std::string(150, 'x') + " tail with blanks " + std::string(90, 'y');

std::vector<LayoutRow> layout_rows() {
    // Large enough to bring the sample count in a title to seven digits.
    const uint64_t kMany = 2000000;
    // Each row strains the layout in its own way. At the right edge, 999 of 1000 input samples are
    // 99999, which puts p50 and p99 together at the maximum; the left edge mirrors this with 999
    // samples at 0. The huge values reach 4294967295, the largest unsigned 32-bit number, and the
    // last name runs to 701 characters without a blank.
    return {
        {"one_sample", fixture_of({measured({{5111, 1}}, {{9998, 1}}),
                                   measured({{5422, 1}}, {{25006, 1}}).named("DO2:0=DI2:0")})},
        {"many_samples", fixture_of({measured(spread(6.5, 500), spread(9, 500)),
                                     measured({{5200, kMany}, {5300, 10}},
                                              {{10015, kMany}, {10100, kMany / 50}, {1, 1}})
                                         .named("DO2:0=DI2:0")})},
        {"all_samples_equal", fixture_of({measured({{1234, 7}}, {{99, 7}})})},
        {"percentiles_at_the_right_edge",
         fixture_of({measured({{100, 10}, {1000, 990}}, {{100, 1}, {99999, 999}})})},
        {"percentiles_at_the_left_edge",
         fixture_of({measured({{100, 990}, {1000, 10}}, {{0, 999}, {99999, 1}})})},
        {"huge_latencies",
         fixture_of({measured({{4294967290, 3}, {4294967295, 1}}, {{1, 5}, {4294967295, 500}})},
                    true, 4294967295)},
        {"timeouts_only", fixture_of({measured({}, {}).timing_out(25),
                                      measured({}, {}).named("DO1:2=DI1:2").stuck_output()})},
        {"long_check_names",
         fixture_of(
             {measured(spread(6.5, 50), spread(9, 50))
                  .named(kLongName)
                  .timing_out(3)
                  .following({"DI1:0 followed DO1:1, not DO1:0", "DI1:0 followed DO2:0, not DO1:0",
                              "DI1:0 followed DO2:1, not DO1:0"}),
              measured({{5, 1}}, {{6, 1}})
                  .named(std::string(400, 'z') + "=" + std::string(300, 'w'))})},
    };
}

class SvgLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(SvgLayout, EveryLabelInsideItsPanelAndClearOfTheOthers) {
    const Fixture &f = GetParam().fixture;
    const SvgDocument svg(loopback_svg(f.summary, f.records));
    ASSERT_TRUE(svg.parsed());
    const std::vector<Box> area = areas(svg);
    // One area for the heading and one for each check; the labels' area numbers index this list
    // below.
    ASSERT_EQ(area.size(), f.summary.checks.size() + 1);
    const std::vector<PlacedLabel> labels = placed_labels(svg);
    // Without labels the loops would have nothing to compare and the test would pass without
    // checking anything.
    ASSERT_FALSE(labels.empty());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(labels[i].box.within(area.at(labels[i].area)))
            << labels[i].box << " outside " << area.at(labels[i].area);
        // Looking just at earlier labels compares each pair once and never a label with itself.
        // The pairs include labels from different panels.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(labels[i].box.overlaps(labels[j].box))
                << labels[i].box << " meets " << labels[j].box;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SvgLayout, ::testing::ValuesIn(layout_rows()),
                         zelkio::test::row_name);

TEST(LoopbackSvg, CountsAndVerdictsInWords) {
    const Fixture f = fixture_of({measured({{5111, 1}}, {{9998, 1}}).timing_out(1)}, true);
    const SvgDocument svg(loopback_svg(f.summary, f.records));
    ASSERT_TRUE(svg.parsed());
    const std::string title = content(svg.nodes("//s:text[@class='title']").at(0));
    // One sample and one timeout, so both nouns must appear in the singular.
    EXPECT_NE(title.find(" - 1 sample, 1 timeout"), std::string::npos) << title;
    EXPECT_EQ(content(svg.nodes("//s:text[@class='heading']").at(0))
                  .rfind("zelkio loopback: interrupted - ", 0),
              0U);
    // One label for percentiles that agree.
    const std::vector<xmlNode *> markers = svg.nodes("//s:text[@class='marker']");
    // One marker label for each of the two histograms. A single sample makes p50 and p99 equal, so
    // both share a label, and the first one belongs to the output with its 5111.
    ASSERT_EQ(markers.size(), 2U);
    EXPECT_EQ(content(markers[0]), "p50, p99 5111");
}

// A check descriptor's ignored tail may hold any byte; the document stays
// well-formed UTF-8 XML, showing what XML cannot hold as the text output's
// C escapes.
struct HostileRow {
    const char *name;
    std::string descriptor;
    std::string shown;
};

std::vector<HostileRow> hostile_rows() {
    const std::string check = "DO1:0=DI1:0";
    // The expected text is what the parser returns, so markup is listed unchanged while
    // unprintable or invalid bytes appear one by one as escapes: the cut sequence E2 82 becomes
    // `\xe2\x82`. A real backslash is doubled, which keeps a typed `\x1b` apart from an escaped
    // control byte. Line feed and tab are escaped too; left raw in an attribute, an XML parser
    // would turn them into spaces.
    return {
        {"escape_sequence", check + "\x1b[31m", check + "\\x1b[31m"},
        {"line_feed_and_tab", check + "\nx\ty", check + "\\nx\\ty"},
        {"control_byte", check + "\x01", check + "\\x01"},
        {"delete", check + "\x7f", check + "\\x7f"},
        {"c1_control", check + "\xc2\x9b", check + "\\xc2\\x9b"},
        {"not_utf8", check + "\xff\xfe", check + "\\xff\\xfe"},
        {"lone_continuation", check + "\x80", check + "\\x80"},
        {"cut_sequence", check + "\xe2\x82", check + "\\xe2\\x82"},
        {"overlong", check + "\xc0\xaf", check + "\\xc0\\xaf"},
        {"surrogate", check + "\xed\xa0\x80", check + "\\xed\\xa0\\x80"},
        {"xml_noncharacter", check + "\xef\xbf\xbe\xef\xbf\xbf",
         check + "\\xef\\xbf\\xbe\\xef\\xbf\\xbf"},
        {"backslash", check + "\\x1b", check + "\\\\x1b"},
        {"markup", check + "]]></text><x>&amp;", check + "]]></text><x>&amp;"},
        {"printable_utf8", check + " \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8c",
         check + " \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8c"},
    };
}

class SvgHostileText : public ::testing::TestWithParam<HostileRow> {};

TEST_P(SvgHostileText, WellFormedWithTheTextShownEscaped) {
    Fixture f = fixture_of({measured({{5111, 1}}, {{9998, 1}}).named(GetParam().descriptor)});
    // Puts the same bytes into the title a second time, as a failure reason, and makes the check
    // fail.
    f.summary.checks[0].failures.push_back(GetParam().descriptor);
    const std::string text = loopback_svg(f.summary, f.records);
    const SvgDocument svg(text);
    ASSERT_TRUE(svg.parsed()) << text;
    xmlNode *panel = svg.nodes("/s:svg/s:g[@class='panel']").at(0);
    // Attribute values and element text follow different XML quoting rules, so the descriptor is
    // compared in both places, here and in the title.
    EXPECT_EQ(SvgDocument::attribute(panel, "data-check"), GetParam().shown);
    const std::string title = content(svg.nodes("s:text[@class='title']", panel).at(0));
    // The closing parenthesis right after the descriptor means that it must be the only failure
    // listed.
    EXPECT_EQ(title.rfind(GetParam().shown + ": fail (" + GetParam().shown + ")", 0), 0U) << title;
}

INSTANTIATE_TEST_SUITE_P(Rows, SvgHostileText, ::testing::ValuesIn(hostile_rows()),
                         zelkio::test::row_name);

}  // namespace
}  // namespace zelkio::tool
