// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// quorb's start-up as a user meets it: the program run under the simulator's
// preload on a prepared root, with its exit status and both streams.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "rows.h"
#include "sim_root.h"

namespace quorb::test {
namespace {

using zelkio::test::build_setting;
using zelkio::test::FakeModule;
using zelkio::test::Finished;
using zelkio::test::on_root;
using zelkio::test::PrintTo;
using zelkio::test::Process;
using zelkio::test::row_name;
using zelkio::test::run_process;
using zelkio::test::SimRoot;

// The root's tables sit on a page boundary by default: 0x10000 is a multiple of 4096, which
// mapping_refused deliberately breaks.
constexpr uint32_t kBase = 0x10000;

// 0 DO1 (output), 1 DI1 (input), 2 AI1 (analog).
void three_modules(const SimRoot &root) {
    root.publish_table(kBase, 64, {{2, "DO1"}, {1, "DI1"}, {3, "AI1"}});
}
void no_modules(const SimRoot &root) {
    root.publish_table(kBase, 64, {}, 4096);
}
// The table is published as in the good case, so the EACCES on /dev/mem is the sole cause of the
// "Permission denied" the cases expect.
void memory_refused(const SimRoot &root) {
    three_modules(root);
    root.deny("/dev/mem", EACCES);
}
void mapping_refused(const SimRoot &root) {
    // 0x10010 is not a multiple of the page size, and mmap accepts only page-aligned offsets. This
    // is where the "Invalid argument" in MappingRefused comes from.
    root.publish_table(kBase + 16, 64, {{2, "DO1"}, {1, "DI1"}});
}
// Publishes nothing. Without options quorb must answer this exactly as it answers an empty table.
void no_driver(const SimRoot &) {}

// One start of quorb. The two expectations are plain pointers, so the text behind them has to
// outlive the registered cases.
struct Case {
    const char *name;
    std::function<void(const SimRoot &)> prepare;
    std::vector<std::string> args;
    int status;
    const char *out;  // a regular expression for standard output
    const char *err;  // standard error exactly
};

// The hour is padded with a space, not a zero: "2024/03/07  9:05:02 [quorb] " matches through the
// [ \d]\d part.
const char kStamp[] = R"(\d{4}/\d\d/\d\d [ \d]\d:\d\d:\d\d \[quorb\] )";

// Each case gets its own root, prepared before the program starts. The root stays alive until
// run_process has returned, so the child never outlives the tree it runs on.
Finished run_quorb(const Case &c) {
    SimRoot root;
    c.prepare(root);
    std::vector<std::string> argv = {build_setting("QUORB_PATH")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    return run_process(argv, on_root(root));
}

class QuorbStartup : public ::testing::TestWithParam<Case> {};

TEST_P(QuorbStartup, ExitStatusAndMessages) {
    const Case &c = GetParam();
    const Finished f = run_quorb(c);
    // A run that was cut off has no meaningful status or output, so the remaining checks are
    // skipped.
    ASSERT_FALSE(f.timed_out);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, c.status);
    // regex_match has to cover the whole output, so an empty pattern demands that nothing was
    // printed.
    EXPECT_TRUE(std::regex_match(f.out, std::regex(c.out))) << "stdout: [" << f.out << "]";
    EXPECT_EQ(f.err, c.err);
}

// Kept at namespace scope because Case stores only its c_str(); a temporary string would leave
// that pointer dangling. In the raw string \n is the regex escape for a newline.
const std::string kNoTests = std::string(kStamp) + R"(number of tests: 0\n\n)";

// Failures of the library come before any look at the arguments: "bad" is no valid descriptor, yet
// MemoryRefusedWithBadArgument expects the init error alone.
INSTANTIATE_TEST_SUITE_P(
    Library, QuorbStartup,
    ::testing::Values(Case{"NoArguments", three_modules, {}, 0, kNoTests.c_str(), ""},
                      Case{"NoModules", no_modules, {}, 1, "", "no modules exported by zelk-io\n"},
                      Case{"NoModulesWithArguments",
                           no_modules,
                           {"0:0=1:0"},
                           1,
                           "",
                           "no modules exported by zelk-io\n"},
                      Case{"NoDriver", no_driver, {}, 1, "", "no modules exported by zelk-io\n"},
                      Case{"MemoryRefused",
                           memory_refused,
                           {},
                           1,
                           "",
                           "failed to init zelk-io: Permission denied\n"},
                      Case{"MemoryRefusedWithBadArgument",
                           memory_refused,
                           {"bad"},
                           1,
                           "",
                           "failed to init zelk-io: Permission denied\n"},
                      Case{"MappingRefused",
                           mapping_refused,
                           {"0:0=1:0"},
                           1,
                           "",
                           "failed to init zelk-io: Invalid argument\n"}),
    row_name);

// Bit numbers are reported without their sign: -40 gives 40, and -2147483648 gives 2147483648,
// which no int32_t holds. 4294967296 is 2^32 and would become a valid bit 0 if cut to 32 bits.
// Modules go by name or index, so in "1:0=1:0" both sides are DI1: the input passes and the output
// is refused. "AI1:99=DO1:0" is wrong on both sides, and only the input is reported.
INSTANTIATE_TEST_SUITE_P(
    Binding, QuorbStartup,
    ::testing::Values(
        Case{"InvalidDescriptor",
             three_modules,
             {"DO1:0=DI1"},
             1,
             "",
             "invalid check descriptor: DO1:0=DI1\n"},
        Case{"EmptyArgument", three_modules, {""}, 1, "", "invalid check descriptor: \n"},
        Case{"InvalidBitNumber",
             three_modules,
             {"DO1:0=DI1:-40"},
             1,
             "",
             "invalid bit number: 40\n"},
        Case{"InvalidOutputBitNumber",
             three_modules,
             {"DO1:-2147483648=DI1:0"},
             1,
             "",
             "invalid bit number: 2147483648\n"},
        Case{"BitNumberBeyond32Bits",
             three_modules,
             {"DO1:4294967296=DI1:0"},
             1,
             "",
             "invalid bit number: 4294967296\n"},
        Case{"InvalidModule", three_modules, {"DO1:0=7:0"}, 1, "", "invalid module: 7\n"},
        Case{"MinusOneIsNoModule", three_modules, {"-1:0=DI1:0"}, 1, "", "invalid module: -1\n"},
        Case{"InputNotDigitalInput",
             three_modules,
             {"DO1:0=AI1:0"},
             1,
             "",
             "module AI1 is not digital input\n"},
        Case{"OutputNotDigitalOutput",
             three_modules,
             {"1:0=1:0"},
             1,
             "",
             "module 1 is not digital output\n"},
        Case{"InputErrorWinsOverOutput",
             three_modules,
             {"AI1:99=DO1:0"},
             1,
             "",
             "module DO1 is not digital input\n"},
        Case{"FirstFailingArgumentDecides",
             three_modules,
             {"DO1:0=DI1:0", "x", "DO1:0=9:0"},
             1,
             "",
             "invalid check descriptor: x\n"}),
    row_name);

// Help and Version succeed with no driver, so they are answered before the library is needed. In
// the help pattern [^]* matches everything, newlines included, where .* would stop at the end of a
// line.
INSTANTIATE_TEST_SUITE_P(
    Options, QuorbStartup,
    ::testing::Values(Case{"Help",
                           no_driver,
                           {"--help"},
                           0,
                           R"(usage: quorb \[OUTPUT:BIT=INPUT:BIT\]\.\.\.\n[^]*)",
                           ""},
                      Case{"Version",
                           no_driver,
                           {"--version"},
                           0,
                           R"(quorb \d+\.\d+\.\d+ \(zelkio-lib \d+\.\d+\.\d+\)\n)",
                           ""},
                      // Only as the sole argument; otherwise it is a descriptor like any other.
                      Case{"HelpAmongDescriptors",
                           three_modules,
                           {"DO1:0=DI1:0", "--help"},
                           1,
                           "",
                           "invalid check descriptor: --help\n"}),
    row_name);

// Output that cannot be written (a full disk) ends quorb with status 1. Its
// messages are fixed, so it says no more than that status.
TEST(QuorbOutput, AWriteThatFailsIsStatusOne) {
    constexpr char kFull[] = "/dev/full";  // every write fails with ENOSPC
    // Skips where the device is missing or not writable, since the failure could not be provoked
    // there.
    if (access(kFull, W_OK) != 0) {
        GTEST_SKIP() << "no " << kFull;
    }
    const struct {
        const char *label;
        std::function<void(const SimRoot &)> prepare;
        std::vector<std::string> args;
    } cases[] = {
        {"--help", no_driver, {"--help"}},
        {"--version", no_driver, {"--version"}},
        {"no checks: the number of tests", three_modules, {}},
    };
    // Checks here are EXPECTs with a label, so one failing case does not hide the others.
    for (const auto &c : cases) {
        SimRoot root;
        c.prepare(root);
        std::vector<std::string> argv = {build_setting("QUORB_PATH")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Standard output goes to the full device while standard error is still collected.
        Process quorb(argv, on_root(root), {}, kFull);
        const Finished f = quorb.wait(std::chrono::seconds(30));
        EXPECT_TRUE(f.exited) << c.label;
        // The same arguments end with status 0 in the suites above, so the 1 comes from the failed
        // write.
        EXPECT_EQ(f.status, 1) << c.label;
        EXPECT_EQ(f.err, "") << c.label;
    }
}

}  // namespace
}  // namespace quorb::test
