// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory record's load and queries, each next to the bare work it cannot
// avoid: reading the same bytes through the same 1024-byte window and
// zlib's crc32 over them, and libxml2's parse. The reader runs on plain
// files; the public query runs under the simulator's preload (LD_PRELOAD),
// after one load. On records of 4 KiB to 1 MiB, hostile ones among them, the
// library's parse step (libxml2's parse and the expansion bound) and its
// query step are measured apart: a process's first query costs both.
#include <fcntl.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "factory/factory_image.h"
#include "factory/factory_queries.h"
#include "sim_root.h"
#include "zelkio.h"

namespace {

using zelkio::test::SimRoot;

constexpr size_t kPartitionSize = size_t{1} << 20;
constexpr size_t kRecordSize = 4096;

std::string le32(uint32_t word) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

uint32_t zlib_crc(const void *data, size_t length) {
    return static_cast<uint32_t>(
        crc32(0L, static_cast<const Bytef *>(data), static_cast<uInt>(length)));
}

// A controller's record: three boards, the system board's serial number
// `serial`, `dtd` in front.
std::string record_with(const std::string &dtd, const std::string &serial,
                        const std::string &power_name = "power pcb") {
    return "<?xml version=\"1.0\"?>\n" + dtd + "<info>\n<product><name>" + power_name +
           "</name><revision>P-3</revision></product>\n"
           "<product><name>io pcb</name><revision>I-2</revision></product>\n"
           "<product><name>system pcb</name><revision>S-1</revision>"
           "<serial_number>" +
           serial + "</serial_number><MAC>00:1A:2B:3C:4D:5E</MAC></product>\n";
}

// The record padded with a comment to exactly `size` bytes.
std::string record_document(size_t size = kRecordSize) {
    std::string document = record_with("", "ZK-0042") + "<!--";
    const std::string tail = "-->\n</info>\n";
    document.append(size - document.size() - tail.size(), ' ');
    return document + tail;
}

std::string entity(size_t length) {
    return "<!DOCTYPE info [<!ENTITY e \"" + std::string(length, 'x') + "\">]>\n";
}

std::string references(size_t count) {
    std::string refs;
    refs.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        refs += "&e;";
    }
    return refs;
}

// The serial number made of references to an entity of `entity_length`
// characters, as many as make the record about `size` bytes.
std::string referencing_record(size_t entity_length, size_t size) {
    const size_t frame = record_with(entity(entity_length), "").size() + 8;
    return record_with(entity(entity_length), references((size - frame) / 3)) + "</info>\n";
}

// 1 MiB of ordinary products, the three boards among them.
std::string many_products_record() {
    std::string document = record_with("", "ZK-0042");
    while (document.size() < kPartitionSize - 100) {
        document += "<product><name>spare</name><revision>0</revision></product>\n";
    }
    return document + "</info>\n";
}

// The records the load and the queries are measured on.
struct Record {
    const char *name;
    std::string document;
};

const std::vector<Record> &records() {
    static const std::vector<Record> made = {
        {"ordinary_4KiB", record_document()},
        // One 10 000-character entity referenced 10 000 times: 40 KB, 100 MB of text.
        {"hostile_40KB", record_with(entity(10000), references(10000)) + "</info>\n"},
        {"ordinary_1MiB", record_document(kPartitionSize)},
        // As many 10 000-character references as 1 MiB holds: refused at load.
        {"blowup_1MiB", referencing_record(10000, kPartitionSize)},
        // 1 MiB of references to a one-character entity: within the bound,
        // the answer built from 350 000 pieces.
        {"references_1MiB", referencing_record(1, kPartitionSize)},
        // No entity; the PCB queries' translate() runs over a 1 MiB name.
        {"long_name_1MiB",
         record_with("", "ZK-0042", std::string(kPartitionSize - 400, 'P')) + "</info>\n"},
        // No entity; 16 000 products for the PCB queries' predicate.
        {"many_products_1MiB", many_products_record()},
    };
    return made;
}

struct Files {
    SimRoot root;
    std::string record_path;      // record, trailer, erased flash to 1 MiB
    std::string no_trailer_path;  // 1 MiB without a matching trailer
};

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One root for the whole run: its partition table names the record.
const Files &files() {
    static const Files *made = [] {
        auto *f = new Files;
        const std::string document = record_document();
        std::string record = document + le32(zlib_crc(document.data(), document.size()));
        record.resize(kPartitionSize, '\xFF');
        std::string no_trailer = document;
        no_trailer.resize(kPartitionSize, '\xFF');
        f->record_path = (f->root.path() / "record").string();
        f->no_trailer_path = (f->root.path() / "no-trailer").string();
        write_file(f->record_path, record);
        write_file(f->no_trailer_path, no_trailer);
        f->root.write_partitions({{"u-boot", "boot"}, {"factory", record}});
        f->root.activate();
        return f;
    }();
    return *made;
}

enum class Layout { kRecord4KiB, kNoTrailer };

const std::string &path_for(Layout layout) {
    return layout == Layout::kRecord4KiB ? files().record_path : files().no_trailer_path;
}

