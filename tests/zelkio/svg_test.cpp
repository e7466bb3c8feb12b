// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The SVG histogram document, read back with libxml2 as a browser would
// read it: well-formed, self-contained, a panel per check, and bars that
// account for every sample.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/histogram.h"
#include "loopback_run.h"
#include "summary.h"
#include "svg.h"

namespace zelkio::tool {
namespace {

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};

class SvgDocument {
  public:
    explicit SvgDocument(const std::string &text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "histogram.svg", nullptr,
                             XML_PARSE_NONET)) {
        if (doc_) {
            context_.reset(xmlXPathNewContext(doc_.get()));
            xmlXPathRegisterNs(context_.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        }
    }
    bool parsed() const { return doc_ != nullptr; }

    // The nodes that `path` selects, relative to `node` (the root when null).
    std::vector<xmlNode *> nodes(const std::string &path, xmlNode *node = nullptr) const {
        context_->node = node != nullptr ? node : xmlDocGetRootElement(doc_.get());
        xmlXPathObject *result = xmlXPathEvalExpression(BAD_CAST path.c_str(), context_.get());
        std::vector<xmlNode *> found;
        if (result != nullptr && result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                found.push_back(result->nodesetval->nodeTab[i]);
            }
        }
        xmlXPathFreeObject(result);
        return found;
    }
    static std::string attribute(xmlNode *node, const char *name) {
        xmlChar *value = xmlGetProp(node, BAD_CAST name);
        std::string text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
        xmlFree(value);
        return text;
    }

  private:
    std::unique_ptr<xmlDoc, DocFree> doc_;
    std::unique_ptr<xmlXPathContext, ContextFree> context_;
};

// Three checks: a wide spread, a single repeated value, and one without
// samples; names with XML's special characters.
struct Fixture {
    RunSummary summary;
    std::vector<CheckRecord> records;
};

Fixture three_checks() {
    Fixture f;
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
        check.failures = check_failures(check, {});
        f.summary.checks.push_back(check);
    }
    f.summary.duration_s = 3;
    return f;
}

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
            if (h->count() > 0) {
                EXPECT_LE(bins.start_us, h->min());
                EXPECT_GT(bins.start_us + bins.width_us * static_cast<int64_t>(bins.counts.size()),
                          h->max());
                const std::string width = std::to_string(bins.width_us);
                EXPECT_TRUE(width[0] == '1' || width[0] == '2' || width[0] == '5') << width;
                EXPECT_EQ(width.find_first_not_of('0', 1), std::string::npos) << width;
            }
        }
    }
    EXPECT_EQ(display_bins(f.records[1].output).counts, std::vector<uint64_t>{7});
}

TEST(LoopbackSvg, OnePanelPerCheckWhoseBarsAddUpToItsSamples) {
    const Fixture f = three_checks();
    const SvgDocument svg(loopback_svg(f.summary, f.records));
    ASSERT_TRUE(svg.parsed());
    const std::vector<xmlNode *> panels = svg.nodes("/s:svg/s:g[@class='panel']");
    ASSERT_EQ(panels.size(), 3U);
    for (size_t i = 0; i < panels.size(); ++i) {
        EXPECT_EQ(SvgDocument::attribute(panels[i], "data-check"), f.summary.checks[i].check);
        EXPECT_EQ(SvgDocument::attribute(panels[i], "data-result"),
                  f.summary.checks[i].passed() ? "pass" : "fail");
        const std::vector<xmlNode *> histograms = svg.nodes("s:g[@class='histogram']", panels[i]);
        ASSERT_EQ(histograms.size(), 2U);
        for (xmlNode *histogram : histograms) {
            uint64_t total = 0;
            for (xmlNode *bar : svg.nodes(".//s:rect[@class='bar']", histogram)) {
                total += std::stoull(SvgDocument::attribute(bar, "data-count"));
            }
            EXPECT_EQ(total, f.summary.checks[i].samples)
                << i << " " << SvgDocument::attribute(histogram, "data-kind");
        }
        // The title names the check and its result.
        const std::vector<xmlNode *> title = svg.nodes("s:text[@class='title']", panels[i]);
        ASSERT_EQ(title.size(), 1U);
        xmlChar *text = xmlNodeGetContent(title[0]);
        const std::string shown = reinterpret_cast<const char *>(text);
        xmlFree(text);
        EXPECT_EQ(shown.rfind(f.summary.checks[i].check + ": ", 0), 0U) << shown;
        EXPECT_NE(shown.find(i == 2 ? "fail" : "pass"), std::string::npos) << shown;
    }
    // The percentiles are marked where there are samples.
    EXPECT_EQ(svg.nodes("//s:line[@class='p50']").size(), 4U);
    EXPECT_EQ(svg.nodes("//s:line[@class='p99']").size(), 4U);
    // Self-contained: nothing to fetch, nothing to run.
    EXPECT_TRUE(svg.nodes("//@*[local-name()='href'] | //s:image | //s:script | //s:use").empty());
}

}  // namespace
}  // namespace zelkio::tool
