// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The command-line base of zelkio and zelkio-sim: when a refused option
// value is reported, against CLI11's own complaints and --help, how a
// mistake on the command line reads, what --help shows, and how what a
// command throws becomes an exit status.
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
    // Builds the small command line the first two tests share. The option targets and the
    // subcommand's callback refer to this object's own members, so after run() the parsed values
    // and ran_ can be read from it.
    Program() : line_("prog", "A test program.", UnknownSubcommand::kWordOnly, "prog(1)") {
        CLI::App *sub = line_.add_subcommand("sub", "The one subcommand.", [this] {
            ran_ = true;
            return kExitSuccess;
        });
        // Being required, WORD lets a row combine a parser complaint (operand missing) with a bad
        // --n value.
        sub->add_option("WORD", word_, "A word")->required();
        line_.add_read_option(
            *sub, "--n", n_,
            [](const std::string &text) {
                // The length is tested first, so an empty text never reaches text[0]. "3" passes
                // and yields 3, while "x" and "10" are refused.
                if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
                    throw UsageError("--n must be a digit: " + text);
                }
                return text[0] - '0';
            },
            "A digit");
        // This check belongs to CLI11 and fails as a parser complaint that run() turns into a
        // status. A bad --n instead leaves run() as a UsageError.
        sub->add_option("--colour", colour_, "A colour")->check(CLI::IsMember({"red"}));
    }
    int run(const std::vector<std::string> &arguments) { return line_.run(arguments); }
    bool ran() const { return ran_; }
    std::optional<int> n() const { return n_; }

  private:
    CommandLine line_;
    std::string word_;
    std::optional<int> n_;
    std::string colour_;
    // The status alone cannot tell whether the subcommand's body ran, since --help also ends in
    // kExitSuccess.
    bool ran_ = false;
};

// A refused --n is thrown only when the parser has nothing else to say. With {"sub", "w", "--n",
// "x"} the UsageError comes out of run(); drop the "w" and the missing operand wins, so run()
// returns kExitUsage and nothing is thrown. A --help after the bad value likewise wins, with
// kExitSuccess.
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
        // A fresh Program for each row, because ran_ and the parsed values would otherwise carry
        // over.
        Program program;
        // Both captures are ended below the try block, on the thrown path as well, because
        // GoogleTest allows just one capture of a stream at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            const int status = program.run(c.arguments);
            // Reaching this line means run() returned, so a row that names a refusal fails here.
            EXPECT_EQ(c.refusal, nullptr) << c.label << ": nothing thrown";
            EXPECT_EQ(status, c.status) << c.label;
        } catch (const UsageError &e) {
            // A row without a refusal is compared with "", so an unexpected UsageError fails and
            // shows its text.
            EXPECT_STREQ(e.what(), c.refusal != nullptr ? c.refusal : "") << c.label;
        }
        (void)testing::internal::GetCapturedStdout();
        (void)testing::internal::GetCapturedStderr();
        // The body should run just for rows that succeed without help. This looks at the last
        // argument alone, so a new row must put --help at the end, and it must have at least one
        // argument for back() to be valid.
        const bool runs =
            c.refusal == nullptr && c.status == kExitSuccess && c.arguments.back() != "--help";
        EXPECT_EQ(program.ran(), runs) << c.label;
    }
}

// Which of the two hints is expected depends on how far parsing got: "-x" alone points to the
// program's help, "sub w -x" to the subcommand's.
constexpr char kTryProg[] = "Try 'prog --help' for more information.\n";
constexpr char kTrySub[] = "Try 'prog sub --help' for more information.\n";

// Each row gives the message without the "prog: " prefix and the hint, which the loop adds. An
// unknown option is reported ahead of a missing operand, as the row {"sub", "--bogus"} shows. The
// refused --colour value has an empty try_line because no hint follows it.
TEST(CommandLine, MistakesReadAsGetoptsToolsSayThemAndPointToHelp) {
    const struct {
        const char *label;
        std::vector<std::string> arguments;
        std::string message;  // without the "Try" line
        const char *try_line;
    } cases[] = {
        {"unknown long option", {"sub", "w", "--bogus"}, "unrecognized option '--bogus'", kTrySub},
        {"unknown long option with a value",
         {"sub", "w", "--bogus=3"},
         "unrecognized option '--bogus=3'",
         kTrySub},
        {"unknown short option", {"sub", "w", "-x"}, "invalid option -- 'x'", kTrySub},
        {"unknown short option alone", {"-x"}, "invalid option -- 'x'", kTryProg},
        {"unknown long option alone", {"--bogus"}, "unrecognized option '--bogus'", kTryProg},
        {"unknown option before the operand's absence",
         {"sub", "--bogus"},
         "unrecognized option '--bogus'",
         kTrySub},
        {"no subcommand", {}, "missing subcommand", kTryProg},
        {"extra operand", {"sub", "w", "v"}, "extra operand 'v'", kTrySub},
        {"a negative number is an operand", {"sub", "w", "-5"}, "extra operand '-5'", kTrySub},
        {"missing operand", {"sub"}, "WORD is required", kTrySub},
        {"missing option value", {"sub", "w", "--n"}, "option '--n' requires an argument", kTrySub},
        {"not a subcommand", {"other"}, "other is not a subcommand", kTryProg},
        {"a value a check refuses",
         {"sub", "w", "--colour", "blue"},
         "--colour: blue not in {red}",
         ""},
    };
    for (const auto &c : cases) {
        Program program;
        testing::internal::CaptureStderr();
        EXPECT_EQ(program.run(c.arguments), kExitUsage) << c.label;
        // The whole of stderr is compared, so a second message or a stray line fails the row too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: " + c.message + "\n" + c.try_line)
            << c.label;
        EXPECT_FALSE(program.ran()) << c.label;
    }
}

