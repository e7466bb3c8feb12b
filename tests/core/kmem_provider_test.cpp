// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Mapping the descriptor table: what kmem_init makes of the driver's numbers
// and of "/dev/mem", seen through the registry.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "rows.h"

namespace zelkio::test {
namespace {

using zelkio::test::PrintTo;

struct LayoutCase {
    const char *name;
    std::string control;
    int32_t init_result;  // zelkio_lib_init's result
    int32_t served;       // GetModulesCount afterwards
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// The memory file always holds 16 descriptors of 64 bytes at kTableBase; the
// control file says what the driver reports about them.
TEST_P(Layouts, ServeOnlyDescriptorsInsideTheMapping) {
    const LayoutCase &c = GetParam();
    run_in_child([&] {
        SimRoot root;
        root.write_memory(kTableBase, 64, numbered_modules(16), 4096);
        root.write_control(c.control);
        root.activate();
        Core core;
        errno = 0;
        EXPECT_EQ(core.lib_init(), c.init_result);
        EXPECT_EQ(core.count(), c.served);
        ModuleType type = 99;
        if (c.served > 0) {
            const auto last = static_cast<uint32_t>(c.served - 1);
            ASSERT_NE(core.get(last, &type), nullptr);
            EXPECT_STREQ(core.name_of(last), ("M" + std::to_string(last)).c_str());
        }
        type = 99;
        EXPECT_EQ(core.get(static_cast<uint32_t>(c.served), &type), nullptr);
        EXPECT_EQ(type, 99u);
    });
}

const std::string kBase = "base=0x10000\n";

INSTANTIATE_TEST_SUITE_P(
    DriverNumbers, Layouts,
    ::testing::Values(
        LayoutCase{"as_reported", kBase + "size=1024\nmod_size=64\nmod_count=16\n", 16, 16},
        LayoutCase{"fewer_than_fit", kBase + "size=1024\nmod_size=64\nmod_count=3\n", 3, 3},
        LayoutCase{"count_beyond_size", kBase + "size=256\nmod_size=64\nmod_count=10\n", 4, 4},
        LayoutCase{"partial_last_descriptor", kBase + "size=300\nmod_size=64\nmod_count=10\n", 4,
                   4},
        LayoutCase{"negative_count", kBase + "size=512\nmod_size=64\nmod_count=-1\n", 8, 8},
        LayoutCase{"no_count", kBase + "size=1024\nmod_size=64\n", 0, 0},
        LayoutCase{"zero_count", kBase + "size=1024\nmod_size=64\nmod_count=0\n", 0, 0},
        LayoutCase{"descriptor_too_small", kBase + "size=1024\nmod_size=16\nmod_count=4\n", -EINVAL,
                   0},
        // Most descriptors would start off a word boundary.
        LayoutCase{"descriptor_size_not_whole_words",
                   kBase + "size=1024\nmod_size=33\nmod_count=4\n", -EINVAL, 0},
        LayoutCase{"base_not_page_aligned", "base=0x10010\nsize=1024\nmod_size=64\nmod_count=4\n",
                   -EINVAL, 0},
        LayoutCase{"size_zero", kBase + "size=0\nmod_size=64\nmod_count=4\n", -EINVAL, 0}),
    row_name);

struct MemoryFault {
    const char *name;
    bool present;
    int denied;  // errno the memory file refuses with, or 0
    int32_t result;
};

class MemoryFaults : public ::testing::TestWithParam<MemoryFault> {};

TEST_P(MemoryFaults, FailTheMappingWithTheOpenError) {
    const MemoryFault &c = GetParam();
    run_in_child([&] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(4));
        if (!c.present) {
            root.remove("/dev/mem");
        }
        if (c.denied != 0) {
            root.deny("/dev/mem", c.denied);
        }
        root.activate();
        const int before = open_descriptor_count();
        Core core;
        EXPECT_EQ(core.lib_init(), c.result);
        EXPECT_EQ(core.count(), 0);
        ModuleType type = 0;
        EXPECT_EQ(core.get(0, &type), nullptr);
        core.lib.unload();
        EXPECT_EQ(open_descriptor_count(), before);
    });
}

INSTANTIATE_TEST_SUITE_P(Faults, MemoryFaults,
                         ::testing::Values(MemoryFault{"missing", false, 0, -ENOENT},
                                           MemoryFault{"access_refused", true, EACCES, -EACCES},
                                           MemoryFault{"not_permitted", true, EPERM, -EPERM}),
                         row_name);

// A physical address is a 32-bit unsigned offset into "/dev/mem": the upper
// half of the range, where a 32-bit controller keeps its RAM, maps too.
TEST(KmemProvider, TableInTheUpperHalfOfTheAddressRange) {
    for (const uint32_t base : {0x80000000U, 0xFFFFF000U}) {
        run_in_child([base] {
            SimRoot root;
            root.publish_table(base, 64, numbered_modules(4));
            root.activate();
            Core core;
            EXPECT_EQ(core.map_base, base);
            ASSERT_EQ(core.lib_init(), 4) << std::hex << base;
            ModuleType type = 0;
            const ModuleDescriptor *last = core.get(3, &type);
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last->value, 0x103U);
            EXPECT_EQ(type, ZELKIO_DIGITAL_INPUT);
        });
    }
}

