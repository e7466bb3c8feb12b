// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace zelkio::common {
namespace {

std::string in_capitals(std::string name) {
    for (char &ch : name) {
        // "dry-run" becomes "DRY_RUN". The cast to unsigned char is needed because toupper is
        // undefined for negative values other than EOF, which a plain char may hold.
        ch = ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return name;
}

// What --help shows after an option's name: its value name, not CLI11's
// type (TEXT, UINT).
class ValueNames : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option *option) const override {
        if (option->get_positional()) {
            // CLI11 marks an option that takes any number of values with this maximum; only such a
            // positional gets the dots.
            return option->get_expected_max() == CLI::detail::expected_max_vector_size ? "..." : "";
        }
        std::string text;
        if (option->get_expected_max() != 0) {  // not a flag
            std::string value = option->get_option_text();
            if (value.empty()) {
                const auto &names = option->get_lnames();
                // Positionals returned above, so an option here has a long or a short name and
                // front() finds one.
                value = in_capitals(names.empty() ? option->get_snames().front() : names.front());
            }
            text += (value.starts_with("[=") ? "" : " ") + value;
        }
        if (option->get_required()) {
            text += " " + get_label("REQUIRED");
        }
        if (!option->get_envname().empty()) {
            text += " (" + get_label("Env") + ":" + option->get_envname() + ")";
        }
        return text;
    }
};

// "-5" is a negative number, not an option.
bool looks_like_option(const std::string &word) {
    // The length check also guards word[1]. A lone "-" and "--" are no options, and only the
    // character after the dash decides, so "-5us" passes as a value.
    return word.size() > 1 && word[0] == '-' && word != "--" &&
           std::isdigit(static_cast<unsigned char>(word[1])) == 0;
}

}  // namespace

// `program` is kept as a pointer, so its text must outlive this object.
CommandLine::CommandLine(const char *program, const std::string &description,
                         UnknownSubcommand unknown, const char *manual_page)
    : program_(program),
      unknown_(unknown),
      reference_(std::string("Full reference: ") + manual_page + "."),
      app_(description, program) {
    // Exactly one subcommand, so a successful parse leaves one action to run.
    app_.require_subcommand(1);
    // CLI11 hands the formatter and footer down when a subcommand is created, so both are set
    // before one can be added.
    app_.formatter(std::make_shared<ValueNames>());
    app_.footer(reference_);
}

// Replaces the whole footer, so the reference is appended again to stay the last line; a second
// call drops the first call's text.
void CommandLine::footer(const std::string &text) {
    app_.footer(text + "\n" + reference_);
}

CLI::App *CommandLine::add_subcommand(const std::string &name, const std::string &description,
                                      std::function<int()> action) {
    CLI::App *command = app_.add_subcommand(name, description);
    // The callback runs inside CLI11's parse, so it only stores the action; run calls it once
    // parse has also checked for refused values. The lambda holds `this`, so the object must stay
    // where it is.
    command->callback([this, action = std::move(action)] { action_ = action; });
    return command;
}

int CommandLine::run(std::vector<std::string> arguments) {
    // CLI11 would only say that a subcommand is required.
    if (!arguments.empty() && !arguments.front().starts_with('-') &&
        !is_subcommand(arguments.front())) {
        return report_mistake(not_a_subcommand(arguments.front()));
    }
    if (const std::optional<int> status = parse(std::move(arguments))) {
        return *status;
    }
    // parse returned nothing, so the chosen subcommand's callback has set action_.
    return action_();
}

std::optional<int> CommandLine::parse_alone(std::vector<std::string> arguments) {
    // Lifts the constructor's demand for one subcommand, which would fail every command line of a
    // program that has none.
    app_.require_subcommand(0);
    return parse(std::move(arguments));
}

