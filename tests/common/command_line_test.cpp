// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The command-line base of zelkio and zelkio-sim: when a refused option
// value is reported, against CLI11's own complaints and --help, and how
// what a command throws becomes an exit status.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_line.h"

namespace zelkio::common {
namespace {

// "prog sub WORD [--n N]", N read as a digit.
class Program {
  public:
    Program() : line_("prog", "A test program.", UnknownSubcommand::kSeeHelp) {
        CLI::App *sub = line_.add_subcommand("sub", "The one subcommand.", [this] {
            ran_ = true;
            return kExitSuccess;
        });
        sub->add_option("WORD", word_, "A word")->required();
        line_.add_read_option(
            *sub, "--n", n_,
            [](const std::string &text) {
                if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
                    throw UsageError("--n must be a digit: " + text);
                }
                return text[0] - '0';
            },
            "A digit");
    }
    int run(const std::vector<std::string> &arguments) { return line_.run(arguments); }
    bool ran() const { return ran_; }
    std::optional<int> n() const { return n_; }

  private:
    CommandLine line_;
    std::string word_;
    std::optional<int> n_;
    bool ran_ = false;
};

TEST(CommandLine, RefusedValuesComeAfterTheParsersComplaintsAndHelp) {
    const struct {
        const char *label;
        std::vector<std::string> arguments;
        int status;           // when nothing is thrown
        const char *refusal;  // the UsageError thrown, if any
    } cases[] = {
        {"good value", {"sub", "w", "--n", "3"}, kExitSuccess, nullptr},
        {"no value", {"sub", "w"}, kExitSuccess, nullptr},
        {"refused value", {"sub", "w", "--n", "x"}, 0, "--n must be a digit: x"},
        {"refused value, operand missing", {"sub", "--n", "x"}, kExitUsage, nullptr},
        {"refused value and --help", {"sub", "w", "--n", "x", "--help"}, kExitSuccess, nullptr},
        {"refused value, unexpected word", {"sub", "w", "v", "--n", "x"}, kExitUsage, nullptr},
        {"not a subcommand", {"other"}, kExitUsage, nullptr},
    };
    for (const auto &c : cases) {
        Program program;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            const int status = program.run(c.arguments);
            EXPECT_EQ(c.refusal, nullptr) << c.label << ": nothing thrown";
            EXPECT_EQ(status, c.status) << c.label;
        } catch (const UsageError &e) {
            EXPECT_STREQ(e.what(), c.refusal != nullptr ? c.refusal : "") << c.label;
        }
        (void)testing::internal::GetCapturedStdout();
        (void)testing::internal::GetCapturedStderr();
        const bool runs =
            c.refusal == nullptr && c.status == kExitSuccess && c.arguments.back() != "--help";
        EXPECT_EQ(program.ran(), runs) << c.label;
    }
}

TEST(CommandLine, ParseErrorsAndUnknownSubcommandsSayWhereToLook) {
    for (const UnknownSubcommand style :
         {UnknownSubcommand::kSeeHelp, UnknownSubcommand::kNameThem}) {
        CommandLine line("prog", "A test program.", style);
        line.add_subcommand("one", "", [] { return kExitSuccess; });
        line.add_subcommand("two", "", [] { return kExitSuccess; });
        testing::internal::CaptureStderr();
        EXPECT_EQ(line.run({"three"}), kExitUsage);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  style == UnknownSubcommand::kSeeHelp
                      ? "prog: three is not a subcommand (see --help)\n"
                      : "prog: three is not a subcommand (one, two; see --help)\n");
    }
    CommandLine line("prog", "A test program.", UnknownSubcommand::kSeeHelp);
    line.add_subcommand("one", "", [] { return kExitSuccess; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(line.run({"one", "--bogus"}), kExitUsage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: The following argument was not expected: --bogus (see --help)\n");
}

TEST(CommandLine, WhatACommandThrowsIsReportedWithItsStatus) {
    const struct {
        const char *label;
        void (*body)();
        int status;
        const char *message;
    } cases[] = {
        {"usage error", [] { throw UsageError("bad word"); }, kExitUsage, "prog: bad word\n"},
        {"failure", [] { throw std::runtime_error("cannot"); }, kExitFailure, "prog: cannot\n"},
        {"anything else", [] { throw 7; }, kExitFailure, "prog: unexpected failure\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_reporting_errors("prog",
                                       [&] {
                                           c.body();
                                           return kExitSuccess;
                                       }),
                  c.status)
            << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.label;
    }
    EXPECT_EQ(run_reporting_errors("prog", [] { return 3; }), 3) << "the body's own status";
}

}  // namespace
}  // namespace zelkio::common
