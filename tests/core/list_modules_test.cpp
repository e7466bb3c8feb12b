// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The example client as a user runs it: under the simulator's preload on a
// prepared root, with its exit status and both streams.
#include <cerrno>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "rows.h"
#include "sim_root.h"

namespace zelkio::test {
namespace {

using zelkio::test::PrintTo;

// Each row prepares a simulated root, runs the list-modules program on it as a separate process
// and checks its exit status and output. The prepare callback has to run before the process
// starts, since the files it leaves in the root decide the outcome. When initialisation yields no
// modules or an error, the program is expected to exit with 1 and write to stderr alone; with
// modules it exits with 0 and writes to stdout alone.
struct ExampleCase {
    const char *name;
    std::function<void(const SimRoot &)> prepare;
    int status;
    const char *out;  // regular expressions
    const char *err;
};

class ListModules : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ListModules, ReportsTheInitialisationOutcome) {
    const ExampleCase &c = GetParam();
    SimRoot root;
    c.prepare(root);
    const Finished f = run_process({build_setting("LIST_MODULES_PATH")}, on_root(root));
    // After a timeout the status and the streams say nothing about the outcome, so the row ends
    // here.
    ASSERT_FALSE(f.timed_out);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, c.status);
    // regex_match must cover the whole text, so an empty pattern demands an empty stream and any
    // stray line fails the row.
    EXPECT_TRUE(std::regex_match(f.out, std::regex(c.out))) << "stdout: [" << f.out << "]";
    EXPECT_TRUE(std::regex_match(f.err, std::regex(c.err))) << "stderr: [" << f.err << "]";
}

constexpr uint32_t kBase = 0x10000;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ListModules,
    ::testing::Values(
        ExampleCase{
            "NoDriver", [](const SimRoot &) {}, 1, "",
            R"(list-modules: zelkio_lib_init\(\) = 0, errno 5 \(Input/output error\): .*\n)"},
        ExampleCase{
            "NoModules", [](const SimRoot &root) { root.publish_table(kBase, 64, {}, 4096); }, 1,
            "", R"(list-modules: zelkio_lib_init\(\) = 0, errno 5 \(Input/output error\): .*\n)"},
        ExampleCase{"MemoryRefused",
                    [](const SimRoot &root) {
                        root.publish_table(kBase, 64, {{2, "DO1"}});
                        root.deny("/dev/mem", EACCES);
                    },
                    1, "", R"(list-modules: zelkio_lib_init\(\) = -13 \(Permission denied\)\n)"},
        ExampleCase{"TwoModules",
                    [](const SimRoot &root) {
                        // Type, name, value and readback, in that order: type 2 is listed as
                        // digital output and type 1 as digital input.
                        root.publish_table(kBase, 64, {{2, "DO1", 5, 5}, {1, "DI1", 1, 0}});
                    },
                    0,
                    R"(zelkio-lib \S+, 2 modules\n)"
                    R"(  0  DO1          digital output  value=0x00000005 readback=0x00000005\n)"
                    R"(  1  DI1          digital input   value=0x00000001 readback=0x00000000\n)",
                    ""}),
    row_name);

}  // namespace
}  // namespace zelkio::test
