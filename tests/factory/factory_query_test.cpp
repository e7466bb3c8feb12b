// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The five factory queries on documents that select, miss or trip them,
// each in a fresh process with the document as its factory record.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "factory_records.h"
#include "rows.h"
#include "sim_root.h"
#include "zelkio.h"

namespace {

using zelkio::test::PrintTo;

using zelkio::test::LoadedLibrary;
using zelkio::test::SimRoot;
using zelkio::test::StderrCapture;

using Query = char *(*)();

// These strings serve both as the symbol names looked up in the library and as labels in failure
// messages.
constexpr const char kPower[] = "GetPowerPCBRevision";
constexpr const char kIo[] = "GetIOPCBRevision";
constexpr const char kSystem[] = "GetSystemPCBRevision";
constexpr const char kSerial[] = "GetSerialNumber";
constexpr const char kMac[] = "GetFactoryMAC";
const char *const kAllQueries[] = {kPower, kIo, kSystem, kSerial, kMac};

// The message expected when a board's revision is missing. The name passed in must be lower case,
// because the expression folds the document's name before comparing. It folds letters only, so
// white space has to match exactly. The serial number and MAC queries use plain paths, and their
// messages are written out in the table.
std::string not_found(const std::string &product) {
    return "getnodeset: error: /info/product[translate(name,'ABCDEFGHIJKLMNOPQRSTUVWXYZ',"
           "'abcdefghijklmnopqrstuvwxyz')='" +
           product + "']/revision: not found\n";
}

// Both arguments go in as raw markup, here and in the two helpers below. Cases can therefore pass
// entity references, CDATA or comments, but must escape any literal markup characters themselves.
std::string product(const std::string &name, const std::string &inner) {
    return "<product><name>" + name + "</name>" + inner + "</product>";
}

std::string revision(const std::string &text) {
    return "<revision>" + text + "</revision>";
}

std::string info(const std::string &inner) {
    return "<info>" + inner + "</info>";
}

// A controller's record with its three boards.
const std::string kRecord =
    info(product("power pcb", revision("P-3")) + product("io pcb", revision("I-2")) +
         product("system pcb", revision("S-1") + "<serial_number>ZK-0042</serial_number>"
                                                 "<MAC>00:1A:2B:3C:4D:5E</MAC>"));

// Makes the document the only partition, named "factory". It has to run before the first query in
// the child, since the outcome of the load is final for that process.
void put_record(const SimRoot &root, const std::string &document) {
    root.write_partitions({{"factory", zelkio::test::factory_record(document)}});
}

// The cast is unchecked, so the name must belong to a function that takes nothing and returns char
// *, as the five above do.
Query query(const LoadedLibrary &lib, const char *name) {
    return reinterpret_cast<Query>(lib.symbol(name));
}

// One document, one query and what it must give. An answer of nullopt means a null pointer, which
// is distinct from "", the answer for an element that is there but holds no text. The messages are
// the whole of standard error, not a part of it.
struct QueryCase {
    const char *name;
    std::string document;
    const char *query;
    std::optional<std::string> answer;
    std::string messages;
};

// When several elements match, the first in document order answers, whichever product holds it.
// SerialNumberMissing cuts the record just before <serial_number>, which also removes the closing
// tags, so they are put back to keep the document well formed and reach the "not found" message
// rather than the parse error.
const QueryCase kQueryCases[] = {
    {"PowerRevision", kRecord, kPower, "P-3", ""},
    {"IoRevision", kRecord, kIo, "I-2", ""},
    {"SystemRevision", kRecord, kSystem, "S-1", ""},
    {"SerialNumber", kRecord, kSerial, "ZK-0042", ""},
    {"Mac", kRecord, kMac, "00:1A:2B:3C:4D:5E", ""},
    {"NameInCapitals", info(product("POWER PCB", revision("P-9"))), kPower, "P-9", ""},
    {"NameInMixedCase", info(product("Io Pcb", revision("I-9"))), kIo, "I-9", ""},
    {"LeadingSpaceDoesNotMatch", info(product(" system pcb", revision("S-9"))), kSystem,
     std::nullopt, not_found("system pcb")},
    {"TrailingSpaceDoesNotMatch", info(product("power pcb ", revision("P-9"))), kPower,
     std::nullopt, not_found("power pcb")},
    {"DoubledSpaceDoesNotMatch", info(product("io  pcb", revision("I-9"))), kIo, std::nullopt,
     not_found("io pcb")},
    {"OtherProductsDoNotAnswer", info(product("io pcb", revision("I-9"))), kPower, std::nullopt,
     not_found("power pcb")},
    {"FirstMatchingProductAnswers",
     info(product("power pcb", revision("first")) + product("Power PCB", revision("second"))),
     kPower, "first", ""},
    {"FirstRevisionAnswers", info(product("io pcb", revision("first") + revision("second"))), kIo,
     "first", ""},
    {"SerialNumberUnderAnyProduct",
     info(product("power pcb", "") + product("io pcb", "<serial_number>SN-2</serial_number>") +
          product("system pcb", "<serial_number>SN-3</serial_number>")),
     kSerial, "SN-2", ""},
    {"MacFirstInDocumentOrder",
     info(product("io pcb", "<MAC>aa</MAC><MAC>bb</MAC>") + product("power pcb", "<MAC>cc</MAC>")),
     kMac, "aa", ""},
    {"SerialNumberMissing",
     kRecord.substr(0, kRecord.find("<serial_number>")) + "</product></info>", kSerial,
     std::nullopt, "getnodeset: error: /info/product/serial_number: not found\n"},
    {"MacMissing", info(product("power pcb", "")), kMac, std::nullopt,
     "getnodeset: error: /info/product/MAC: not found\n"},
    {"MacOnlyDeeperDown", info("<board>" + product("io pcb", "<MAC>aa</MAC>") + "</board>"), kMac,
     std::nullopt, "getnodeset: error: /info/product/MAC: not found\n"},
    {"OtherRootElement", "<record>" + product("power pcb", revision("P-1")) + "</record>", kPower,
     std::nullopt, not_found("power pcb")},
    {"EntitiesReplaced",
     "<!DOCTYPE info [<!ENTITY maker \"Zelk &amp; Co\">]>" +
         info(product("power pcb", revision("&maker; &lt;A&gt; &#x42;"))),
     kPower, "Zelk & Co <A> B", ""},
    {"WhiteSpaceKept", info(product("io pcb", revision(" 2 b "))), kIo, " 2 b ", ""},
    {"CdataIsText", info(product("io pcb", revision("<![CDATA[<r1>]]>"))), kIo, "<r1>", ""},
    {"EmptyElementAnswersEmptyText", info(product("system pcb", "<revision/>")), kSystem, "", ""},
    {"ElementWithCommentOnlyAnswersEmptyText", info(product("system pcb", revision("<!--x-->"))),
     kSystem, "", ""},
};

class FactoryQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(FactoryQuery, AnswersTheFirstSelectedText) {
    const QueryCase &c = GetParam();
    SimRoot root;
    put_record(root, c.document);
    // The library keeps the outcome of its load for the life of the process, so each case needs a
    // process of its own; otherwise the first document would answer for all the others.
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        StderrCapture capture;
        // Cleared so that the value checked below must come from the query. It is checked first,
        // before other calls can change it.
        errno = 0;
        char *answer = query(lib, c.query)();
        EXPECT_EQ(errno, ENOENT) << "errno is ENOENT on every path here, success included";
        // The null test comes first because a std::string cannot be built from a null pointer.
        EXPECT_EQ(answer != nullptr ? std::optional<std::string>(answer) : std::nullopt, c.answer);
        EXPECT_EQ(capture.text(), c.messages);
        // Cases without an answer pass null here, which free ignores.
        std::free(answer);
    });
}

