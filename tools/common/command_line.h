// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The command-line base of zelkio and zelkio-sim: the "program: message"
// they end with, how a usage error reads (as getopt's tools say it, with a
// line pointing to --help), how --help shows options, and options whose
// text becomes a typed value while CLI11 reads the command line.
#ifndef ZELKIO_COMMON_COMMAND_LINE_H
#define ZELKIO_COMMON_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "common/report.h"

namespace zelkio::common {

// What "WORD is not a subcommand" adds: nothing, or the subcommands' names.
enum class UnknownSubcommand { kWordOnly, kNameThem };

// A program made of subcommands, each run by an action returning the exit
// status. Its --help names `manual_page`, the installed reference
// ("zelkio(1)"). An option's help shows its value name, set with CLI11's
// option_text ("US"; one beginning with "[=" is attached: "--verify[=S]"),
// else its long name in capitals; a positional shows its name only.
class CommandLine {
  public:
    CommandLine(const char *program, const std::string &description, UnknownSubcommand unknown,
                const char *manual_page);

    CLI::App &app() noexcept { return app_; }

    // Lines of help before the reference; set before adding subcommands,
    // which take them over.
    void footer(const std::string &text);

    CLI::App *add_subcommand(const std::string &name, const std::string &description,
                             std::function<int()> action);

    // An option or positional of `command` whose text `read` turns into the
    // value of `target`, throwing UsageError for a text it refuses. The
    // first refusal is reported after the parse, so that CLI11's own
    // complaints (a missing operand, conflicting options) and --help come
    // first.
    template <typename Target, typename Read>
    CLI::Option *add_read_option(CLI::App &command, const std::string &name, Target &target,
                                 Read read, const std::string &description) {
        return command.add_option_function<std::string>(
            name,
            [this, &target, read](const std::string &text) {
                if (refused_) {
                    return;
                }
                try {
                    target = read(text);
                } catch (const UsageError &e) {
                    refused_ = e;
                }
            },
            description);
    }

    // Parses `arguments` (the program's name left out) and runs the
    // subcommand's action. Help and version end with status 0; a parse
    // error with "program: message", "Try 'program [SUBCOMMAND] --help' for
    // more information." and status 2, a value that a CLI11 check refuses
    // with the message alone; a value that add_read_option refuses is
    // thrown.
    int run(std::vector<std::string> arguments);

    // For a program without subcommands: parses `arguments` as run does
    // and returns nothing when the program goes on, or the status to end
    // with (help, version, a mistake reported). A value that
    // add_read_option refuses is thrown.
    std::optional<int> parse_alone(std::vector<std::string> arguments);

  private:
    std::optional<int> parse(std::vector<std::string> arguments);
    bool is_subcommand(const std::string &word) const;
    std::string not_a_subcommand(const std::string &word) const;
    std::optional<std::string> unknown_option() const;
    std::string mistake(const CLI::ParseError &error) const;
    int report_mistake(const std::string &message) const;

    const char *program_;
    UnknownSubcommand unknown_;
    std::string reference_;  // the footer's last line
    CLI::App app_;
    std::function<int()> action_;
    std::optional<UsageError> refused_;
};

// Runs `body` and returns its exit status; what it throws is reported: a
// UsageError with status 2, anything else with status 1.
int run_reporting_errors(const char *program, const std::function<int()> &body);

}  // namespace zelkio::common

#endif
