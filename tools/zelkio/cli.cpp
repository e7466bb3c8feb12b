// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "zelkio.h"

#ifndef ZELKIO_VERSION
#define ZELKIO_VERSION "0"
#endif

namespace zelkio::tool {
namespace {

constexpr char kVerifyOption[] = "--verify";
constexpr char kDefaultVerifyTimeout[] = "1";

constexpr char kFooter[] =
    "MOD is a module index (decimal, 0x hexadecimal, leading-0 octal) or name; BIT is 0 to 31.\n"
    "Exit status: 0 success, 1 run-time failure, 2 usage error, 3 loop-back test failed.\n"
    "Full reference: docs/zelkio.md.";

// The options given to one subcommand, read after the parse.
struct Given {
    bool json = false;
    bool quiet = false;
    std::vector<std::string> words;  // operands, settings or checks
    std::string action;
    std::string name;
    std::string value;
    std::string period = "1000";
    std::string count;
    std::string duration;
    std::string max_output;
    std::string max_input;
    std::string histogram;
    std::string verify;
};

std::optional<std::string> if_given(const CLI::App *command, const char *option,
                                    const std::string &value) {
    return command->count(option) > 0 ? std::optional<std::string>(value) : std::nullopt;
}

// --verify takes its timeout only attached (--verify=0.5), as an optional
// value does on GNU command lines, so that `set --verify DO1:0=1` keeps its
// operand: a bare --verify becomes --verify=1 before the parse.
std::vector<std::string> with_attached_verify(int argc, char **argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::string &argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == kVerifyOption) {
            argument = std::string(kVerifyOption) + "=" + kDefaultVerifyTimeout;
        }
    }
    return arguments;
}

class CommandLine {
  public:
    CommandLine() : app_("Inspect and drive the ZelkIo controller's I/O modules.", kProgram) {
        app_.set_version_flag("--version", std::string(kProgram) + " " + ZELKIO_VERSION + " (" +
                                               zelkio_lib_version() + ")");
        app_.require_subcommand(1);
        app_.footer(kFooter);
        add_inspection();
        add_driving();
        add_driver_channel();
        add_loopback();
    }

