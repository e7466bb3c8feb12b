// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The model file: what a good model resolves to, and one clear message with
// file and line for each kind of bad model.
#include "model/model.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/file_bytes.h"
#include "root/root_directory.h"
#include "rows.h"

namespace zelkio::sim {
namespace {

using zelkio::test::PrintTo;

// Errors found in the text carry the name m.toml and a line. Relative files a model names are
// looked up under /nowhere, which is why the MissingXmlFile row expects "cannot read
// /nowhere/f.xml".
Model parse(const std::string &text) {
    return parse_model_text(text, "m.toml", "/nowhere");
}

// Pins the built-in model to literal values, so a change to the default model has to be repeated
// here. The table itself takes 5 * 64 = 320 bytes, while map_size is a full 0x1000.
TEST(DefaultModel, HasTheDocumentedModulesAndWiring) {
    const Model m = default_model();
    EXPECT_EQ(m.base, 0x10000U);
    EXPECT_EQ(m.mod_size, 64U);
    EXPECT_EQ(m.mod_count, 5U);
    EXPECT_EQ(m.map_size, 0x1000U);
    EXPECT_EQ(m.cycle_us, 1000U);
    EXPECT_EQ(m.output_delay_us, 300U);
    // The index is the module's position in the table, and the wires below refer to modules by
    // that same number.
    EXPECT_EQ(m.module_index("DO1"), 0U);
    EXPECT_EQ(m.module_index("DI1"), 1U);
    EXPECT_EQ(m.module_index("DO2"), 2U);
    EXPECT_EQ(m.module_index("DI2"), 3U);
    EXPECT_EQ(m.modules[4].type, 3U);
    // Fatal on purpose, as the inverted count below means little with another number of wires. The
    // loop also checks that no wire runs backwards, from an input to an output.
    ASSERT_EQ(m.wires.size(), 6U);
    int inverted = 0;
    for (const WireModel &w : m.wires) {
        EXPECT_EQ(m.modules[w.output].type, kDigitalOutput);
        EXPECT_EQ(m.modules[w.input].type, kDigitalInput);
        inverted += w.inverted ? 1 : 0;
    }
    EXPECT_EQ(inverted, 1);
    // The whole vector is compared, so order and number format count too: base and size in
    // hexadecimal, mod_size and mod_count in decimal.
    EXPECT_EQ(m.parameter_lines, (std::vector<std::string>{"base=0x10000", "size=0x1000",
                                                           "mod_size=64", "mod_count=5"}));
}

// Takes the partition apart from front to back: the XML document with its trailing line feeds,
// four bytes of CRC-32 over exactly those bytes, then 0xFF up to the partition's size.
TEST(DefaultModel, FactoryPartitionHoldsTheDocumentItsCrcAndErasedFlash) {
    const Model m = default_model();
    const PartitionModel *factory = nullptr;
    for (const PartitionModel &p : m.partitions) {
        // Keeps a pointer into m.partitions, valid as long as m lives. It stays null when no
        // partition has the name, which the first assertion below turns into a clean stop.
        factory = p.name == "factory" ? &p : factory;
    }
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->content.size(), factory->size);
    // "</info>" is 7 characters long, so end is the offset just past the tag. When the tag is
    // missing, npos + 7 wraps round to 6; the next line adds the same 7 to npos, so it still
    // recognises that case.
    const size_t end = factory->content.find("</info>") + 7;
    ASSERT_NE(end, std::string::npos + 7);
    // Line feeds after the closing tag belong to the document and are covered by the CRC, so n,
    // the first byte that is no line feed, is both the document's length and the offset of the
    // CRC. This needs a CRC whose first stored byte is not itself a line feed.
    const size_t n = factory->content.find_first_not_of('\n', end);
    const std::string document = factory->content.substr(0, n);
    EXPECT_NE(document.find("System PCB"), std::string::npos);
    // Zero is zlib's starting value for a new checksum.
    const auto crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef *>(document.data()), static_cast<uInt>(n)));
    // The CRC is stored low byte first: 0x12345678 would lie in flash as 78 56 34 12. The cast to
    // unsigned char matters because a plain char of 0x80 or above may be negative and would then
    // not equal the masked value.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(factory->content[n + i]), (crc >> (8 * i)) & 0xFF);
    }
    // Finding no other byte from n + 4 on means that the rest is all 0xFF, as in erased flash.
    EXPECT_EQ(factory->content.find_first_not_of('\xff', n + 4), std::string::npos);
}

