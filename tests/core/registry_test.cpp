// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Lookups by global index and by name over a mapped table.
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "rows.h"

namespace zelkio::test {
namespace {

using zelkio::test::PrintTo;

// Whether this process maps `path` anywhere.
bool is_mapped(const std::string &path) {
    // The kernel lists the mappings of this process one per line, with the path of the mapped file
    // at the end. A substring search is enough, as the tests pass the full path of a file inside
    // their own simulated root.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(Registry, BeforeAnyInitialisationFindsNothing) {
    run_in_child([] {
        SimRoot root;  // no control file: nothing is mapped at load
        root.activate();
        Core core;
        // A value that no lookup would store here, so the check below shows that failed lookups
        // leave the caller's type alone.
        ModuleType type = 42;
        EXPECT_EQ(core.count(), 0);
        EXPECT_EQ(core.get(0, &type), nullptr);
        EXPECT_EQ(core.by_name("M0", &type), nullptr);
        EXPECT_EQ(type, 42u);
        EXPECT_EQ(core.name_of(0), nullptr);  // mod_size is 0
        EXPECT_EQ(core.index_of("M0"), 0);    // ... so names are not consulted
        // With nothing mapped, the exported variable decides whether names exist. At 64 bytes a
        // descriptor would have a name field, so the search runs over zero modules and ends with
        // -1 in place of 0.
        core.mod_size = 64;
        EXPECT_EQ(core.index_of("M0"), -1);
    });
}

TEST(Registry, IndexAndNameLookupsAgree) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(5));
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 5);
        EXPECT_EQ(core.size(), 64u);
        ModuleType type = 0;
        auto *first = reinterpret_cast<char *>(core.get(0, &type));
        for (uint32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            ModuleType by_index = 0, by_name = 0;
            ModuleDescriptor *d = core.get(i, &by_index);
            // Descriptors lie one stride apart: index 3 must start 192 bytes after the first.
            ASSERT_EQ(reinterpret_cast<char *>(d), first + size_t{64} * i);
            EXPECT_EQ(by_index, i % 2 == 0 ? ZELKIO_DIGITAL_OUTPUT : ZELKIO_DIGITAL_INPUT);
            // The name field begins right behind the fixed head of 32 bytes, and the returned
            // pointer refers to the mapping itself, not to a copy.
            EXPECT_EQ(core.name_of(i), reinterpret_cast<char *>(d) + 32);
            const std::string name = "M" + std::to_string(i);
            EXPECT_EQ(core.by_name(name.c_str(), &by_name), d);
            EXPECT_EQ(by_name, by_index);
            EXPECT_EQ(core.index_of(name.c_str()), static_cast<int32_t>(i));
        }
        // 5 is the first index past the end. 0xFFFFFFFF would be -1 if taken as signed, and its
        // byte offset would wrap in 32-bit arithmetic, so the range check has to come before any
        // address is formed.
        for (uint32_t missing : {5u, 6u, 0xFFFFFFFFu}) {
            type = 99;
            EXPECT_EQ(core.get(missing, &type), nullptr);
            EXPECT_EQ(type, 99u);
            EXPECT_EQ(core.name_of(missing), nullptr);
        }
    });
}

struct NameCase {
    const char *name;
    const char *wanted;
    int32_t index;  // expected GetModuleIndexByName; -1 when not found
};

class NameLookups : public ::testing::TestWithParam<NameCase> {};

