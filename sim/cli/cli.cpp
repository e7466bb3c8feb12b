// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/cli.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "common/command_line.h"

#ifndef ZELKIO_VERSION
// Used only when the build defines no ZELKIO_VERSION; -V then prints "zelkio-sim 0".
#define ZELKIO_VERSION "0"
#endif

namespace zelkio::sim {
namespace {

constexpr char kModelHelp[] = "Model file (default: the bundled default model)";
constexpr char kHttpHelp[] =
    "Serve the panel and the HTTP API on [ADDR:]PORT (ADDR 127.0.0.1 unless given; PORT 0: any)";
constexpr char kRootHelp[] = "Root directory of the running controller (zelkio-sim serve's)";

// Converter for the --http options of run and serve. Text that does not parse ends in a UsageError
// quoting it, so no caller sees a half-read address.
http::TcpAddress tcp_address(const std::string &text) {
    if (const auto address = http::parse_tcp_address(text)) {
        return *address;
    }
    throw common::UsageError("--http: " + text +
                             " is not [ADDR:]PORT (PORT 0..65535, an IPv6 ADDR in brackets)");
}

// The program's own command line: everything after the first "--" of
// `run`, taken word for word (the option parser would read "[1, 2]" as a
// list). `argc` then ends before the "--".
std::vector<std::string> program_after_separator(int &argc, char **argv) {
    // The subcommand must be the very first argument. With anything in front of "run", nothing is
    // split off and the parser sees the "--" itself.
    if (argc < 2 || std::strcmp(argv[1], "run") != 0) {
        return {};
    }
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            // The words are copied before argc changes, since argv + argc marks their end. For
            // "zelkio-sim run --model m -- prog -- x", argc is 8 and i stops at 4: the words are
            // prog, -- and x, and argc becomes 4. A later "--" thus belongs to the program.
            std::vector<std::string> words(argv + i + 1, argv + argc);
            argc = i;
            return words;
        }
    }
    return {};
}

// Binds each subcommand's options to a member struct and runs the matching command function on it.
// The callbacks capture `this` and the options refer to the members, so the object must stay in
// place from construction until run returns.
class CommandLine {
  public:
    CommandLine()
        : line_(kProgram,
                "Simulated ZelkIo controller: runs programs that use libZelkIo without hardware.",
                common::UnknownSubcommand::kNameThem, "zelkio-sim(1)") {
        line_.app().set_version_flag("-V,--version", std::string(kProgram) + " " + ZELKIO_VERSION);
        add_run();
        add_serve();
        add_input();
        add_fault();
        add_factory_image();
    }

    int run(int argc, char **argv) {
        // This has to come first: it shortens the local argc, and the next line hands the parser
        // only what is left, without the program name.
        program_ = program_after_separator(argc, argv);
        return line_.run(std::vector<std::string>(argv + 1, argv + argc));
    }

  private:
    void add_run() {
        CLI::App *run = line_.add_subcommand(
            "run",
            "Run PROGRAM under a controller in a fresh temporary root; exit with its status.",
            [this] {
                // Joined here, after the parse has filled run_.command, so words given before the
                // "--" come first: "run a -- b" runs a with the argument b.
                run_.command.insert(run_.command.end(), program_.begin(), program_.end());
                // The positional cannot be marked required instead, because the parser never sees
                // a PROGRAM given after "--" and would reject a valid command line.
                if (run_.command.empty()) {
                    throw common::UsageError("run: PROGRAM is required (see --help)");
                }
                return run_command(run_);
            });
        run->add_option("--model", run_.model, kModelHelp)->check(CLI::ExistingFile);
        run->add_option("--emulator", run_.emulation.emulator,
                        "Emulator for 32-bit ARM programs (default: qemu-arm -L / from PATH)")
            ->envname("ZELKIO_SIM_EMULATOR");
        run->add_option("--arm-preload", run_.emulation.arm_preload,
                        "ARM build of the preload for programs under the emulator (default: "
                        "installed beside zelkio-sim, else the armhf build tree's)")
            ->envname("ZELKIO_SIM_ARM_PRELOAD")
            ->check(CLI::ExistingFile);
        line_.add_read_option(*run, "--http", run_.http, tcp_address, kHttpHelp)
            ->type_name("[ADDR:]PORT");
        run->add_option("command", run_.command, "PROGRAM [ARGS...] (after --)");
        // After the first positional, the parser takes the rest as positionals too, so "run prog
        // --model x" passes --model x to prog.
        run->positionals_at_end();
    }

