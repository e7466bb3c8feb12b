// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The first factory queries of a process arriving together from many
// threads: the record is loaded once, every thread gets the one outcome, and
// the load's message appears once. Each round is a fresh process, since the
// load happens once per process; the threads wait at a barrier so that they
// enter the library at the same moment.
#include <unistd.h>
#include <atomic>
#include <barrier>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "factory_records.h"
#include "rows.h"
#include "sim_root.h"
#include "zelkio.h"

// Present in sanitized builds only: LeakSanitizer's check on demand, and
// where the sanitizers write their reports.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {
std::atomic<int> race_reports{0};
}  // namespace

// ThreadSanitizer calls this for every report. Its own verdict comes at exit,
// which a child ending with _exit skips, so the child counts the reports.
extern "C" void __tsan_on_report(const void * /*report*/) {
    ++race_reports;
}

namespace {

using zelkio::test::PrintTo;

using zelkio::test::factory_record;
using zelkio::test::LoadedLibrary;
using zelkio::test::SimRoot;

constexpr int kThreads = 32;
constexpr int kRounds = 8;

struct ThreadsCase {
    const char *name;
    std::vector<SimRoot::Partition> partitions;
    std::optional<std::string> answer;
    int error;
    std::string messages;  // standard error after all the threads' queries
};

std::vector<ThreadsCase> threads_cases() {
    const std::string record =
        factory_record("<info><product><serial_number>SN-7</serial_number></product></info>");
    const std::string not_found = "getnodeset: error: /info/product/serial_number: not found\n";
    std::string every_not_found;
    for (int t = 0; t < kThreads; ++t) {
        every_not_found += not_found;
    }
    return {
        {"ValidRecord", {{"factory", record}}, "SN-7", ENOENT, ""},
        {"MalformedRecord",
         {{"factory", factory_record("<info><product>")}},
         std::nullopt,
         EINVAL,
         "getdoc: error: document not parsed successfully.\n"},
        // Every query that selects nothing says so; the load itself says nothing.
        {"RecordWithoutTheEntry",
         {{"factory", factory_record("<info/>")}},
         std::nullopt,
         ENOENT,
         every_not_found},
        {"NoFactoryPartition", {{"u-boot", "boot"}}, std::nullopt, ENOENT, ""},
    };
}

// Keeps sanitizer reports on the test's standard error while the library's
// messages are captured.
void report_outside_capture() {
    if (__sanitizer_set_report_fd != nullptr) {
        // The interface takes the descriptor in a pointer.
        const intptr_t fd = dup(STDERR_FILENO);
        __sanitizer_set_report_fd(
            reinterpret_cast<void *>(fd));  // NOLINT(performance-no-int-to-ptr)
    }
}

struct Outcome {
    std::optional<std::string> answer;
    int error = 0;
};

class FirstQueries : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(FirstQueries, LoadOnceForEveryThread) {
    const ThreadsCase &c = GetParam();
    SimRoot root;
    root.write_partitions(c.partitions);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        zelkio::test::run_in_child([&] {
            root.activate();
            LoadedLibrary lib;
            auto get = ZELKIO_SYM(lib, GetSerialNumber);
            report_outside_capture();
            zelkio::test::StderrCapture capture;

            std::vector<Outcome> outcomes(kThreads);
            std::barrier start(kThreads);
            std::vector<std::thread> threads;
            threads.reserve(kThreads);
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    errno = 0;
                    char *answer = get();
                    Outcome &out = outcomes[static_cast<size_t>(t)];
                    out.error = errno;
                    if (answer != nullptr) {
                        out.answer = answer;
                        std::free(answer);
                    }
                });
            }
            for (std::thread &thread : threads) {
                thread.join();
            }

            for (int t = 0; t < kThreads; ++t) {
                const Outcome &out = outcomes[static_cast<size_t>(t)];
                EXPECT_EQ(out.answer, c.answer) << "thread " << t;
                EXPECT_EQ(out.error, c.error) << "thread " << t;
            }
            EXPECT_EQ(capture.text(), c.messages);
            EXPECT_EQ(race_reports.load(), 0) << "data races";
            // A second load would have replaced the kept document, leaking the first.
            if (__lsan_do_recoverable_leak_check != nullptr) {
                EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked";
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Records, FirstQueries, ::testing::ValuesIn(threads_cases()),
                         zelkio::test::row_name);

}  // namespace
