// Lookups by global index and by name over a mapped table.
#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace zelkio::test {
namespace {

// Whether this process maps `path` anywhere.
bool is_mapped(const std::string &path) {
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
        ModuleType type = 42;
        EXPECT_EQ(core.count(), 0);
        EXPECT_EQ(core.get(0, &type), nullptr);
        EXPECT_EQ(core.by_name("M0", &type), nullptr);
        EXPECT_EQ(type, 42u);
        EXPECT_EQ(core.name_of(0), nullptr);  // mod_size is 0
        EXPECT_EQ(core.index_of("M0"), 0);    // ... so names are not consulted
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
            ASSERT_EQ(reinterpret_cast<char *>(d), first + size_t{64} * i);
            EXPECT_EQ(by_index, i % 2 == 0 ? ZELKIO_DIGITAL_OUTPUT : ZELKIO_DIGITAL_INPUT);
            EXPECT_EQ(core.name_of(i), reinterpret_cast<char *>(d) + 32);
            const std::string name = "M" + std::to_string(i);
            EXPECT_EQ(core.by_name(name.c_str(), &by_name), d);
            EXPECT_EQ(by_name, by_index);
            EXPECT_EQ(core.index_of(name.c_str()), static_cast<int32_t>(i));
        }
        for (uint32_t missing : {5u, 6u, 0xFFFFFFFFu}) {
            type = 99;
            EXPECT_EQ(core.get(missing, &type), nullptr);
            EXPECT_EQ(type, 99u);
            EXPECT_EQ(core.name_of(missing), nullptr);
        }
    });
}

struct NameCase {
    const char *label;
    const char *wanted;
    int32_t index;  // expected GetModuleIndexByName; -1 when not found
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.label;
}

class NameLookups : public ::testing::TestWithParam<NameCase> {};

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
        if (c.index < 0) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(type, 99u);
        } else {
            ModuleType expected = 0;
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
                         [](const auto &p) { return std::string(p.param.label); });

TEST(Registry, DescriptorsWithoutNames) {
    run_in_child([] {
        SimRoot root;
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
            EXPECT_EQ(core.index_of(name), 0);
        }
        EXPECT_EQ(core.name_of(0), nullptr);
    });
}

TEST(Registry, OneByteNameFieldHoldsOnlyTheEmptyName) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 33, {{1, "", 0, 0}, {2, "", 0, 0}});
        root.activate();
        Core core;
        ASSERT_EQ(core.lib_init(), 2);
        ModuleType type = 0;
        EXPECT_EQ(core.by_name("", &type), core.get(0, &type));
        EXPECT_EQ(core.by_name("a", &type), nullptr);
        EXPECT_STREQ(core.name_of(1), "");
    });
}

TEST(Registry, ShutdownReleasesAndLookupsFindNothing) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(4));
        root.activate();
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
        EXPECT_EQ(core.index_of("M0"), -1);
        EXPECT_EQ(core.name_of(0), nullptr);
        EXPECT_EQ(type, 99u);
        core.shutdown();  // a second release is harmless
        // The kept outcome is returned; nothing is mapped again.
        errno = 5;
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
            Core core;
            ASSERT_EQ(core.lib_init(), 4);
        }  // dlclose runs the finaliser
        EXPECT_EQ(open_descriptor_count(), before);
        EXPECT_FALSE(is_mapped(root.file("/dev/mem").string()));
    });
}

}  // namespace
}  // namespace zelkio::test