INSTANTIATE_TEST_SUITE_P(Documents, FactoryQuery, ::testing::ValuesIn(kQueryCases),
                         zelkio::test::row_name);

TEST(FactoryQueries, EachAnswerIsAFreshAllocation) {
    SimRoot root;
    put_record(root, kRecord);
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        // kRecord holds a value for each of the five queries, so none of them may return null
        // here.
        for (const char *name : kAllQueries) {
            const Query get = query(lib, name);
            // Starts from a value other than the expected one, to show that a successful query
            // sets errno itself.
            errno = EINVAL;
            char *first = get();
            EXPECT_EQ(errno, ENOENT) << name;
            char *second = get();
            EXPECT_EQ(errno, ENOENT) << name;
            ASSERT_NE(first, nullptr) << name;
            ASSERT_NE(second, nullptr) << name;
            // Both answers are still allocated at this point. Had the first been freed already,
            // the allocator could hand out the same address again and the comparison would prove
            // nothing.
            EXPECT_NE(first, second) << name;
            EXPECT_STREQ(first, second) << name;
            first[0] = '#';  // the caller owns it: changing it changes nothing
            std::free(first);
            // The second answer was left untouched, so it still holds the original text. If the
            // library handed out or reused a buffer of its own, the '#' written above would show
            // up here.
            char *third = get();
            EXPECT_STREQ(third, second) << name;
            std::free(second);
            std::free(third);
        }
    });
}

