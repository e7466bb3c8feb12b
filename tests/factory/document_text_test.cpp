// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory document's text as the queries build it, against libxml2's own
// xmlNodeListGetString, and the expansion count that bounds it.
#include <libxml/parser.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factory/document_text.h"
#include "rows.h"

namespace {

using zelkio::test::PrintTo;

// XML_PARSE_NOENT is left out on purpose: entity references then stay in the tree as nodes of
// their own, which both the text and the expansion tests depend on. CDATA sections stay separate
// nodes too, since XML_PARSE_NOCDATA is not set.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Owns one parsed tree for the length of a test. A text that does not parse leaves doc null, so
// each test asserts on doc before using it; xmlFreeDoc accepts null.
struct Document {
    explicit Document(const std::string &text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                            kParseOptions)) {}
    ~Document() { xmlFreeDoc(doc); }
    // A copy would hold the same tree and free it a second time.
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    xmlDoc *doc;
};

// Appends elements in document order, parents before their children. Only element nodes are
// entered, so the DTD and entity references are passed over, and elements that exist only inside
// an entity's content are not collected.
void collect_elements(xmlNode *node, std::vector<xmlNode *> &out) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            out.push_back(node);
            collect_elements(node->children, out);
        }
    }
}

struct TextCase {
    const char *name;
    std::string document;
};

class NodeListText : public ::testing::TestWithParam<TextCase> {};

// Every element's text, as the libxml2 call gives it.
TEST_P(NodeListText, EqualsXmlNodeListGetString) {
    const Document parsed(GetParam().document);
    ASSERT_NE(parsed.doc, nullptr);
    std::vector<xmlNode *> elements;
    collect_elements(parsed.doc->children, elements);
    // Without this an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(elements.empty());
    for (xmlNode *element : elements) {
        SCOPED_TRACE(reinterpret_cast<const char *>(element->name));
        // The last argument, 1, asks libxml2 to replace entity references by their content. The
        // result may be null when there is no text, and that is compared as an empty string,
        // whereas node_list_text must return a string even for a null child list, as with <a/>.
        xmlChar *expected = xmlNodeListGetString(parsed.doc, element->children, 1);
        char *text = zelkio::node_list_text(parsed.doc, element->children);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text),
                  expected != nullptr ? reinterpret_cast<const char *>(expected) : "");
        // The two strings come from different allocators: ours is released with free, libxml2's
        // with xmlFree.
        std::free(text);
        xmlFree(expected);
    }
}

// Entities for the cases below. For example, &rev; gives "RZelk & Co-2", because its own reference
// to maker is expanded in turn. The part entity brings an element into the text, and ext names a
// file that is never read.
const std::string kEntities =
    "<!DOCTYPE r [<!ENTITY maker \"Zelk &amp; Co\"><!ENTITY rev \"R&maker;-2\">"
    "<!ENTITY part \"<b>bold</b> tail\"><!ENTITY empty \"\">"
    "<!ENTITY ext SYSTEM \"file:///nonexistent\">]>";

INSTANTIATE_TEST_SUITE_P(
    Documents, NodeListText,
    ::testing::Values(
        TextCase{"Plain", "<r><a>P-3</a><b> 2 b </b></r>"},
        TextCase{"PredefinedAndCharacterReferences", "<r><a>&lt;A&gt; &amp; &#x42;&#233;</a></r>"},
        TextCase{"Entity", kEntities + "<r><a>by &maker;.</a></r>"},
        TextCase{"NestedEntity", kEntities + "<r><a>&rev;&rev;</a></r>"},
        TextCase{"EntityHoldingAnElement", kEntities + "<r><a>x&part;y</a></r>"},
        TextCase{"EmptyEntity", kEntities + "<r><a>&empty;</a><b>&empty;z</b></r>"},
        TextCase{"ExternalEntityNotLoaded", kEntities + "<r><a>a&ext;b</a></r>"},
        TextCase{"CdataAndComments", "<r><a>a<![CDATA[<b>]]>c<!--d-->e<?pi f?>g</a></r>"},
        TextCase{"ChildElementsSkipped", "<r><a>1<i>2</i>3<i><j>4</j></i>5</a></r>"},
        TextCase{"Empty", "<r><a/><b></b><c><!--only--></c></r>"}),
    zelkio::test::row_name);

struct CountCase {
    const char *name;
    std::string document;
    size_t expansion;  // nodes met plus text characters
};

class Expansion : public ::testing::TestWithParam<CountCase> {};

// Within a limit of exactly the expansion, not within one less.
TEST_P(Expansion, CountsNodesAndCharactersOfEveryReference) {
    const CountCase &c = GetParam();
    const Document parsed(c.document);
    ASSERT_NE(parsed.doc, nullptr);
    // The pair pins the exact count: for "<a>xyz</a>" the limit 5 passes (element, text node,
    // three characters) and 4 does not. No expansion in the table is 0, so the subtraction cannot
    // wrap.
    EXPECT_TRUE(zelkio::expansion_within(parsed.doc, c.expansion));
    EXPECT_FALSE(zelkio::expansion_within(parsed.doc, c.expansion - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Expansion,
    ::testing::Values(
        CountCase{"OneText", "<a>xyz</a>", 1 + 1 + 3},
        CountCase{"NestedElements", "<a><b>xy</b><c/>z</a>", 1 + (1 + 1 + 2) + 1 + (1 + 1)},
        CountCase{"CommentAndCdata", "<a><!--long comment--><![CDATA[cd]]></a>", 1 + 1 + 1 + 2},
        // Each reference: its node, the entity's text node and its characters.
        CountCase{"EachReferenceCounted", "<!DOCTYPE a [<!ENTITY e \"xy\">]><a>&e;&e;</a>",
                  1 + 2 * (1 + 1 + 2)},
        CountCase{"NestedReference",
                  "<!DOCTYPE a [<!ENTITY e \"xy\"><!ENTITY f \"&e;&e;\">]><a>&f;</a>",
                  1 + 1 + 2 * (1 + 1 + 2)},
        // Nodes outside the root element count; the DTD does not.
        CountCase{"AroundTheRoot", "<!DOCTYPE a [<!ENTITY e \"xy\">]><!--c--><a/><?p?>", 3}),
    zelkio::test::row_name);

// An entity-free document never outgrows its own bytes, so the size rule
// never refuses one.
TEST(ExpansionLimit, FloorOrTheRecordsOwnSize) {
    // The limit is the larger of 1 MiB and the record's size: small sizes give the floor, and one
    // byte above it gives the size itself.
    EXPECT_EQ(zelkio::expansion_limit(0), size_t{1} << 20);
    EXPECT_EQ(zelkio::expansion_limit(4096), size_t{1} << 20);
    EXPECT_EQ(zelkio::expansion_limit((size_t{1} << 20) + 1), (size_t{1} << 20) + 1);
    std::string short_texts;
    for (int i = 0; i < 300000; ++i) {
        // Each round adds five bytes but counts only three: a text node, its character and the
        // element b. In all that is 900,001 against 1,500,007 bytes, a case with many nodes and
        // little text.
        short_texts += "x<b/>";
    }
    for (const std::string &document :
         {"<a>" + std::string(2000000, 'x') + "</a>", "<a>" + short_texts + "</a>"}) {
        const Document parsed(document);
        ASSERT_NE(parsed.doc, nullptr);
        EXPECT_TRUE(zelkio::expansion_within(parsed.doc, document.size()));
    }
}

}  // namespace
