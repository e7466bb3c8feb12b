// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli.h"

#include <string>
#include <vector>

#include "commands.h"
#include "common/command_line.h"
#include "common/duration.h"
#include "failure.h"
#include "operand.h"
#include "zelkio.h"

#ifndef ZELKIO_VERSION
// Stands in when the build defines no ZELKIO_VERSION of its own; --version then shows 0 after the
// program name. A definition from the build has to be a string literal too, because the
// constructor appends it to a std::string.
#define ZELKIO_VERSION "0"
#endif

namespace zelkio::tool {
namespace {

constexpr char kVerifyOption[] = "--verify";
// Kept as text, not as a number, because it is spliced into the argument list and then read by the
// same conversion as a typed duration. A plain number counts as seconds, so this is the 1 s that
// the help of --verify promises.
constexpr char kDefaultVerifyTimeout[] = "1";

constexpr char kManualPage[] = "zelkio(1)";
constexpr char kFooter[] =
    "MOD is a module index (decimal, 0x hexadecimal, leading-0 octal) or name; BIT is 0 to 31.\n"
    "DURATION is seconds (2.5) or a number with a unit: us, ms, s, m or h (500ms, 1m).\n"
    "Exit status: 0 success, 1 run-time failure, 2 usage error, 3 loop-back test failed.";

// --verify takes its timeout only attached (--verify=0.5), as an optional
// value does on GNU command lines, so that `set --verify DO1:0=1` keeps its
// operand: a bare --verify becomes --verify=1 before the parse.
std::vector<std::string> with_attached_verify(int argc, char **argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::string &argument : arguments) {
        // Words after "--" are operands, so a --verify standing there must reach the parser
        // unchanged.
        if (argument == "--") {
            break;
        }
        // Only the bare word matches; --verify=0.5 passes through as typed. The subcommand is not
        // known yet at this point, so the rewrite applies wherever the word stands before "--".
        if (argument == kVerifyOption) {
            argument = std::string(kVerifyOption) + "=" + kDefaultVerifyTimeout;
        }
    }
    return arguments;
}

// Reads an option's number with `parse`, which names the option when it
// refuses the text.
template <typename Number>
auto read_as(Number (*parse)(const std::string &, const std::string &), const char *option) {
    // The lambda keeps the pointer, not a copy of the name, so `option` must outlive the parser.
    // String literals and kVerifyOption do.
    return [parse, option](const std::string &text) { return parse(text, option); };
}

// --socket PATH and --direct, on the subcommands that can go through zelkiod.
void add_route_options(CLI::App &command, DaemonRoute &route) {
    // The parse stores straight into `route`, which therefore has to live as long as the command.
    // The default path is only mentioned in the help; without --socket, route.socket keeps its
    // initial value.
    CLI::Option *socket =
        command
            .add_option("--socket", route.socket,
                        std::string("Go through the zelkiod listening at PATH (default ") +
                            kDefaultDaemonSocket + ", when it exists)")
            ->option_text("PATH");
    // The exclusion works in both directions: giving --socket and --direct together is refused
    // during the parse, in either order.
    command.add_flag("--direct", route.direct, "Go through the mapping, not through zelkiod")
        ->excludes(socket);
}

// -j/--json, on every subcommand that prints something.
void add_json_flag(CLI::App &command, bool &json, const std::string &description) {
    command.add_flag("-j,--json", json, description);
}

// Declares the whole command line and holds what the parse reads from it. The constructor
// registers each subcommand with its options bound to the fields below and a handler that captures
// `this`; run() then parses the arguments, and the handler passes the filled fields to the
// matching function of commands.h. Since options and handlers refer to this very object, it must
// stay where it was built. Fields are shared between subcommands, which works because one
// subcommand runs per invocation.
class CommandLine {
  public:
    // Registration is done in the body, when the fields declared after line_ are constructed too
    // and can be bound by reference.
    CommandLine()
        : line_(kProgram, "Inspect and drive the ZelkIo controller's I/O modules.",
                common::UnknownSubcommand::kWordOnly, kManualPage) {
        // The text is put together on every run, with or without -V, so zelkio_lib_version() is
        // called before the arguments are looked at.
        line_.app().set_version_flag("-V,--version", std::string(kProgram) + " " + ZELKIO_VERSION +
                                                         " (" + zelkio_lib_version() + ")");
        line_.footer(kFooter);
        add_inspection();
        add_driving();
        add_driver_channel();
        add_loopback();
    }

