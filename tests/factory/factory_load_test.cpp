// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory record's load, seen through GetSerialNumber in a fresh process
// per case: which partition is found, where the document is cut, what each
// failure answers, and that every outcome is final.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "factory_records.h"
#include "rows.h"
#include "sim_root.h"
#include "zelkio.h"

namespace {

using zelkio::test::PrintTo;

namespace fs = std::filesystem;
using zelkio::test::factory_record;
using zelkio::test::LoadedLibrary;
using zelkio::test::SimRoot;
using zelkio::test::with_trailer;

constexpr const char kParseMessage[] = "getdoc: error: document not parsed successfully.\n";
constexpr const char kSerialNotFound[] =
    "getnodeset: error: /info/product/serial_number: not found\n";

std::string serial_document(const std::string &serial) {
    return "<info><product><serial_number>" + serial + "</serial_number></product></info>";
}

// A serial-number document padded with white space to exactly `length` bytes.
std::string document_of_length(size_t length) {
    std::string document = serial_document("S");
    document.append(length - document.size(), '\n');
    return document;
}

// A document whose trailer lies `length` bytes in; the bytes behind it do
// not parse, so only a cut at the trailer answers.
std::string cut_at(size_t length) {
    return zelkio::test::erased_to(with_trailer(document_of_length(length)) + "<broken", 4096);
}

struct Outcome {
    std::optional<std::string> answer;
    int error = 0;
};

Outcome ask(char *(*query)()) {
    errno = 0;
    char *answer = query();
    Outcome out;
    out.error = errno;
    if (answer != nullptr) {
        out.answer = answer;
        std::free(answer);
    }
    return out;
}

// After the first query the partition is taken away (after a success) or
// mended (after a failure): the next query must not notice either.
void turn_around(const SimRoot &root, bool loaded) {
    fs::remove_all(root.path() / "deny");
    fs::remove_all(root.file("/dev"));
    if (loaded) {
        root.remove("/proc/mtd");
    } else {
        root.write_partitions({{"factory", factory_record(serial_document("MENDED"))}});
    }
}

struct LoadCase {
    std::string name;
    std::function<void(const SimRoot &)> setup;
    std::optional<std::string> answer;
    int error;
    std::string messages;
};

std::function<void(const SimRoot &)> partitions(std::vector<SimRoot::Partition> list) {
    return [list = std::move(list)](const SimRoot &root) { root.write_partitions(list); };
}

std::function<void(const SimRoot &)> factory_partition(std::string bytes) {
    return partitions({{"factory", std::move(bytes)}});
}

// A verbatim table whose lines point at mtd0, which holds a good record.
std::function<void(const SimRoot &)> table(std::string text) {
    return [text = std::move(text)](const SimRoot &root) {
        root.write_mtd_table(text);
        root.write_device("/dev/mtd0", factory_record(serial_document("SN-1")));
    };
}

const std::string kHeader = "dev:    size   erasesize  name\n";
const std::string kFactoryLine = "mtd0: 00001000 00010000 \"factory\"\n";

std::vector<LoadCase> load_cases() {
    const std::string good = factory_record(serial_document("SN-1"));
    std::vector<LoadCase> cases = {
        {"RecordAtPartitionStart", factory_partition(good), "SN-1", ENOENT, ""},
        {"RecordFillingAWholeMebibyte",
         factory_partition(factory_record(serial_document(std::string(4000, '7')), 1 << 20)),
         std::string(4000, '7'), ENOENT, ""},
        {"NoTrailerReadsErasedTail",
         factory_partition(zelkio::test::erased_to(serial_document("SN-1"), 8192)), std::nullopt,
         EINVAL, kParseMessage},
        {"OneByteDocument", factory_partition(factory_record("<", 64)), std::nullopt, EINVAL,
         kParseMessage},
        {"OneByteDevice", factory_partition("<"), std::nullopt, EINVAL, kParseMessage},
        {"TwoByteDevice", factory_partition("<i"), std::nullopt, EINVAL, kParseMessage},
        {"ThreeByteDevice", factory_partition("<i>"), std::nullopt, EINVAL, kParseMessage},
        // Parsed whole, four bytes: a well-formed document without the element.
        {"FourByteDevice", factory_partition("<i/>"), std::nullopt, ENOENT, kSerialNotFound},
        {"EmptyDevice", factory_partition(""), std::nullopt, ENODATA, ""},
        {"EarlyMatchCutsTheDocument",
         factory_partition(
             factory_record(with_trailer(serial_document("SN-EARLY")) + "<!-- the rest -->")),
         "SN-EARLY", ENOENT, ""},
        {"LaterFactoryLineWins",
         partitions({{"factory", factory_record(serial_document("SN-A"))},
                     {"u-boot", "\xFF\xFF"},
                     {"factory", factory_record(serial_document("SN-B"))}}),
         "SN-B", ENOENT, ""},
        {"FactoryAmongOtherPartitions",
         partitions({{"u-boot", "boot"}, {"factory", good}, {"kernel", "zImage"}}), "SN-1", ENOENT,
         ""},
        {"NoFactoryPartition", partitions({{"u-boot", "boot"}}), std::nullopt, ENOENT, ""},
        // The first dev line is the header wherever it stands; a second one
        // is a partition like any other (here "/dev/dev", which is absent).
        {"FirstDevLineSkippedEvenNamingFactory", table(kFactoryLine + "dev: 0 0 \"factory\"\n"),
         "SN-1", ENOENT, ""},
        {"SecondDevLineExamined",
         table(kHeader + kFactoryLine + "dev: 00001000 00010000 \"factory\"\n"), std::nullopt,
         ENOENT, ""},
        {"LineWithoutColonSkipped", table(kHeader + "mtd0 00001000 00010000 \"factory\"\n"),
         std::nullopt, ENOENT, ""},
        {"LineWithOneQuoteSkipped", table(kHeader + "mtd0: 00001000 00010000 \"factory\n"),
         std::nullopt, ENOENT, ""},
        {"QuotesBeforeTheColonDoNotCount", table(kHeader + "mtd0 \"factory\": 00001000\n"),
         std::nullopt, ENOENT, ""},
        {"LastLineWithoutNewline", table(kHeader + "mtd0: 00001000 00010000 \"factory\""), "SN-1",
         ENOENT, ""},
        // 1023 bytes fill the line buffer; the rest of the line arrives as a
        // line of its own.
        {"LongLineArrivesInPieces", table(kHeader + std::string(1023, 'x') + kFactoryLine), "SN-1",
         ENOENT, ""},
        {"QuotedNameAcrossPieces",
         table(kHeader + "mtd0: 00001000 00010000 \"" + std::string(2000, 'f') + "factory\"\n"),
         std::nullopt, ENOENT, ""},
        {"MtdTableAbsent", [](const SimRoot &) {}, std::nullopt, ENOENT, ""},
        {"MtdTableDenied",
         [good](const SimRoot &root) {
             root.write_partitions({{"factory", good}});
             root.deny("/proc/mtd", EACCES);
         },
         std::nullopt, EACCES, ""},
        {"DeviceDenied",
         [good](const SimRoot &root) {
             root.write_partitions({{"factory", good}});
             root.deny("/dev/mtd0", EACCES);
         },
         std::nullopt, EACCES, ""},
        {"DeviceAbsent",
         [good](const SimRoot &root) {
             root.write_partitions({{"factory", good}});
             root.remove("/dev/mtd0");
         },
         std::nullopt, ENOENT, ""},
        // Opening a directory read-only succeeds; reading it fails.
        {"DeviceReadFails",
         [](const SimRoot &root) {
             root.write_mtd_table(kHeader + kFactoryLine);
             fs::create_directories(root.file("/dev/mtd0"));
         },
         std::nullopt, EISDIR, ""},
    };
    for (const char *name :
         {"Factory", "FACTORY", "factory ", " factory", "factor", "factoryy", "fact0ry", ""}) {
        cases.push_back({std::string("NameMismatch_") + std::to_string(cases.size()),
                         partitions({{name, good}}), std::nullopt, ENOENT, ""});
    }
    // The trailer ends the first read (1020), straddles the edge (1021 to
    // 1023) or lies wholly in the second read (1024), and so on.
    for (size_t length : {1019, 1020, 1021, 1022, 1023, 1024, 1025, 2044, 2045, 2047, 2048}) {
        cases.push_back({"TrailerAt" + std::to_string(length), factory_partition(cut_at(length)),
                         "S", ENOENT, ""});
    }
    return cases;
}

class FactoryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(FactoryLoad, AnswersOnceAndForAll) {
    const LoadCase &c = GetParam();
    SimRoot root;
    c.setup(root);
    zelkio::test::run_in_child([&] {
        root.activate();
        LoadedLibrary lib;
        auto get = ZELKIO_SYM(lib, GetSerialNumber);
        zelkio::test::StderrCapture capture;
        const int descriptors = zelkio::test::open_descriptor_count();

        const Outcome first = ask(get);
        EXPECT_EQ(zelkio::test::open_descriptor_count(), descriptors) << "descriptor left open";
        EXPECT_EQ(first.answer, c.answer);
        EXPECT_EQ(first.error, c.error);
        EXPECT_EQ(capture.text(), c.messages);

        turn_around(root, first.answer.has_value());
        const Outcome second = ask(get);
        EXPECT_EQ(second.answer, c.answer) << "the outcome changed";
        EXPECT_EQ(second.error, c.error);
        // A query that finds nothing says so again; the load says nothing more.
        const std::string repeated = c.messages == kSerialNotFound ? c.messages : "";
        EXPECT_EQ(capture.text(), c.messages + repeated);
    });
}

INSTANTIATE_TEST_SUITE_P(Partitions, FactoryLoad, ::testing::ValuesIn(load_cases()),
                         zelkio::test::row_name);

}  // namespace