// The table is built to tell near matches apart: indices 1 and 2 share the name DI1, index 3 has
// an empty name, and index 4 differs from index 1 in case only.
TEST_P(NameLookups, MatchExactlyAndTakeTheLowestIndex) {
    const NameCase &c = GetParam();
    run_in_child([&] {
        SimRoot root;
        root.publish_table(kTableBase, 64,
                           {{2, "DO1", 0, 0},
                            {1, "DI1", 0, 0},
                            {1, "DI1", 0, 0},
                            {2, "", 0, 0},
                            {1, "di1", 0, 0}});
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 5);
        ModuleType type = 99;
        ModuleDescriptor *d = core.by_name(c.wanted, &type);
        EXPECT_EQ(core.index_of(c.wanted), c.index);
        // A miss must show in both lookups: index_of gives -1, by_name gives null, and the preset
        // type of 99 stays.
        if (c.index < 0) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(type, 99u);
        } else {
            ModuleType expected = 0;
            // The index lookup serves as the reference: a hit by name must return the same
            // descriptor address and the same type.
            EXPECT_EQ(d, core.get(static_cast<uint32_t>(c.index), &expected));
            EXPECT_EQ(type, expected);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Names, NameLookups,
                         ::testing::Values(NameCase{"first", "DO1", 0},
                                           NameCase{"duplicate_takes_lower", "DI1", 1},
                                           NameCase{"case_matters", "di1", 4},
                                           NameCase{"empty_name", "", 3},
                                           NameCase{"prefix_is_not_a_match", "DI", -1},
                                           NameCase{"longer_is_not_a_match", "DI12", -1},
                                           NameCase{"unknown", "AI1", -1}),
                         row_name);

TEST(Registry, DescriptorsWithoutNames) {
    run_in_child([] {
        SimRoot root;
        // At 32 bytes a descriptor consists of the fixed head alone and has no room for a name.
        root.publish_table(kTableBase, 32, numbered_modules(3));
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 3);
        ModuleType type = 0;
        EXPECT_NE(core.get(2, &type), nullptr);
        EXPECT_EQ(type, ZELKIO_DIGITAL_OUTPUT);
        for (const char *name : {"", "M0", "anything"}) {
            type = 99;
            EXPECT_EQ(core.by_name(name, &type), nullptr);
            EXPECT_EQ(type, 99u);
            // Without name fields index_of answers 0 for whatever it is asked, while by_name finds
            // nothing. A caller therefore cannot take 0 as proof of a match unless the descriptors
            // are larger than 32 bytes.
            EXPECT_EQ(core.index_of(name), 0);
        }
        EXPECT_EQ(core.name_of(0), nullptr);
    });
}

// Descriptor sizes are whole words: the smallest name field is one word.
TEST(Registry, OneWordNameFieldHoldsThreeCharacters) {
    run_in_child([] {
        SimRoot root;
        // 36 - 32 leaves four bytes for the name: abc and its NUL fill them exactly, and the four
        // letters of abcd could not be stored with a terminator.
        root.publish_table(kTableBase, 36, {{1, "", 0, 0}, {2, "abc", 0, 0}});
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 2);
        ModuleType type = 0;
        EXPECT_EQ(core.by_name("", &type), core.get(0, &type));
        EXPECT_EQ(core.by_name("abc", &type), core.get(1, &type));
        EXPECT_EQ(core.by_name("abcd", &type), nullptr);
        EXPECT_STREQ(core.name_of(1), "abc");
    });
}

TEST(Registry, ShutdownReleasesAndLookupsFindNothing) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(4));
        root.activate();
        // Counted before Core is built, because loading the library already opens and maps the
        // memory file.
        const int before = open_descriptor_count();
        Core core;
        ASSERT_EQ(core.lib_init(), 4);
        EXPECT_EQ(open_descriptor_count(), before + 1);  // "/dev/mem" stays open
        EXPECT_TRUE(is_mapped(root.file("/dev/mem").string()));
        core.shutdown();
        EXPECT_EQ(open_descriptor_count(), before);
        EXPECT_FALSE(is_mapped(root.file("/dev/mem").string()));
        ModuleType type = 99;
        EXPECT_EQ(core.count(), 0);
        EXPECT_EQ(core.get(0, &type), nullptr);
        EXPECT_EQ(core.by_name("M0", &type), nullptr);
        // -1 here, not the 0 that stands for a table without names.
        EXPECT_EQ(core.index_of("M0"), -1);
        EXPECT_EQ(core.name_of(0), nullptr);
        EXPECT_EQ(type, 99u);
        core.shutdown();  // a second release is harmless
        // The kept outcome is returned; nothing is mapped again.
        errno = 5;
        // The 4 is the outcome kept from the load and no longer says how many modules can be
        // reached; count, checked below, does.
        EXPECT_EQ(core.lib_init(), 4);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(core.count(), 0);
        EXPECT_EQ(open_descriptor_count(), before);
    });
}

