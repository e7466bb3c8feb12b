// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/command_line.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "common/escaped_text.h"

namespace zelkio::common {

CommandLine::CommandLine(const char *program, const std::string &description,
                         UnknownSubcommand unknown)
    : program_(program), unknown_(unknown), app_(description, program) {
    app_.require_subcommand(1);
}

CLI::App *CommandLine::add_subcommand(const std::string &name, const std::string &description,
                                      std::function<int()> action) {
    CLI::App *command = app_.add_subcommand(name, description);
    command->callback([this, action = std::move(action)] { action_ = action; });
    return command;
}

int CommandLine::run(std::vector<std::string> arguments) {
    // CLI11 would only say that a subcommand is required.
    if (!arguments.empty() && !arguments.front().starts_with('-') &&
        !is_subcommand(arguments.front())) {
        return report(program_, not_a_subcommand(arguments.front()), kExitUsage);
    }
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    try {
        app_.parse(arguments);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            return app_.exit(e);  // --help, --version: standard output
        }
        return report(program_, std::string(e.what()) + " (see --help)", kExitUsage);
    }
    if (refused_) {
        throw *refused_;
    }
    return action_();
}

bool CommandLine::is_subcommand(const std::string &word) const {
    const auto subs = app_.get_subcommands({});
    return std::any_of(subs.begin(), subs.end(),
                       [&](const CLI::App *sub) { return sub->check_name(word); });
}

std::string CommandLine::not_a_subcommand(const std::string &word) const {
    std::string names;
    if (unknown_ == UnknownSubcommand::kNameThem) {
        for (const CLI::App *sub : app_.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        names += "; ";
    }
    return word + " is not a subcommand (" + names + "see --help)";
}

int report(const char *program, const std::string &message, int status) {
    // Escaped: a name the message quotes may hold bytes that drive a terminal.
    (void)std::fprintf(stderr, "%s: %s\n", program, escaped_text(message).c_str());
    return status;
}

int run_reporting_errors(const char *program, const std::function<int()> &body) {
    try {
        return body();
    } catch (const UsageError &e) {
        return report(program, e.what(), kExitUsage);
    } catch (const std::exception &e) {
        return report(program, e.what(), kExitFailure);
    } catch (...) {
        return report(program, "unexpected failure", kExitFailure);
    }
}

}  // namespace zelkio::common