    int run(int argc, char **argv) {
        // CLI11 would only say that a subcommand is required.
        if (argc > 1 && argv[1][0] != '-' && !is_subcommand(argv[1])) {
            (void)std::fprintf(stderr, "%s: %s is not a subcommand (see --help)\n", kProgram,
                               argv[1]);
            return kExitUsage;
        }
        std::vector<std::string> arguments = with_attached_verify(argc, argv);
        std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them reversed
        try {
            app_.parse(arguments);
        } catch (const CLI::ParseError &e) {
            if (e.get_exit_code() == 0) {
                return app_.exit(e);  // --help, --version: standard output
            }
            (void)std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, e.what());
            return kExitUsage;
        }
        return action_();
    }

  private:
    bool is_subcommand(const std::string &word) const {
        const auto subs = app_.get_subcommands({});
        return std::any_of(subs.begin(), subs.end(),
                           [&](const CLI::App *sub) { return sub->check_name(word); });
    }

    CLI::App *subcommand(const char *name, const char *description, std::function<int()> action) {
        CLI::App *command = app_.add_subcommand(name, description);
        command->callback([this, action = std::move(action)] { action_ = action; });
        return command;
    }

    void add_inspection() {
        CLI::App *info = subcommand("info",
                                    "Library version, initialisation, driver parameters, "
                                    "module count and factory answers.",
                                    [this] { return info_command(given_.json); });
        info->add_flag("--json", given_.json, "One JSON object");

        CLI::App *list = subcommand("list",
                                    "One row per module: index, name, type, value, "
                                    "readback.",
                                    [this] { return list_command(given_.json); });
        list->add_flag("--json", given_.json, "A JSON array of modules");

        CLI::App *get = subcommand("get",
                                   "Print each line's level (MOD:BIT) or module's word "
                                   "(MOD), one per line.",
                                   [this] { return get_command(given_.words); });
        get->add_option("OPERAND", given_.words, "MOD:BIT or MOD")->required();
    }

    void add_driving() {
        CLI::App *set =
            subcommand("set", "Set output lines, all lines of a module in one store.", [this] {
                return set_command(given_.words, if_given(set_, kVerifyOption, given_.verify));
            });
        set_ = set;
        set->add_option("SETTING", given_.words, "MOD:BIT=0 or MOD:BIT=1")->required();
        set->add_option(kVerifyOption, given_.verify,
                        "Wait until the readback shows every line; fail after TIMEOUT seconds "
                        "(--verify=TIMEOUT, default 1)");

        CLI::App *watch = subcommand(
            "watch",
            "Print a line per change of the watched lines and "
            "words until interrupted.",
            [this] {
                return watch_command({given_.words, given_.period,
                                      if_given(watch_, "--count", given_.count), given_.json});
            });
        watch_ = watch;
        watch->add_option("OPERAND", given_.words, "MOD:BIT or MOD")->required();
        watch->add_option("--period", given_.period, "Poll period in microseconds (default 1000)");
        watch->add_option("--count", given_.count, "End after N changes");
        watch->add_flag("--json", given_.json, "One JSON object per change");
    }

    void add_driver_channel() {
        CLI::App *io = subcommand("io", "Start or stop the driver's I/O cycle.",
                                  [this] { return io_command(given_.action); });
        io->add_option("ACTION", given_.action, "start or stop")
            ->required()
            ->check(CLI::IsMember({"start", "stop"}));

        CLI::App *var = subcommand("var", "Print a driver variable, or write it.", [this] {
            return var_command(given_.name, if_given(var_, "VALUE", given_.value));
        });
        var_ = var;
        var->add_option("NAME", given_.name, "Variable name")->required();
        var->add_option("VALUE", given_.value,
                        "New value (decimal, 0x hexadecimal, leading-0 "
                        "octal)");

        CLI::App *mux = subcommand("mux", "Print a pad's multiplexer setting, or set it.", [this] {
            return mux_command(given_.name, if_given(mux_, "SETTING", given_.value));
        });
        mux_ = mux;
        mux->add_option("PAD", given_.name, "Pad name")->required();
        mux->add_option("SETTING", given_.value, "New setting");

        subcommand("stats", "Copy the driver's statistics lines.", [] { return stats_command(); });
    }

    void add_loopback() {
        CLI::App *loopback = subcommand(
            "loopback",
            "Run the tester's checks (OUT:BIT=IN:BIT) to an end; summarise, pass or fail.",
            [this] { return loopback_command(loopback_options()); });
        loopback_ = loopback;
        loopback->add_option("CHECK", given_.words, "OUTPUT:BIT=INPUT:BIT, as for quorb")
            ->required();
        CLI::Option *duration =
            loopback->add_option("--duration", given_.duration, "Run for S seconds (default 10)");
        loopback->add_option("--count", given_.count, "Run until every check has N results")
            ->excludes(duration);
        loopback->add_option("--max-output", given_.max_output,
                             "Fail a check whose output latency exceeds US microseconds");
        loopback->add_option("--max-input", given_.max_input,
                             "Fail a check whose input latency exceeds US microseconds");
        loopback->add_flag("--json", given_.json, "The summary as one JSON object");
        loopback->add_option("--histogram", given_.histogram,
                             "Write the latency histograms to FILE.svg");
        loopback->add_flag("--quiet", given_.quiet, "No live progress line");
    }

    LoopbackOptions loopback_options() const {
        return {given_.words,
                if_given(loopback_, "--duration", given_.duration),
                if_given(loopback_, "--count", given_.count),
                if_given(loopback_, "--max-output", given_.max_output),
                if_given(loopback_, "--max-input", given_.max_input),
                given_.json,
                if_given(loopback_, "--histogram", given_.histogram),
                given_.quiet};
    }

    CLI::App app_;
    Given given_;
    std::function<int()> action_;
    CLI::App *set_ = nullptr;
    CLI::App *watch_ = nullptr;
    CLI::App *var_ = nullptr;
    CLI::App *mux_ = nullptr;
    CLI::App *loopback_ = nullptr;
};

}  // namespace

int run_command_line(int argc, char **argv) {
    try {
        CommandLine command_line;
        return command_line.run(argc, argv);
    } catch (const UsageError &e) {
        (void)std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return kExitUsage;
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return kExitFailure;
    }
}

}  // namespace zelkio::tool