TEST(Registry, UnloadReleasesTheMapping) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(4));
        root.activate();
        const int before = open_descriptor_count();
        {
            // Leaving this scope destroys Core and so unloads the library, with no shutdown call
            // before it. The mapping and its descriptor have to be released by the unload itself,
            // since no handle to them remains afterwards.
            Core core;
            ASSERT_EQ(core.lib_init(), 4);
        }  // dlclose runs the finaliser
        EXPECT_EQ(open_descriptor_count(), before);
        EXPECT_FALSE(is_mapped(root.file("/dev/mem").string()));
    });
}

// A program may rewrite the exported mod_size after mapping; every lookup
// keeps to the stride the table was mapped with, while GetModuleSize shows
// the variable as it stands.
struct RewrittenCase {
    const char *name;
    uint32_t mapped_size;  // mod_size at mapping
    // Also the result that lib_init must give for the row.
    int modules;
    uint32_t map_size;
    uint32_t rewritten;  // mod_size afterwards
};

class RewrittenDescriptorSize : public ::testing::TestWithParam<RewrittenCase> {};

TEST_P(RewrittenDescriptorSize, LookupsKeepTheStrideOfTheMapping) {
    const RewrittenCase &c = GetParam();
    run_in_child([&] {
        SimRoot root;
        root.publish_table(kTableBase, c.mapped_size, numbered_modules(c.modules), c.map_size);
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), c.modules);
        // Changed only after the table is mapped; before the mapping the same write would alter
        // the stride instead.
        core.mod_size = c.rewritten;
        EXPECT_EQ(core.size(), c.rewritten);
        // Decided by the size at mapping, not by the rewritten one: a 64-byte table keeps its
        // names after a rewrite to 16, and a 32-byte table gains none after a rewrite to 64.
        const bool named = c.mapped_size > 32;
        ModuleType type = 0;
        const auto *first = reinterpret_cast<const char *>(core.get(0, &type));
        // Stops the test before the address arithmetic below would start from null.
        ASSERT_NE(first, nullptr);
        for (int i = 0; i < c.modules; ++i) {
            SCOPED_TRACE(i);
            const auto index = static_cast<uint32_t>(i);
            const std::string name = "M" + std::to_string(i);
            const auto *d = reinterpret_cast<const char *>(core.get(index, &type));
            // With the mapped stride of 64, index 4 starts at byte 256. Had the rewritten 16 been
            // used, it would start at byte 64, which belongs to index 1.
            ASSERT_EQ(d, first + size_t{c.mapped_size} * index);
            const char *field = core.name_of(index);
            if (named) {
                EXPECT_EQ(field, d + 32);
                EXPECT_EQ(core.index_of(name.c_str()), i);
                EXPECT_EQ(reinterpret_cast<const char *>(core.by_name(name.c_str(), &type)), d);
            } else {
                EXPECT_EQ(field, nullptr);  // never the address after the mapping
                EXPECT_EQ(core.index_of(name.c_str()), 0);
                EXPECT_EQ(core.by_name(name.c_str(), &type), nullptr);
            }
        }
        // The module count is itself the first index out of range, so no name may come back for
        // it, with or without name fields.
        EXPECT_EQ(core.name_of(static_cast<uint32_t>(c.modules)), nullptr);
        EXPECT_EQ(core.index_of("not there"), named ? -1 : 0);
    });
}

