// The factory record's load and queries, each next to the bare work it cannot
// avoid: reading the same bytes through the same 1024-byte window and
// zlib's crc32 over them. The reader runs on plain files; the query runs
// under the simulator's preload (LD_PRELOAD), after one load.
#include <fcntl.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "factory/factory_image.h"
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

// A factory record of exactly kRecordSize bytes: three boards, padded with a
// comment.
std::string record_document() {
    std::string document =
        "<?xml version=\"1.0\"?>\n<info>\n"
        "<product><name>power pcb</name><revision>P-3</revision></product>\n"
        "<product><name>io pcb</name><revision>I-2</revision></product>\n"
        "<product><name>system pcb</name><revision>S-1</revision>"
        "<serial_number>ZK-0042</serial_number><MAC>00:1A:2B:3C:4D:5E</MAC></product>\n"
        "<!--";
    const std::string tail = "-->\n</info>\n";
    document.append(kRecordSize - document.size() - tail.size(), ' ');
    return document + tail;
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

// The parse step on the 4 KiB record, with the library's options.
void BM_ParseRecord(benchmark::State &state) {
    const std::string document = record_document();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        xmlDoc *doc =
            xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_ParseRecord);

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