// libxml2 adds nothing of its own to standard error; the load's message
// comes once, and every query answers EINVAL from then on.
TEST(FactoryQueries, MalformedRecordFailsEveryQueryWithOneMessage) {
    SimRoot root;
    // The product element is never closed, so the document is not well formed.
    put_record(root, "<info><product><name>io pcb</name></info>");
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        StderrCapture capture;
        // Two rounds over five queries make ten failing calls in one process, and the message may
        // appear just once among them.
        for (int round = 0; round < 2; ++round) {
            for (const char *name : kAllQueries) {
                // Reset before each call, so that a later query cannot pass on the EINVAL left by
                // an earlier one.
                errno = 0;
                EXPECT_EQ(query(lib, name)(), nullptr) << name;
                EXPECT_EQ(errno, EINVAL) << name;
            }
        }
        EXPECT_EQ(capture.text(), "getdoc: error: document not parsed successfully.\n");
    });
}

// Records whose entity references expand beyond the larger of 1 MiB and the
// record's own size are refused as records that do not parse; below it the
// answer is the expanded text.
std::string serial_with_entity(size_t entity_length, size_t references, size_t comment_bytes = 0) {
    std::string refs;
    refs.reserve(references * 4);
    for (size_t i = 0; i < references; ++i) {
        refs += "&e;";
    }
    // The comment raises the record's size, and with it the limit, yet adds just one node to the
    // expansion however long it is. It is filled with spaces because "--" may not appear inside an
    // XML comment.
    return "<!DOCTYPE info [<!ENTITY e \"" + std::string(entity_length, 'x') + "\">]>" +
           info("<!--" + std::string(comment_bytes, ' ') + "-->" +
                product("io pcb", "<serial_number>" + refs + "</serial_number>"));
}

// Each level references the one below ten times: 10^depth characters.
std::string nested_entities(int depth, size_t references) {
    // The innermost entity holds ten characters, so e1 stands for 100 and e5 for 1,000,000. With
    // depth 5 and 20 references the text would reach 20,000,000 characters from a record of well
    // under 2 KB.
    std::string dtd = "<!ENTITY e0 \"xxxxxxxxxx\">";
    for (int level = 1; level <= depth; ++level) {
        std::string body;
        for (int i = 0; i < 10; ++i) {
            body += "&e" + std::to_string(level - 1) + ";";
        }
        dtd += "<!ENTITY e" + std::to_string(level) + " \"" + body + "\">";
    }
    std::string refs;
    for (size_t i = 0; i < references; ++i) {
        refs += "&e" + std::to_string(depth) + ";";
    }
    return "<!DOCTYPE info [" + dtd + "]>" +
           info(product("io pcb", "<serial_number>" + refs + "</serial_number>"));
}

// The answer is described by its length alone, since the texts run to megabytes.
struct ExpansionCase {
    const char *name;
    std::string document;
    std::optional<size_t> answer_length;  // GetSerialNumber's; none: refused
};