std::optional<int> CommandLine::parse(std::vector<std::string> arguments) {
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    try {
        app_.parse(arguments);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for help and version too, with exit code 0, so they must be sorted out
        // before any error is worded.
        if (e.get_exit_code() == 0) {
            return app_.exit(e);  // --help, --version: standard output
        }
        // An unknown option is the mistake to name first, whatever CLI11
        // found missing or refused because of it.
        if (const std::optional<std::string> option = unknown_option()) {
            return report_mistake(*option);
        }
        // A refused value says all there is to say, as the values that
        // add_read_option reads do.
        if (dynamic_cast<const CLI::ValidationError *>(&e) != nullptr ||
            dynamic_cast<const CLI::ConversionError *>(&e) != nullptr) {
            return report(program_, e.what(), kExitUsage);
        }
        return report_mistake(mistake(e));
    }
    // Reached only when CLI11 had no complaint. refused_ is never cleared, so one object reads one
    // command line.
    if (refused_) {
        throw *refused_;
    }
    return std::nullopt;
}

bool CommandLine::is_subcommand(const std::string &word) const {
    // The empty filter yields all defined subcommands; without an argument, get_subcommands gives
    // only those parsed, as report_mistake uses it.
    const auto subs = app_.get_subcommands({});
    return std::any_of(subs.begin(), subs.end(),
                       [&](const CLI::App *sub) { return sub->check_name(word); });
}

std::string CommandLine::not_a_subcommand(const std::string &word) const {
    std::string names;
    if (unknown_ == UnknownSubcommand::kNameThem) {
        for (const CLI::App *sub : app_.get_subcommands({})) {
            // The first name opens the parenthesis, so "foo" with subcommands list and show gives
            // "foo is not a subcommand (list, show)". At least one subcommand must exist.
            names += (names.empty() ? " (" : ", ") + sub->get_name();
        }
        names += ")";
    }
    return word + " is not a subcommand" + names;
}

// As getopt words it.
std::optional<std::string> CommandLine::unknown_option() const {
    // `true` includes the words left over in subcommands, not just the program's own.
    for (const std::string &word : app_.remaining(true)) {
        if (looks_like_option(word)) {
            // "--foo" is quoted whole; of "-xyz" only the first letter is named: invalid option --
            // 'x'.
            return word.starts_with("--") ? "unrecognized option '" + word + "'"
                                          : "invalid option -- '" + word.substr(1, 1) + "'";
        }
    }
    return std::nullopt;
}

// As getopt's tools word it where they have the case.
std::string CommandLine::mistake(const CLI::ParseError &error) const {
    const std::vector<std::string> left = app_.remaining(true);
    // parse has asked unknown_option first, so the words left over here are operands.
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && !left.empty()) {
        return "extra operand '" + left.front() + "'";
    }
    // CLI11's "--period: 1 required TEXT missing"; an option here takes
    // one value.
    std::string text = error.what();
    // The text before the colon is the option's name: "--period: 1 required TEXT missing" becomes
    // "option '--period' requires an argument". The leading dash keeps positionals out.
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr && text.starts_with('-') &&
        text.ends_with(" missing")) {
        return "option '" + text.substr(0, text.find(':')) + "' requires an argument";
    }
    // Once a subcommand is chosen, this error is about something missing within it and keeps
    // CLI11's text.
    if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr &&
        app_.get_subcommands().empty()) {
        return "missing subcommand";
    }
    return text;
}

int CommandLine::report_mistake(const std::string &message) const {
    const std::vector<CLI::App *> &given = app_.get_subcommands();
    // The hint names the subcommand once one was parsed, "Try 'zelkio list --help'", while the
    // message itself starts with the program alone.
    const std::string command =
        std::string(program_) + (given.empty() ? "" : " " + given.front()->get_name());
    report(program_, message, kExitUsage);
    (void)std::fprintf(stderr, "Try '%s --help' for more information.\n", command.c_str());
    return kExitUsage;
}

// Handlers are tried in order, so UsageError must stand ahead of the general ones, which would end
// it with status 1. A value refusal thrown by CommandLine::run is reported here if run is called
// inside `body`.
int run_reporting_errors(const char *program, const std::function<int()> &body) {
    try {
        return body();
    } catch (const UsageError &e) {
        return report(program, e.what(), kExitUsage);
    } catch (const std::exception &e) {
        return report(program, e.what(), kExitFailure);
    } catch (...) {
        // What is thrown need not be a std::exception, and then there is no what() to show.
        return report(program, "unexpected failure", kExitFailure);
    }
}

}  // namespace zelkio::common