// With no modules the table is 0 bytes long, so map_size cannot simply follow from it and falls
// back to 4096. The four parameter lines are still published.
TEST(ModelDefaults, AnEmptyModelIsAControllerWithoutModules) {
    const Model m = parse("");
    EXPECT_EQ(m.mod_count, 0U);
    EXPECT_EQ(m.map_size, 4096U) << "a page, which maps; a size of 0 would not";
    EXPECT_TRUE(m.partitions.empty());
    EXPECT_EQ(m.parameter_lines.size(), 4U);
}

// One module is described but three are counted, so slots 1 and 2 are added with type 0. With the
// default mod_size of 64 the map is 3 * 64 = 192 bytes, not rounded up to a page.
TEST(ModelDefaults, ModCountBeyondTheModulesLeavesZeroSlots) {
    const Model m = parse("[table]\nmod_count = 3\n[[module]]\ntype = \"output\"\n");
    ASSERT_EQ(m.modules.size(), 3U);
    EXPECT_EQ(m.modules[2].type, 0U);
    EXPECT_EQ(m.map_size, 3U * 64U);
}

// toml is appended to a common [table], so it has to open its own table first; lines is the
// complete list expected, in order.
struct ParameterCase {
    const char *name;
    const char *toml;
    std::vector<std::string> lines;
};

class ParameterLines : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterLines, ArePublishedAsModelled) {
    // Without any [parameters] this table would give base=0x10000, size=0x100, mod_size=32 and
    // mod_count=0. Each case shows what its keys change in that list.
    const std::string toml =
        std::string("[table]\nmod_size = 32\nsize = 0x100\n") + GetParam().toml;
    EXPECT_EQ(parse(toml).parameter_lines, GetParam().lines);
}

// In these cases false drops a line, an integer replaces the value and a string is put after the
// "=" as it stands. None of it is checked against the table: base=0x10001 is published here,
// though a [table] base off a 4096 boundary is refused. before and after add lines around the
// usual four, even duplicates, while lines replaces them all.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParameterLines,
    ::testing::Values(
        ParameterCase{"Missing",
                      "[parameters]\nmod_count = false\nsize = false\n",
                      {"base=0x10000", "mod_size=32"}},
        ParameterCase{"OtherValue",
                      "[parameters]\nbase = 0x10001\nsize = 0\n",
                      {"base=0x10001", "size=0x0", "mod_size=32", "mod_count=0"}},
        ParameterCase{"Malformed",
                      "[parameters]\nbase = \"abc\"\nsize = \"  12kB\"\n",
                      {"base=abc", "size=  12kB", "mod_size=32", "mod_count=0"}},
        ParameterCase{
            "DuplicatedAndExtra",
            "[parameters]\nbefore = [\"size=10\"]\nafter = [\"size=20\", \"basement=1\"]\n",
            {"size=10", "base=0x10000", "size=0x100", "mod_size=32", "mod_count=0", "size=20",
             "basement=1"}},
        ParameterCase{"Verbatim",
                      "[parameters]\nlines = [\"  base = 0x100\", \"BASE=1\", \"\"]\n",
                      {"  base = 0x100", "BASE=1", ""}}),
    zelkio::test::row_name);

// Together the two keys model a line that is absent at first and turns up 250 ms later, so it is
// held in later_lines with its delay.
TEST(ModelParameters, LaterLinesKeepTheirDelay) {
    const Model m = parse(
        "[parameters]\nsize = false\n[[parameters.later]]\nline = \"size=64\"\n"
        "after_ms = 250\n");
    ASSERT_EQ(m.later_lines.size(), 1U);
    EXPECT_EQ(m.later_lines[0].line, "size=64");
    EXPECT_EQ(m.later_lines[0].after_ms, 250U);
}