// Rewrites go both ways across the 32-byte limit between nameless and named descriptors. In the
// page row 128 * 32 = 4096, so byte 32 of descriptor 127 would be the first byte behind the
// mapping.
INSTANTIATE_TEST_SUITE_P(Strides, RewrittenDescriptorSize,
                         ::testing::Values(RewrittenCase{"named_then_16", 64, 5, 0, 16},
                                           RewrittenCase{"named_then_32", 64, 5, 0, 32},
                                           RewrittenCase{"named_then_larger", 64, 5, 0, 4096},
                                           // A page of 32-byte descriptors: the name "field" of
                                           // the last one would start at the mapping's end.
                                           RewrittenCase{"unnamed_page_then_64", 32, 128, 4096, 64},
                                           RewrittenCase{"unnamed_then_33", 32, 3, 0, 33}),
                         row_name);

// A name field without its NUL is no name: handing it out would let a
// caller's "%s" run into the next descriptor, or past the mapping.
struct UnterminatedCase {
    const char *name;
    uint32_t descriptor_size;
    std::vector<FakeModule> modules;
    uint32_t map_size;
    // The descriptor under test; the others are neighbours that must not influence its result.
    uint32_t index;
    const char *shown;  // GetModuleName's text, or null
};

class NameFields : public ::testing::TestWithParam<UnterminatedCase> {};

TEST_P(NameFields, GetModuleNameOnlyForTerminatedFields) {
    const UnterminatedCase &c = GetParam();
    run_in_child([&] {
        SimRoot root;
        root.publish_table(kTableBase, c.descriptor_size, c.modules, c.map_size);
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), static_cast<int32_t>(c.modules.size()));
        ModuleType type = 0;
        const auto *d = reinterpret_cast<const char *>(core.get(c.index, &type));
        // The descriptor itself stays reachable by index even when its name is unusable.
        ASSERT_NE(d, nullptr);
        const char *field = core.name_of(c.index);
        if (c.shown == nullptr) {
            EXPECT_EQ(field, nullptr);
        } else {
            // A terminated name is handed out in place, directly behind the fixed head.
            EXPECT_EQ(field, d + 32);
            EXPECT_STREQ(field, c.shown);
        }
        // The name lookups never match such a field.
        const std::string full = c.modules[c.index].name;
        // The text searched for equals the bytes in the field, so the missing NUL is the one thing
        // that can prevent a match. As the table has name fields, index_of reports the miss as -1.
        if (c.shown == nullptr) {
            EXPECT_EQ(core.by_name(full.c_str(), &type), nullptr);
            EXPECT_EQ(core.index_of(full.c_str()), -1);
        }
    });
}

// 64 descriptors of 64 bytes fill a page of 4096. The last one starts at byte 4032 and its name
// field covers bytes 4064 to 4095, so 32 letters leave no room for a NUL, while 31 letters put it
// in the very last byte.
std::vector<FakeModule> page_ending_in(const std::string &last_name) {
    auto modules = numbered_modules(64);
    modules.back().name = last_name;
    return modules;
}

// In a 36-byte descriptor ABCD takes all four name bytes and yields null, while ABC leaves one for
// the NUL and is shown. The second row reads the neighbour of a full field, which must still give
// its own name. An empty name is a terminated one and comes back as an empty text, not as null.
INSTANTIATE_TEST_SUITE_P(
    Fields, NameFields,
    ::testing::Values(
        UnterminatedCase{"full_field", 36, {{2, "ABCD"}, {1, "ABC"}}, 0, 0, nullptr},
        UnterminatedCase{"next_to_a_full_field", 36, {{2, "ABCD"}, {1, "ABC"}}, 0, 1, "ABC"},
        UnterminatedCase{"empty_name", 36, {{2, ""}}, 0, 0, ""},
        // The last name of a page runs to its last byte; the next page is not mapped.
        UnterminatedCase{"last_of_the_page", 64, page_ending_in(std::string(32, 'Z')), 4096, 63,
                         nullptr},
        UnterminatedCase{"last_of_the_page_terminated", 64, page_ending_in(std::string(31, 'Z')),
                         4096, 63, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"}),
    row_name);

}  // namespace
}  // namespace zelkio::test