// The library's reader: window, CRC per byte, compare per byte, exact growth.
void BM_ReadCrcImage(benchmark::State &state, Layout layout) {
    const std::string &path = path_for(layout);
    int32_t length = 0;
    size_t usable = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        unsigned char *image = nullptr;
        if (zelkio::read_crc_image(path.c_str(), &image, &length) != 0) {
            state.SkipWithError("read_crc_image failed");
            return;
        }
        usable = malloc_usable_size(image);
        benchmark::DoNotOptimize(image);
        std::free(image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.counters["image_bytes"] = static_cast<double>(length);
    state.counters["usable_bytes"] = static_cast<double>(usable);
}
BENCHMARK_CAPTURE(BM_ReadCrcImage, record_4KiB_in_1MiB, Layout::kRecord4KiB);
BENCHMARK_CAPTURE(BM_ReadCrcImage, no_trailer_1MiB, Layout::kNoTrailer);

// What cannot be avoided: the same bytes through the same window into one
// buffer, and zlib's crc32 over the document once.
void BM_BareReadAndZlibCrc(benchmark::State &state, Layout layout) {
    const std::string &path = path_for(layout);
    const bool record = layout == Layout::kRecord4KiB;
    const size_t document = record ? kRecordSize : kPartitionSize;
    const size_t to_read = record ? document + 4 : document;
    std::string buffer(kPartitionSize, '\0');
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        const int fd = open(path.c_str(), O_RDONLY);
        size_t filled = 0;
        while (filled < to_read) {
            const ssize_t got = read(fd, buffer.data() + filled, 1024);
            if (got <= 0) {
                break;
            }
            filled += static_cast<size_t>(got);
        }
        close(fd);
        benchmark::DoNotOptimize(zlib_crc(buffer.data(), document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document));
}
BENCHMARK_CAPTURE(BM_BareReadAndZlibCrc, record_4KiB_in_1MiB, Layout::kRecord4KiB);
BENCHMARK_CAPTURE(BM_BareReadAndZlibCrc, no_trailer_1MiB, Layout::kNoTrailer);

const unsigned char *bytes_of(const std::string &document) {
    return reinterpret_cast<const unsigned char *>(document.data());
}

// What the load cannot avoid: libxml2's parse with the library's options.
void BM_Parse(benchmark::State &state, const Record *record) {
    const std::string &document = record->document;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        xmlDoc *doc =
            xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.counters["record_bytes"] = static_cast<double>(document.size());
}

// The library's parse step: the parse and the expansion bound.
void BM_ParseWithinBound(benchmark::State &state, const Record *record) {
    const std::string &document = record->document;
    bool accepted = false;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        xmlDoc *doc = zelkio::parse_factory_document(bytes_of(document),
                                                     static_cast<int32_t>(document.size()));
        accepted = doc != nullptr;
        xmlFreeDoc(doc);
    }
    state.counters["accepted"] = accepted ? 1 : 0;
}

// One query on the record once its parse step has accepted it; a process's
// first query costs the read, BM_ParseWithinBound and this. A refused record
// answers every query from the load's cached failure, so it has none.
void BM_QueryStep(benchmark::State &state, const Record *record, const char *expression) {
    const std::string &document = record->document;
    xmlDoc *doc =
        zelkio::parse_factory_document(bytes_of(document), static_cast<int32_t>(document.size()));
    if (doc == nullptr) {
        state.SkipWithError("refused at load: every query answers at once");
        return;
    }
    size_t answer_bytes = 0;
    // Not-found messages would flood the report.
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        char *answer = nullptr;
        if (zelkio::query_document(doc, expression, &answer) == 0) {
            answer_bytes = std::strlen(answer);
        }
        std::free(answer);
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    xmlFreeDoc(doc);
    state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}

struct NamedQuery {
    const char *name;
    const char *expression;
};

constexpr NamedQuery kQueries[] = {
    {"power", zelkio::kPowerRevisionPath},
    {"io", zelkio::kIoRevisionPath},
    {"system", zelkio::kSystemRevisionPath},
    {"serial", zelkio::kSerialNumberPath},
    {"mac", zelkio::kMacPath},
};

// Registered at start-up, one per record (and query).
const bool kRegistered = [] {
    for (const Record &record : records()) {
        const std::string name = record.name;
        benchmark::RegisterBenchmark(("BM_Parse/" + name).c_str(), BM_Parse, &record)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ParseWithinBound/" + name).c_str(), BM_ParseWithinBound,
                                     &record)
            ->Unit(benchmark::kMillisecond);
        xmlDoc *doc = zelkio::parse_factory_document(bytes_of(record.document),
                                                     static_cast<int32_t>(record.document.size()));
        const bool accepted = doc != nullptr;
        xmlFreeDoc(doc);
        for (const NamedQuery &query :
             accepted ? std::span(kQueries) : std::span<const NamedQuery>()) {
            benchmark::RegisterBenchmark(("BM_QueryStep/" + name + "/" + query.name).c_str(),
                                         BM_QueryStep, &record, query.expression)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

// A public query on the loaded document: XPath context, evaluation, copy.
template <char *(*Query)()>
void BM_Query(benchmark::State &state) {
    files();
    char *first = Query();
    if (first == nullptr) {
        state.SkipWithError("no factory record: run under the simulator's preload");
        return;
    }
    std::free(first);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        char *answer = Query();
        benchmark::DoNotOptimize(answer);
        std::free(answer);
    }
}
BENCHMARK_TEMPLATE(BM_Query, GetSerialNumber);
BENCHMARK_TEMPLATE(BM_Query, GetSystemPCBRevision);

}  // namespace

BENCHMARK_MAIN();