    int run(int argc, char **argv) { return line_.run(with_attached_verify(argc, argv)); }

  private:
    void add_inspection() {
        CLI::App *info = line_.add_subcommand("info",
                                              "Library version, initialisation, driver "
                                              "parameters, module count and factory answers.",
                                              [this] { return info_command(json_); });
        add_json_flag(*info, json_, "One JSON object");

        CLI::App *list = line_.add_subcommand("list",
                                              "One row per module: index, name, type, value, "
                                              "readback.",
                                              [this] { return list_command(json_); });
        add_json_flag(*list, json_, "A JSON array of modules");

        CLI::App *get =
            line_.add_subcommand("get",
                                 "Print each line's level (MOD:BIT) or module's word "
                                 "(MOD), one per line.",
                                 [this] { return get_command(operands_, json_, route_); });
        // required() makes the parse refuse an empty list, so get_command receives at least one
        // operand.
        get->add_option("OPERAND", operands_, "MOD:BIT or MOD")->required();
        add_json_flag(*get, json_, "A JSON array, one object per operand");
        add_route_options(*get, route_);
    }

    void add_driving() {
        CLI::App *set =
            line_.add_subcommand("set", "Set output lines, all lines of a module in one store.",
                                 [this] { return set_command(operands_, verify_us_, route_); });
        set->add_option("SETTING", operands_, "MOD:BIT=0 or MOD:BIT=1")->required();
        // verify_us_ stays empty unless the option is given, which is how set_command tells "do
        // not wait" from a wait of some length. The brackets in the option text only shape the
        // help; with_attached_verify is what makes the value optional.
        line_
            .add_read_option(*set, kVerifyOption, verify_us_,
                             read_as(&common::duration_option_us, kVerifyOption),
                             "Wait until the readback shows every line; fail after DURATION "
                             "(attached with =; default 1 s)")
            ->option_text("[=DURATION]");
        add_route_options(*set, route_);

        CLI::App *watch = line_.add_subcommand("watch",
                                               "Print a line per change of the watched lines and "
                                               "words until interrupted.",
                                               [this] { return watch_command(watch_); });
        watch->add_option("OPERAND", watch_.operands, "MOD:BIT or MOD")->required();
        // The default lives in WatchOptions::period_us; the 1000 in the help repeats it, so the
        // two have to change together.
        line_
            .add_read_option(*watch, "-p,--period", watch_.period_us,
                             read_as(&parse_positive, "--period"),
                             "Poll period in microseconds (default 1000)")
            ->option_text("US");
        line_
            .add_read_option(*watch, "-n,--count", watch_.count,
                             read_as(&parse_positive, "--count"), "End after N changes")
            ->option_text("N");
        add_json_flag(*watch, watch_.json, "One JSON object per change");
        // The two flags do not exclude each other: with both given, both fields are set.
        watch->add_flag("--rising", watch_.edges.rising,
                        "Only lines going high (with --falling: both edges)");
        watch->add_flag("--falling", watch_.edges.falling, "Only lines going low");
        add_route_options(*watch, watch_.route);
    }