// A program started with standard input and output closed: physical memory
// must not take their numbers, or the program's output would go into it.
TEST(KmemProvider, MemoryStaysClearOfClosedStandardStreams) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(2));
        root.activate();
        ASSERT_EQ(close(STDIN_FILENO), 0);
        ASSERT_EQ(close(STDOUT_FILENO), 0);
        Core core;  // maps at load
        ASSERT_EQ(core.lib_init(), 2);
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO}) {
            errno = 0;
            EXPECT_EQ(fcntl(stream, F_GETFD), -1) << "descriptor " << stream << " was taken";
            EXPECT_EQ(errno, EBADF);
        }
        ModuleType type = 0;
        EXPECT_NE(core.get(1, &type), nullptr);
    });
}

TEST(KmemProvider, NameFieldWithoutNulMatchesNothing) {
    run_in_child([] {
        SimRoot root;
        // 36-byte descriptors: a four-byte name field, filled to the brim.
        root.publish_table(kTableBase, 36, {{2, "ABCD", 0, 0}, {1, "ABC", 0, 0}});
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 2);
        ModuleType type = 0;
        EXPECT_EQ(core.by_name("ABCD", &type), nullptr);
        EXPECT_EQ(core.index_of("ABCD"), -1);
        EXPECT_NE(core.by_name("ABC", &type), nullptr);
        EXPECT_EQ(type, 1u);
        EXPECT_EQ(core.by_name("ABCDE", &type), nullptr);
    });
}

TEST(KmemProvider, NameFieldEndingAtTheEndOfTheMapping) {
    run_in_child([] {
        SimRoot root;
        // One page of 64-byte descriptors whose last name runs to the page's
        // last byte; the page after it is not part of the mapping.
        auto modules = numbered_modules(64);
        modules.back().name = std::string(32, 'Z');
        root.publish_table(kTableBase, 64, modules, 4096);
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 64);
        ModuleType type = 0;
        EXPECT_EQ(core.by_name(std::string(32, 'Z').c_str(), &type), nullptr);
        EXPECT_EQ(core.by_name(std::string(40, 'Z').c_str(), &type), nullptr);
        EXPECT_EQ(core.index_of("not there"), -1);
        EXPECT_EQ(core.index_of("M62"), 62);
    });
}

TEST(KmemProvider, WordsAreReadFromTheMappingEveryTime) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(2));
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 2);
        ModuleType type = 0;
        ModuleDescriptor *d = core.get(1, &type);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(type, ZELKIO_DIGITAL_INPUT);
        EXPECT_EQ(d->value, 0x101u);
        // The driver changes the words behind the library's back.
        const uint32_t value = 0xA5A5, kind = 7;
        root.poke_memory(kTableBase + 64 + 12,
                         std::string(reinterpret_cast<const char *>(&value), 4));
        root.poke_memory(kTableBase + 64 + 28,
                         std::string(reinterpret_cast<const char *>(&kind), 4));
        EXPECT_EQ(d->value, 0xA5A5u);
        EXPECT_EQ(core.get(1, &type), d);
        EXPECT_EQ(type, 7u);
        // And the library's stores reach the driver's memory.
        d = core.get(0, &type);
        d->value = 0x55;
        const uint32_t *words = reinterpret_cast<const uint32_t *>(d);
        EXPECT_EQ(words[3], 0x55u);
    });
}

TEST(KmemProvider, ReinitialisationRemapsWithCurrentNumbers) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(8));
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 8);
        const int mapped = open_descriptor_count();
        // A program may rewrite the exported numbers before ModulesInit.
        core.mod_count = 3;
        EXPECT_EQ(core.modules_init(), 3);
        EXPECT_EQ(core.count(), 3);
        EXPECT_EQ(open_descriptor_count(), mapped);  // the old descriptor was closed
        core.map_base = kTableBase + 8;
        EXPECT_EQ(core.modules_init(), -EINVAL);
        EXPECT_EQ(core.count(), 0);
        EXPECT_EQ(open_descriptor_count(), mapped - 1);
        core.map_base = kTableBase;
        EXPECT_EQ(core.modules_init(), 3);
        // zelkio_lib_init keeps the load-time outcome.
        EXPECT_EQ(core.lib_init(), 8);
    });
}

TEST(KmemProvider, DescriptorSizeRewrittenAfterMappingKeepsLookupsInside) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(4));
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 4);
        core.mod_size = 4096;  // a program scribbles on the exported variable
        ModuleType type = 0;
        ModuleDescriptor *first = core.get(0, &type);
        EXPECT_EQ(reinterpret_cast<char *>(core.get(3, &type)) - reinterpret_cast<char *>(first),
                  3 * 64);
        EXPECT_NE(core.by_name("M3", &type), nullptr);
    });
}

}  // namespace
}  // namespace zelkio::test