    void add_serve() {
        CLI::App *serve = line_.add_subcommand(
            "serve",
            "Keep a controller up in DIR until signalled; print the environment to join it.",
            [this] { return serve_command(serve_); });
        serve->add_option("--model", serve_.model, kModelHelp)->check(CLI::ExistingFile);
        serve
            ->add_option("--root", serve_.root,
                         "Root directory (created when missing, must be empty)")
            ->required();
        line_.add_read_option(*serve, "--http", serve_.http, tcp_address, kHttpHelp)
            ->type_name("[ADDR:]PORT");
    }

    void add_input() {
        CLI::App *input = line_.add_subcommand(
            "input", "Set input lines that no wire drives, on a running controller.",
            [this] { return input_command(remote_); });
        // input and fault fill the same remote_, which works because one command line runs only
        // one of them.
        add_root_option(*input);
        input->add_option("lines", remote_.words, "MOD:BIT=0 or MOD:BIT=1, one or more")
            ->required();
    }

    void add_fault() {
        CLI::App *fault =
            line_.add_subcommand("fault", "Arm or clear a fault on a running controller.",
                                 [this] { return fault_command(remote_); });
        add_root_option(*fault);
        fault->add_option("fault", remote_.words, "FAULT [OPERANDS...], one of:\n" + fault_usage())
            ->required();
        fault->positionals_at_end();
    }

    void add_root_option(CLI::App &command) {
        // The option is not required: without it the environment variable is read, and with
        // neither, remote_.root stays empty.
        command.add_option("--root", remote_.root, kRootHelp)->envname("ZELKIO_SIM_ROOT");
    }

    void add_factory_image() {
        CLI::App *factory = line_.add_subcommand(
            "factory-image", "Write a factory partition image: the XML, its CRC-32, erased flash.",
            [this] { return factory_image_command(factory_); });
        factory->add_option("info", factory_.info, "Factory XML document (INFO.xml)")->required();
        factory
            ->add_option("--size", factory_.size,
                         "Partition size in bytes: 65536, 0x10000, 64k, 1M (at most 64M)")
            ->required()
            ->type_name("TEXT")
            ->transform([](const std::string &text) {
                // A transform returns the replacement text, not an error message. It runs before
                // the conversion to size_t, so "64k" reaches factory_.size as "65536".
                const auto size = partition_size(text);
                if (!size) {
                    throw CLI::ValidationError(text +
                                               " is not a partition size (65536, "
                                               "0x10000, 64k, 1M; at most 64M)");
                }
                return std::to_string(*size);
            });
        factory->add_flag("--raw", factory_.raw,
                          "Write INFO as it is, even when it is not well-formed XML");
        factory->add_option("-o,--output", factory_.output, "Image file to write")->required();
    }

    common::CommandLine line_;
    std::vector<std::string> program_;  // after run's "--"
    // What the subcommands read; only the one given runs.
    RunOptions run_;
    ServeOptions serve_;
    RemoteOptions remote_;
    FactoryImageOptions factory_;
};

}  // namespace

int run_command_line(int argc, char **argv) {
    // Construction happens inside the callable too, so an exception from setting up the options is
    // reported like one from the parse or the command.
    return common::run_reporting_errors(kProgram, [&] {
        CommandLine command_line;
        return command_line.run(argc, argv);
    });
}

}  // namespace zelkio::sim