// The hex form takes spaces and both letter cases. Its 3 bytes are filled up to size 6 with 0xFF;
// the second partition gives no size and so gets its content's length, 3.
TEST(ModelPartitions, RawContentIsPaddedWithErasedBytes) {
    const Model m = parse(
        "[[partition]]\nname = \"factory\"\nsize = 6\nhex = \"3c 00 FF\"\n"
        "[[partition]]\nname = \"x\"\ntext = \"abc\"\ndevice = \"mtd7\"\n");
    ASSERT_EQ(m.partitions.size(), 2U);
    // The explicit length of 6 is needed because the content has a zero byte in second place,
    // where a plain C string would end.
    EXPECT_EQ(m.partitions[0].content, std::string("<\0\xff\xff\xff\xff", 6));
    // A partition without a device is named after its position, here 0. The DeviceTwice row below
    // depends on this: its second partition falls on mtd1, which the first one has claimed.
    EXPECT_EQ(m.partitions[0].device, "mtd0");
    EXPECT_EQ(m.partitions[1].content, "abc");
    EXPECT_EQ(m.partitions[1].size, 3U);
    EXPECT_EQ(m.partitions[1].device, "mtd7");
}

TEST(ModelPartitions, FilesAreFoundNextToTheModel) {
    const RootDirectory scratch;  // a directory of the test's own, gone with it
    const std::filesystem::path &dir = scratch.path();
    // Each stream is a temporary that is closed at the end of its statement, so both files are
    // complete on disk before the model is parsed.
    std::ofstream(dir / "info.xml") << "<info/>";
    std::ofstream(dir / "model.toml") << "[[partition]]\nname = \"factory\"\nsize = 16\n"
                                         "xml = \"info.xml\"\n";
    // info.xml is named without a directory, so it is found only if the model file's own directory
    // is used and not the working directory.
    const Model m = parse_model_file(dir / "model.toml");
    ASSERT_EQ(m.partitions.size(), 1U);
    // Only the first 7 bytes, the document itself, are compared; of the rest only the total size
    // of 16 is checked.
    EXPECT_EQ(m.partitions[0].content.substr(0, 7), "<info/>");
    EXPECT_EQ(m.partitions[0].content.size(), 16U);
}

// toml is a std::string, not a char pointer, because the NameTooLong row builds its text at run
// time.
struct BadModel {
    const char *name;
    std::string toml;
    // Counted from 1. It is mostly the line of the key at fault; where a key is missing or the
    // fault lies in a whole entry, it is the line of the table's header.
    uint32_t line;
    const char *message;  // part of the message after "m.toml:LINE: "
};

class BadModels : public ::testing::TestWithParam<BadModel> {};

