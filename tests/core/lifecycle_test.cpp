// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio_lib_init's kept outcome and retries, the version text, pr_set_mode
// and the reserved entries.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace zelkio::test {
namespace {

// Calls zelkio_lib_init and returns its result and errno.
std::pair<int32_t, int> init_with_errno(const Core &core) {
    // An unlikely starting value makes a cleared errno visible: a returned 0 proves that the call
    // wrote it, since an untouched errno would come back as 12345.
    errno = 12345;
    const int32_t result = core.lib_init();
    return {result, errno};
}

using Outcome = std::pair<int32_t, int>;

// The table is mapped while Core is built; the calls afterwards repeat the count of 8 and clear
// errno each time.
TEST(Lifecycle, ModulesFoundAtLoadAreReportedOnEveryCall) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(8));
        root.activate();
        Core core;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(init_with_errno(core), Outcome(8, 0));
        }
        EXPECT_EQ(core.count(), 8);
    });
}

// A result of 0 is not final. The memory file is there from the start and only the control file is
// absent, so each call tries again until publish_table supplies the driver's numbers.
TEST(Lifecycle, MissingControlFileIsRetriedUntilItAppears) {
    run_in_child([] {
        SimRoot root;
        root.write_memory(kTableBase, 64, numbered_modules(6), 4096);
        root.activate();
        Core core;
        EXPECT_EQ(init_with_errno(core), Outcome(0, EIO));
        EXPECT_EQ(init_with_errno(core), Outcome(0, EIO));
        root.publish_table(kTableBase, 64, numbered_modules(6));
        // The errno of the call that first succeeds is left unchecked; the next call, which
        // returns the kept 6, must clear it.
        EXPECT_EQ(core.lib_init(), 6);
        EXPECT_EQ(init_with_errno(core), Outcome(6, 0));
    });
}

// In contrast to a result of 0, a negative result is kept: the access error from the load comes
// back even after the memory file has become accessible, and the registry stays empty.
TEST(Lifecycle, RefusedMappingIsReportedAndNeverRetried) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(4));
        root.deny("/dev/mem", EACCES);
        root.activate();
        Core core;
        EXPECT_EQ(init_with_errno(core), Outcome(-EACCES, 0));
        root.allow("/dev/mem");
        EXPECT_EQ(init_with_errno(core), Outcome(-EACCES, 0));
        EXPECT_EQ(core.count(), 0);
    });
}

// The load finds three of the four numbers, and without mod_count the result is 0 with EIO. The
// retry needs to fill in just that row, after which 320 / 64 = 5 descriptors fit the mapping.
TEST(Lifecycle, MissingModuleCountIsFilledInLater) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(5));
        root.write_control("base=0x10000\nsize=320\nmod_size=64\n");
        root.activate();
        Core core;
        EXPECT_EQ(init_with_errno(core), Outcome(0, EIO));
        root.write_control("base=0x10000\nsize=320\nmod_size=64\nmod_count=5\n");
        EXPECT_EQ(core.lib_init(), 5);
        EXPECT_EQ(core.count(), 5);
    });
}

// A mod_count of 0 in the file is a found value, not a missing one. Its row is settled by the
// first parse, so the 5 written later is not taken over, although the call does not fail outright.
TEST(Lifecycle, ModuleCountOfZeroIsKeptForGood) {
    run_in_child([] {
        SimRoot root;
        root.write_memory(kTableBase, 64, numbered_modules(5), 4096);
        root.write_control("base=0x10000\nsize=320\nmod_size=64\nmod_count=0\n");
        root.activate();
        Core core;
        EXPECT_EQ(init_with_errno(core), Outcome(0, EIO));
        root.write_control("base=0x10000\nsize=320\nmod_size=64\nmod_count=5\n");
        EXPECT_EQ(init_with_errno(core), Outcome(0, EIO));
        EXPECT_EQ(core.mod_count, 0u);
    });
}

TEST(Lifecycle, VersionTextIsConstant) {
    run_in_child([] {
        SimRoot root;
        root.activate();
        Core core;
        const char *first = core.version();
        EXPECT_STREQ(first, "zelkio-lib 2.0.9");
        core.lib_init();
        core.shutdown();
        // Pointers are compared here, not texts: the address must survive both initialisation and
        // shutdown.
        EXPECT_EQ(core.version(), first);
    });
}

TEST(Lifecycle, ModeWordChangesNothingElse) {
    run_in_child([] {
        SimRoot root;
        root.publish_table(kTableBase, 64, numbered_modules(3));
        root.activate();
        Core core;
        auto set_mode = ZELKIO_SYM(core.lib, pr_set_mode);
        for (int32_t mode : {0, 1, -1, 0x7FFFFFFF}) {
            // The setter has to leave errno at this preset value, whatever mode it is given,
            // including negative ones.
            errno = 77;
            set_mode(mode);
            EXPECT_EQ(errno, 77);
            EXPECT_EQ(core.lib_init(), 3);
            EXPECT_EQ(core.count(), 3);
        }
    });
}

// The result is as wide as a pointer, so one type covers entries that return an integer and
// entries that return a null pointer.
struct ReservedCase {
    const char *name;
    intptr_t result;
    int error;  // errno afterwards; kUnchanged when left alone
};
// Real errno values are positive, so -1 cannot be mistaken for one.
constexpr int kUnchanged = -1;

TEST(Lifecycle, ReservedEntriesAnswerWithTheirFixedWord) {
    const ReservedCase cases[] = {
        {"GetMuxDescriptor", 0, kUnchanged},
        {"GetMuxString", 0, kUnchanged},
        {"GetMuxList", 0, kUnchanged},
        {"PruGetParameterByName", -1, EINVAL},
        {"PruGetChannelParameterName", 0, EINVAL},
        {"PruGetParameterName", 0, EINVAL},
        {"PruGetNumChannels", -1, EINVAL},
        {"PruGetChannelParameterIndex", -1, EINVAL},
        {"PruGetChannelParameter", 0, EINVAL},
        {"PruSetChannelParameter", 0, EINVAL},
        {"PruGetParameter", 0, EINVAL},
        {"PruSetParameter", 0, EINVAL},
        {"PruReset", 0, EINVAL},
        {"PruHalt", 0, EINVAL},
        {"PruRun", 0, EINVAL},
        {"PruMappedAddr", 0, EINVAL},
        {"PruLoad", 0, EINVAL},
        {"PruLoadDef", 0, EINVAL},
    };
    run_in_child([&] {
        SimRoot root;
        root.activate();
        Core core;
        for (const ReservedCase &c : cases) {
            SCOPED_TRACE(c.name);
            // Every entry returns one word; called with stray arguments, as
            // old callers do, it ignores them.
            auto entry = reinterpret_cast<intptr_t (*)(int, const char *)>(core.lib.symbol(c.name));
            errno = 1234;
            const intptr_t word = entry(7, "x");
            // Saved at once, because the expectations below may run library code that changes
            // errno.
            const int error = errno;
            if (c.result == -1) {
                // An entry returning a 32-bit integer need not define the upper half of a 64-bit
                // return register, so -1 is compared after narrowing to 32 bits.
                EXPECT_EQ(static_cast<int32_t>(word), -1);
            } else {
                EXPECT_EQ(word, 0);
            }
            EXPECT_EQ(error, c.error == kUnchanged ? 1234 : c.error);
        }
    });
}

}  // namespace
}  // namespace zelkio::test