    void add_driver_channel() {
        CLI::App *io = line_.add_subcommand("io", "Start or stop the driver's I/O cycle.",
                                            [this] { return io_command(io_action_); });
        // The check is an exact, case-sensitive match, so io_command sees "start" or "stop" and no
        // other word.
        io->add_option("ACTION", io_action_, "start or stop")
            ->required()
            ->check(CLI::IsMember({"start", "stop"}));

        CLI::App *var =
            line_.add_subcommand("var", "Print a driver variable, or write it.",
                                 [this] { return var_command(name_, variable_value_, json_); });
        // Positionals are filled in the order they are added, so NAME has to be registered before
        // VALUE.
        line_.add_read_option(*var, "NAME", name_, &parse_variable_name, "Variable name")
            ->required();
        // Whether a value was given decides between printing and writing. `var NAME 0` is a write
        // of 0, not a print, because the optional then holds a value.
        line_.add_read_option(*var, "VALUE", variable_value_, &parse_value,
                              "New value, 0 to 4294967295 (decimal, 0x hexadecimal, leading-0 "
                              "octal)");
        add_json_flag(*var, json_, "One JSON object: name and value (nothing for a write)");

        CLI::App *mux =
            line_.add_subcommand("mux", "Print a pad's multiplexer setting, or set it.",
                                 [this] { return mux_command(name_, pad_setting_, json_); });
        // Stores into the same field as the NAME of var, but through the pad's own parser.
        line_.add_read_option(*mux, "PAD", name_, &parse_pad_name, "Pad name")->required();
        line_.add_read_option(*mux, "SETTING", pad_setting_, &parse_pad_mode, "New setting");
        add_json_flag(*mux, json_, "One JSON object: pad and setting (nothing for a write)");

        CLI::App *stats = line_.add_subcommand("stats", "Copy the driver's statistics lines.",
                                               [this] { return stats_command(json_); });
        add_json_flag(*stats, json_, "A JSON array, one object per line");
    }

    void add_loopback() {
        CLI::App *loopback = line_.add_subcommand(
            "loopback",
            "Run the tester's checks (OUT:BIT=IN:BIT) to an end; summarise, pass or fail.",
            [this] { return loopback_command(loopback_); });
        loopback->add_option("CHECK", loopback_.checks, "OUTPUT:BIT=INPUT:BIT, as for quorb")
            ->required();
        // The option is kept so that --count can exclude it below. The 10 s default is not stored
        // here: without -d the field stays empty and loopback_command has to supply it.
        CLI::Option *duration =
            line_
                .add_read_option(*loopback, "-d,--duration", loopback_.duration_us,
                                 read_as(&common::duration_option_us, "--duration"),
                                 "Run for DURATION (default 10 s)")
                ->option_text("DURATION");
        // Because of the exclusion, loopback_command never gets both a duration and a count; it
        // may well get neither.
        line_
            .add_read_option(*loopback, "-n,--count", loopback_.count,
                             read_as(&parse_positive, "--count"),
                             "Run until every check has N results (instead of --duration)")
            ->option_text("N")
            ->excludes(duration);
        // The two limits are independent of each other: either, both or neither may be given.
        line_
            .add_read_option(*loopback, "--max-output", loopback_.limits.max_output_us,
                             read_as(&parse_microseconds, "--max-output"),
                             "Fail a check whose output latency exceeds US microseconds")
            ->option_text("US");
        line_
            .add_read_option(*loopback, "--max-input", loopback_.limits.max_input_us,
                             read_as(&parse_microseconds, "--max-input"),
                             "Fail a check whose input latency exceeds US microseconds")
            ->option_text("US");
        add_json_flag(*loopback, loopback_.json, "The summary as one JSON object");
        // Taken as plain text: the .svg ending is shown in the help but not checked here.
        loopback
            ->add_option("--histogram", loopback_.histogram,
                         "Write the latency histograms to FILE.svg")
            ->option_text("FILE.svg");
        loopback->add_flag("-q,--quiet", loopback_.quiet, "No live progress line");
    }

    common::CommandLine line_;
    // What the subcommands read; only the one given runs.
    bool json_ = false;                  // info, list, get, var, mux, stats
    std::vector<std::string> operands_;  // get, set
    std::optional<int64_t> verify_us_;
    DaemonRoute route_;  // get, set
    WatchOptions watch_;
    std::string io_action_;
    std::string name_;  // var, mux
    // Empty means print the variable; any held number, 0 included, means write it.
    std::optional<uint32_t> variable_value_;
    std::optional<std::string> pad_setting_;
    LoopbackOptions loopback_;
};

}  // namespace

// Builds the command line, runs it and returns the exit status. Construction takes place inside
// the callback, so an exception thrown while options are registered goes through
// run_reporting_errors just like one from the parse or from a subcommand.
int run_command_line(int argc, char **argv) {
    return common::run_reporting_errors(kProgram, [&] {
        CommandLine command_line;
        return command_line.run(argc, argv);
    });
}

}  // namespace zelkio::tool