// Any exception other than ModelError leaves the try block and fails the test as well.
TEST_P(BadModels, GiveOneMessageWithFileAndLine) {
    const BadModel &c = GetParam();
    try {
        parse(c.toml);
        FAIL() << "accepted";
    } catch (const ModelError &e) {
        const std::string what = e.what();
        const std::string where = "m.toml:" + std::to_string(c.line) + ": ";
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the rest.
        EXPECT_EQ(what.rfind(where, 0), 0U) << what;
        // An empty message is found in any text, so the Syntax row checks only the file and line
        // and leaves the wording open.
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

const BadModel kBadModels[] = {
    {"Syntax", "[table]\nbase = = 1\n", 2, ""},
    {"UnknownTable", "[tabel]\nbase = 1\n", 1, "unknown key tabel"},
    {"UnknownKey", "[driver]\ncycle_us = 1000\ncycle = 5\n", 3, "[driver]: unknown key cycle"},
    {"WrongType", "[driver]\ncycle_us = \"fast\"\n", 2,
     "cycle_us must be an integer, not a string"},
    {"OutOfRange", "[driver]\ncycle_us = 10\n", 2, "cycle_us = 10 is out of range 50..1000000"},
    {"UnalignedBase", "[table]\nbase = 0x10010\n", 2, "base must be a multiple of 4096"},
    {"OddModSize", "[table]\nmod_size = 33\n", 2, "mod_size must be a multiple of 4"},
    {"SizeBelowTable", "[table]\nmod_size = 64\nmod_count = 4\nsize = 100\n", 1,
     "size = 100 is less than the table's 256 bytes"},
    {"ModuleWithoutType", "[[module]]\nname = \"DO1\"\n", 1, "module 0: missing required key type"},
    {"UnknownType", "[[module]]\ntype = \"relay\"\n", 2, "type \"relay\" is not"},
    {"NameTooLong", "[[module]]\ntype = 1\nname = \"" + std::string(40, 'x') + "\"\n", 3,
     "does not fit in 32 bytes"},
    {"NameTwice", "[[module]]\ntype = 1\nname = \"A\"\n[[module]]\ntype = 2\nname = \"A\"\n", 6,
     "module 1: name \"A\" is used twice"},
    {"WireToMissingModule",
     "[[module]]\nname = \"DO1\"\ntype = \"output\"\n[[wire]]\noutput = \"DO1\"\noutput_bit = 0\n"
     "input = \"DI9\"\ninput_bit = 0\n",
     7, "wire 0: input module \"DI9\" does not exist"},
    {"WireFromAnInput",
     "[[module]]\nname = \"DI1\"\ntype = \"input\"\n[[wire]]\noutput = 0\noutput_bit = 0\n"
     "input = 0\ninput_bit = 0\n",
     5, "output module 0 is not an output"},
    {"BitAbove31",
     "[[module]]\ntype = \"output\"\n[[module]]\ntype = \"input\"\n[[wire]]\noutput = 0\n"
     "output_bit = 32\ninput = 1\ninput_bit = 0\n",
     7, "output_bit = 32 is out of range 0..31"},
    {"InputDrivenTwice",
     "[[module]]\ntype = \"output\"\n[[module]]\ntype = \"input\"\n"
     "[[wire]]\noutput = 0\noutput_bit = 0\ninput = 1\ninput_bit = 3\n"
     "[[wire]]\noutput = 0\noutput_bit = 1\ninput = 1\ninput_bit = 3\n",
     10, "input 1 bit 3 is already driven"},
    {"StuckBitAbove31", "[[module]]\ntype = \"output\"\nstuck_bits = [31, 40]\n", 3,
     "stuck_bits item = 40 is out of range 0..31"},
    {"UnknownWireKey",
     "[[module]]\ntype = \"output\"\n[[module]]\ntype = \"input\"\n[[wire]]\noutput = 0\n"
     "output_bit = 0\ninput = 1\ninput_bit = 0\ndelay = 5\n",
     10, "wire 0: unknown key delay"},
    {"LinesWithOthers", "[parameters]\nlines = [\"base=1\"]\nbase = 2\n", 3,
     "base cannot go with it"},
    {"LineWithLineFeed", "[parameters]\nafter = [\"a\\nb\"]\n", 2, "must not hold a line feed"},
    {"ParameterTrue", "[parameters]\nsize = true\n", 2,
     "size must be an integer, a string or false"},
    {"UnknownReplies", "[control]\nreplies = \"sometimes\"\n", 2, "replies \"sometimes\" is not"},
    {"ErrnoOutOfRange", "[memory]\ndeny = -1\n", 2, "deny = -1 is out of range"},
    {"VariableNotANumber", "[variables]\nspeed = \"fast\"\n", 2, "speed must be an integer"},
    {"XmlWithoutSize", "[[partition]]\nname = \"factory\"\nxml = \"f.xml\"\n", 3,
     "an xml partition needs a size"},
    {"MissingXmlFile", "[[partition]]\nname = \"factory\"\nsize = 64\nxml = \"f.xml\"\n", 4,
     "cannot read /nowhere/f.xml"},
    {"TwoContents", "[[partition]]\nname = \"p\"\ntext = \"a\"\nhex = \"00\"\n", 4,
     "hex and text cannot both give the content"},
    {"BadHex", "[[partition]]\nname = \"p\"\nhex = \"0g\"\n", 3, "'g', which is not a hexadecimal"},
    {"ContentBeyondSize", "[[partition]]\nname = \"p\"\nsize = 2\ntext = \"abc\"\n", 4,
     "the content (3 bytes) exceeds size 2"},
    {"DeviceTwice", "[[partition]]\nname = \"a\"\ndevice = \"mtd1\"\n[[partition]]\nname = \"b\"\n",
     4, "device mtd1 is used twice"},
    // Only "/dev/mtd*" leads into the root: another device would be the host's.
    {"DeviceOutsideTheFlash", "[[partition]]\nname = \"a\"\ndevice = \"sda1\"\n", 3,
     "device \"sda1\" does not begin with mtd"},
    {"DeviceWithLineFeed", "[[partition]]\nname = \"a\"\ndevice = \"mtd1\\nsda1\"\n", 3,
     "device must be a plain file name"},
};

// A row added to kBadModels becomes a test of its own with no further change.
INSTANTIATE_TEST_SUITE_P(Table, BadModels, ::testing::ValuesIn(kBadModels), zelkio::test::row_name);

// What is no plain file of a sane size is refused at once with its reason,
// as the model file and as a file that a model names: never waited on (a
// FIFO without a writer), never read without end (a device).
struct HostileFile {
    const char *name;
    // Makes the file in `dir` and gives its path.
    std::filesystem::path (*make)(const std::filesystem::path &dir);
    // The full end of the message, compared exactly, unlike the partial text in BadModel.
    const char *reason;
};

class HostileFiles : public ::testing::TestWithParam<HostileFile> {};

TEST_P(HostileFiles, AreRefusedAtOnce) {
    // Has to outlive both attempts below, since most cases make their file inside it.
    const RootDirectory scratch;
    const std::filesystem::path path = GetParam().make(scratch.path());
    const std::string reason = GetParam().reason;
    try {
        parse("[[partition]]\nname = \"p\"\nfile = \"" + path.string() + "\"\n");
        FAIL() << "accepted as a partition's file";
    } catch (const ModelError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "m.toml:3: partition 0: cannot read " + path.string() + ": " + reason);
    }
    try {
        parse_model_file(path);
        FAIL() << "accepted as a model";
    } catch (const ModelError &e) {
        // There is no line number here, because the file is refused before any of it is parsed.
        EXPECT_EQ(std::string(e.what()), path.string() + ": cannot read the model file: " + reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileFiles,
    ::testing::Values(HostileFile{"Device",
                                  [](const std::filesystem::path &) {
                                      // Reading this device yields zero bytes without end, so it
                                      // must be refused by its kind; waiting for the end of the
                                      // file would never finish.
                                      return std::filesystem::path("/dev/zero");
                                  },
                                  "not a regular file"},
                      HostileFile{"Fifo",
                                  [](const std::filesystem::path &dir) {
                                      std::filesystem::path fifo = dir / "fifo";
                                      // EXPECT rather than ASSERT, as a failing ASSERT returns
                                      // without a value and this lambda has to return a path.
                                      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                                      return fifo;
                                  },
                                  "not a regular file"},
                      HostileFile{"Directory", [](const std::filesystem::path &dir) { return dir; },
                                  "not a regular file"},
                      // Sparse: it takes no space, only the time to read the limit.
                      HostileFile{"BeyondTheLimit",
                                  [](const std::filesystem::path &dir) {
                                      std::filesystem::path big = dir / "big";
                                      // resize_file works only on an existing file, so an empty
                                      // one is created and closed first.
                                      std::ofstream(big).close();
                                      // One byte over the limit is the smallest size that has to
                                      // be refused, so a limit set too high by even one byte shows
                                      // up here.
                                      std::filesystem::resize_file(big, kMaxFileSize + 1);
                                      return big;
                                  },
                                  "larger than 64 MiB"}),
    zelkio::test::row_name);

TEST(ModelFile, UnreadableFileIsNamed) {
    try {
        parse_model_file("/nonexistent/model.toml");
        FAIL() << "accepted";
    } catch (const ModelError &e) {
        // The whole text is compared, including the system's own wording for a missing file at the
        // end.
        EXPECT_STREQ(
            e.what(),
            "/nonexistent/model.toml: cannot read the model file: No such file or directory");
    }
}

}  // namespace
}  // namespace zelkio::sim