// With kNameThem the message ends in the known subcommands in parentheses, where kWordOnly stops
// after "is not a subcommand".
TEST(CommandLine, AnUnknownSubcommandCanBeToldTheSubcommands) {
    CommandLine line("prog", "A test program.", UnknownSubcommand::kNameThem, "prog(1)");
    line.add_subcommand("one", "", [] { return kExitSuccess; });
    line.add_subcommand("two", "", [] { return kExitSuccess; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(line.run({"three"}), kExitUsage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("prog: three is not a subcommand (one, two)\n") + kTryProg);
}

TEST(CommandLine, HelpShowsValueNamesAndTheReference) {
    CommandLine line("prog", "A test program.", UnknownSubcommand::kWordOnly, "prog(1)");
    line.footer("N is a number.");
    CLI::App *sub = line.add_subcommand("sub", "The one subcommand.", [] { return kExitSuccess; });
    std::vector<std::string> files;
    std::string word;
    std::string text;
    // An unsigned target matters here: CLI11 would label such an option UINT by default, which the
    // search for type names below must not find.
    unsigned number = 0;
    bool flag = false;
    sub->add_option("FILE", files, "Files")->required();
    sub->add_option("WORD", word, "A word");
    sub->add_option("-n,--number", number, "A number")->option_text("N");
    // The text "[=S]" has to follow the name with no blank, as "--wait[=S]", while a plain value
    // name such as N is set off by one.
    sub->add_option("--wait", text, "Wait")->option_text("[=S]");
    // No option_text is given, so the value name must come from the option's own: --model-file
    // gives MODEL_FILE.
    sub->add_option("--model-file", text, "No value name given")->required();
    sub->add_option("--from-env", text, "From the environment")->envname("PROG_FROM");
    sub->add_flag("-f,--flag", flag, "A flag");
    testing::internal::CaptureStdout();
    // FILE and --model-file are required and absent, yet --help must still succeed.
    EXPECT_EQ(line.run({"sub", "--help"}), kExitSuccess);
    const std::string help = testing::internal::GetCapturedStdout();
    // Fragments are searched for instead of the full text, so column widths may change. A trailing
    // blank in a fragment shows that nothing else is attached to the name.
    for (const char *shown :
         {"Usage: prog sub [OPTIONS] FILE... [WORD]\n", "  FILE... ", "  WORD ", "  -n,--number N ",
          "  --wait[=S] ", "  --model-file MODEL_FILE REQUIRED\n",
          "  --from-env FROM_ENV (Env:PROG_FROM)\n", "  -f,--flag ",
          "\nN is a number.\nFull reference: prog(1).\n"}) {
        EXPECT_NE(help.find(shown), std::string::npos) << shown << " in\n" << help;
    }
    // This is a plain substring search over the whole help, so no description or footer above may
    // contain these words in this spelling.
    for (const char *type : {"TEXT", "UINT", "INT", "Excludes"}) {
        EXPECT_EQ(help.find(type), std::string::npos) << type << " in\n" << help;
    }
    EXPECT_EQ(help.find("FILE... REQUIRED"), std::string::npos) << "usage shows what is needed";
}

// The rows throw a UsageError, another std::exception and a plain int, to show that the type alone
// picks the status: kExitUsage for the first, kExitFailure for the others. The int carries no
// text, hence the fixed "unexpected failure".
TEST(CommandLine, WhatACommandThrowsIsReportedWithItsStatus) {
    const struct {
        const char *label;
        // Lambdas without captures convert to this plain function pointer, so a row's body cannot
        // use local variables.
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
                                           // Not reached while the row's body throws; it gives the
                                           // lambda its int result, and a body that failed to
                                           // throw would show up as a wrong status.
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
