// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The parameter parse of the control file, observed through the exported
// variables and the params table of a freshly loaded library.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "rows.h"

namespace zelkio::test {
namespace {

using zelkio::test::PrintTo;

// Each parameter row writes a control file under a simulated root, loads the library in a child
// process and compares the exported variables, the found flags and the result of zelkio_lib_init.
// Loading alone already parses the file, so the variables are checked before lib_init is called.
// Further tests look at the table as it stands after a load without a control file, at a second
// parse after the file has changed, and at the number of open descriptors. The root must be
// activated before Core is built, because building Core loads the library.
struct ParamCase {
    const char *name;
    std::string control;  // file text; "<missing>" leaves the file out
    uint32_t base, size, descriptor_size, count;
    std::vector<int> found;  // base, size, mod_size, mod_count
};

class DriverParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(DriverParams, StoresAcceptedValuesOnly) {
    const ParamCase &c = GetParam();
    run_in_child([&] {
        SimRoot root;  // no "/dev/mem": a complete parse then fails to map
        if (c.control != "<missing>") {
            root.write_control(c.control);
        }
        root.activate();
        Core core;
        EXPECT_EQ(core.map_base, c.base);
        EXPECT_EQ(core.map_size, c.size);
        EXPECT_EQ(core.mod_size, c.descriptor_size);
        EXPECT_EQ(core.mod_count, c.count);
        EXPECT_EQ(core.found(), c.found);
        // The parse's result shows in what initialisation did next: with base
        // and size it went on to open the missing "/dev/mem".
        const bool parsed = c.found[0] == 1 && c.found[1] == 1;
        // Cleared first, so that the EIO expected without a complete parse can only come from the
        // call itself.
        errno = 0;
        // -ENOENT is expected even for rows with base 0 and size 0 or without mod_size, so the
        // failed open is reported ahead of any complaint about those numbers.
        EXPECT_EQ(core.lib_init(), parsed ? -ENOENT : 0);
        EXPECT_EQ(errno, parsed ? 0 : EIO);
    });
}

// 1022 bytes fill exactly one piece of a long line. In long_line_second_piece the text size=7
// therefore starts the second piece and sets size to 7. In long_line_cut_key 1020 blanks leave
// room for only "si", the next piece starts with "ze=77", and neither half is a key.
const std::string kLong(1022, 'x');

// A row is settled by the first line that yields a number; a line such as base=abc leaves found at
// 0, so a later base=7 still counts. Numbers end at the first character that does not fit: 12kB
// gives 12.
INSTANTIATE_TEST_SUITE_P(
    Lines, DriverParams,
    ::testing::Values(
        ParamCase{"base_and_size", "base=0x1000\nsize=64\n", 0x1000, 64, 0, 0, {1, 1, 0, 0}},
        ParamCase{"all_four",
                  "base=4096\nsize=0x100\nmod_size=64\nmod_count=4\n",
                  4096,
                  256,
                  64,
                  4,
                  {1, 1, 1, 1}},
        ParamCase{"blanks_around", "   base   =   0x100\n", 0x100, 0, 0, 0, {1, 0, 0, 0}},
        ParamCase{"other_white_space",
                  "\tbase\v=\f0x2000\r\nsize\t=\t8\r\n",
                  0x2000,
                  8,
                  0,
                  0,
                  {1, 1, 0, 0}},
        ParamCase{"zero_is_a_value", "base=0\nsize=0\n", 0, 0, 0, 0, {1, 1, 0, 0}},
        ParamCase{"zero_forms", "base=00\nsize=0x0\n", 0, 0, 0, 0, {1, 1, 0, 0}},
        ParamCase{"no_number", "base=abc\nbase=\nbase\nbase =\n", 0, 0, 0, 0, {0, 0, 0, 0}},
        ParamCase{"later_line_fills_in", "base=abc\nbase=7\n", 7, 0, 0, 0, {1, 0, 0, 0}},
        ParamCase{"key_must_be_whole", "basement=1\nbase 1\nsizes=3\n", 0, 0, 0, 0, {0, 0, 0, 0}},
        ParamCase{"mod_size_is_not_size", "mod_size=64\n", 0, 0, 64, 0, {0, 0, 1, 0}},
        ParamCase{"case_sensitive", "BASE=1\nSize=2\n", 0, 0, 0, 0, {0, 0, 0, 0}},
        ParamCase{"first_value_wins", "size=10\nsize=20\n", 0, 10, 0, 0, {0, 1, 0, 0}},
        ParamCase{"trailing_text", "size=12kB\n", 0, 12, 0, 0, {0, 1, 0, 0}},
        ParamCase{"octal", "size=010\n", 0, 8, 0, 0, {0, 1, 0, 0}},
        ParamCase{"plus_sign", "size=+5\n", 0, 5, 0, 0, {0, 1, 0, 0}},
        ParamCase{"minus_one", "size=-1\n", 0, 0xFFFFFFFF, 0, 0, {0, 1, 0, 0}},
        ParamCase{"beyond_32_bits", "size=0x100000000\n", 0, 0xFFFFFFFF, 0, 0, {0, 1, 0, 0}},
        ParamCase{"one_line_many_keys", "base=1 size=2\n", 1, 0, 0, 0, {1, 0, 0, 0}},
        ParamCase{"empty_file", "", 0, 0, 0, 0, {0, 0, 0, 0}},
        ParamCase{"missing_file", "<missing>", 0, 0, 0, 0, {0, 0, 0, 0}},
        ParamCase{"no_final_newline", "base=0x1000\nsize=64", 0x1000, 64, 0, 0, {1, 1, 0, 0}},
        // A long line arrives in pieces of 1022 bytes, each a line of its own.
        ParamCase{"long_line_second_piece", kLong + "size=7\n", 0, 7, 0, 0, {0, 1, 0, 0}},
        ParamCase{
            "long_line_cut_key", std::string(1020, ' ') + "size=77\n", 0, 0, 0, 0, {0, 0, 0, 0}}),
    row_name);

TEST(DriverParamsTable, RowsAtLoad) {
    run_in_child([] {
        SimRoot root;
        root.activate();
        Core core;
        const DriverParam *rows = core.params;
        const char *names[] = {"base", "size", "mod_size", "mod_count"};
        uint32_t *targets[] = {&core.map_base, &core.map_size, &core.mod_size, &core.mod_count};
        for (int i = 0; i < 4; ++i) {
            EXPECT_STREQ(rows[i].name, names[i]);
            EXPECT_EQ(rows[i].flag, i == 0 ? 1 : 0);
            EXPECT_EQ(rows[i].found, 0);
            EXPECT_EQ(rows[i].target, targets[i]);
        }
        // The null name is the end mark that Core::found relies on to stop its walk over the rows.
        EXPECT_EQ(rows[4].name, nullptr);
        EXPECT_EQ(rows[4].target, nullptr);
    });
}

TEST(DriverParamsTable, LaterParseFillsOnlyMissingRows) {
    run_in_child([] {
        SimRoot root;
        root.write_control("base=0x1000\n");
        root.activate();
        Core core;
        // Size is still missing after the load, which is why the lib_init call below parses the
        // file again.
        EXPECT_EQ(core.found(), (std::vector<int>{1, 0, 0, 0}));
        // The driver now reports another base: the first one stays.
        root.write_control("base=0x2000\nsize=64\n");
        EXPECT_EQ(core.lib_init(), -ENOENT);  // parsed, then "/dev/mem" is missing
        EXPECT_EQ(core.map_base, 0x1000u);
        EXPECT_EQ(core.map_size, 64u);
    });
}

TEST(DriverParamsTable, LeavesNoDescriptorOpen) {
    run_in_child([] {
        SimRoot root;
        root.write_control("base=0x1000\n");
        root.activate();
        const int before = open_descriptor_count();
        Core core;
        // A second baseline taken after loading separates what the load itself keeps open from
        // what the repeated calls might add.
        const int loaded = open_descriptor_count();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(core.lib_init(), 0);
        }
        EXPECT_EQ(open_descriptor_count(), loaded);
        // From here on the function pointers and references held by core dangle; only the
        // process-wide descriptor count may still be looked at.
        core.lib.unload();
        EXPECT_EQ(open_descriptor_count(), before);
    });
}

}  // namespace
}  // namespace zelkio::test