// A reference costs its own node, the entity's text node and the characters. JustUnderTheFloor
// thus counts 1000 * 1002 = 1,002,000 and a few nodes more, below 1,048,576, while
// JustOverTheFloor counts at least 1,102,200. ManySmallReferences counts about 600,000.
// LargeRecordWithReferences has the same 2,000,000 characters as the refused
// TwoHundredReferencesOfTenThousand, but its 3 MiB comment lifts the limit above them.
const ExpansionCase kExpansionCases[] = {
    // 40 KB; 100 MB of text.
    {"TenThousandReferencesOfTenThousand", serial_with_entity(10000, 10000), std::nullopt},
    {"TwoHundredReferencesOfTenThousand", serial_with_entity(10000, 200), std::nullopt},
    {"NestedEntities", nested_entities(5, 20), std::nullopt},
    {"JustOverTheFloor", serial_with_entity(1000, 1100), std::nullopt},
    {"JustUnderTheFloor", serial_with_entity(1000, 1000), 1000000},
    // Many small pieces: the answer is still built in linear time.
    {"ManySmallReferences", serial_with_entity(1, 200000), 200000},
    // A record larger than the floor may expand to its own size.
    {"LargeRecordWithReferences", serial_with_entity(10000, 200, size_t{3} << 20), 2000000},
    {"LargePlainRecord",
     info(product("io pcb",
                  "<serial_number>" + std::string(size_t{3} << 20, 'p') + "</serial_number>")),
     size_t{3} << 20},
};

class ExpansionBound : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpansionBound, RefusedAsUnparsableOrAnsweredInFull) {
    const ExpansionCase &c = GetParam();
    SimRoot root;
    put_record(root, c.document);
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        StderrCapture capture;
        // The second round shows that a refusal lasts and that a full answer can be given again.
        for (int round = 0; round < 2; ++round) {
            errno = 0;
            char *answer = query(lib, kSerial)();
            if (c.answer_length.has_value()) {
                ASSERT_NE(answer, nullptr);
                EXPECT_EQ(errno, ENOENT);
                EXPECT_EQ(std::strlen(answer), *c.answer_length);
                // The entities and the plain record are filled with x or p only, so any other
                // character would mean that markup or an unexpanded reference got into the answer.
                EXPECT_EQ(std::string(answer).find_first_not_of("xp"), std::string::npos);
            } else {
                EXPECT_EQ(answer, nullptr);
                EXPECT_EQ(errno, EINVAL);
            }
            std::free(answer);
        }
        // Read after both rounds, so a refused record must have printed its message once, not once
        // per query.
        EXPECT_EQ(capture.text(), c.answer_length.has_value()
                                      ? ""
                                      : "getdoc: error: document not parsed successfully.\n");
    });
}

INSTANTIATE_TEST_SUITE_P(Records, ExpansionBound, ::testing::ValuesIn(kExpansionCases),
                         zelkio::test::row_name);

// An external entity is never loaded: its reference holds nothing.
TEST(FactoryQueries, ExternalEntityIsNotLoaded) {
    SimRoot root;
    // The file really exists and has content, so the answer below shows that the library does not
    // load it, not merely that there was nothing to load. If it were loaded, the answer would be
    // "aSECRETb".
    const std::string secret = (root.path() / "secret").string();
    {
        std::FILE *file = std::fopen(secret.c_str(), "w");
        ASSERT_NE(file, nullptr);
        static_cast<void>(std::fputs("SECRET", file));
        static_cast<void>(std::fclose(file));
    }
    put_record(root, "<!DOCTYPE info [<!ENTITY ext SYSTEM \"file://" + secret + "\">]>" +
                         info(product("io pcb", "<serial_number>a&ext;b</serial_number>")));
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        char *answer = query(lib, kSerial)();
        // Stops here on null. The reference must not make the whole document fail; the text around
        // it still answers.
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(answer, "ab");
        std::free(answer);
    });
}

TEST(FactoryQueries, WithoutFactoryPartitionEveryQueryFailsSilently) {
    SimRoot root;
    // The partition table is present and readable but has no entry named "factory", so the load
    // ends before any document is parsed.
    root.write_partitions({{"u-boot", "boot"}, {"kernel", "zImage"}});
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        StderrCapture capture;
        for (const char *name : kAllQueries) {
            // Cleared each time, so every query has to report ENOENT itself, not just the one that
            // triggers the load.
            errno = 0;
            EXPECT_EQ(query(lib, name)(), nullptr) << name;
            EXPECT_EQ(errno, ENOENT) << name;
        }
        // Unlike a malformed record or a missing element, a missing partition is reported through
        // errno alone.
        EXPECT_EQ(capture.text(), "");
    });
}

}  // namespace
