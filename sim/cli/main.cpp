// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio-sim: the simulated controller's command line.
#include <libxml/parser.h>
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/emulation.h"
#include "cli/supervise.h"
#include "controller.h"
#include "flash/factory_image.h"
#include "model/model.h"

namespace {

using zelkio::sim::Controller;
using zelkio::sim::Model;
using zelkio::sim::ModelError;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char kProgram[] = "zelkio-sim";

#ifndef ZELKIO_VERSION
#define ZELKIO_VERSION "0"
#endif

// Thrown for an error that is the caller's: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

int report(const std::string &message, int status) {
    (void)std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return status;
}

Model load_model(const std::optional<std::string> &path) {
    return path ? zelkio::sim::parse_model_file(*path) : zelkio::sim::default_model();
}

const char *inherited_preload() {
    const char *value = std::getenv("LD_PRELOAD");
    return value != nullptr ? value : "";
}

// Single quotes for a shell, so that any path survives `eval`.
std::string shell_quoted(const std::string &text) {
    std::string quoted = "'";
    for (const char ch : text) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
}

int run_command(const std::optional<std::string> &model_path,
                const std::vector<std::string> &command,
                const std::optional<std::string> &emulator) {
    Model model = load_model(model_path);
    zelkio::sim::block_supervised_signals();
    Controller controller(std::move(model));
    const zelkio::sim::Start start =
        zelkio::sim::start_for(command, controller.environment(inherited_preload()), emulator);
    const int status = zelkio::sim::run_supervised(start.command, start.environment);
    controller.stop();
    return status;
}

int serve_command(const std::optional<std::string> &model_path, const std::string &root) {
    Model model = load_model(model_path);
    zelkio::sim::block_supervised_signals();
    Controller controller(std::move(model), root);
    for (const std::string &entry : controller.environment(inherited_preload())) {
        const size_t eq = entry.find('=');
        (void)std::printf("export %s=%s\n", entry.substr(0, eq).c_str(),
                          shell_quoted(entry.substr(eq + 1)).c_str());
    }
    (void)std::fflush(stdout);
    zelkio::sim::wait_for_termination();
    return 0;
}

// "cannot read FILE: reason", with the system's reason.
[[noreturn]] void cannot(const char *what, const std::string &file) {
    throw std::runtime_error(std::string("cannot ") + what + " " + file + ": " +
                             std::strerror(errno));
}

// Nothing when `document` is well-formed XML, else libxml2's complaint.
std::optional<std::string> xml_error(const std::string &document) {
    xmlDocPtr doc =
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc != nullptr) {
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    const xmlError *error = xmlGetLastError();
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return "line " + std::to_string(error != nullptr ? error->line : 0) + ": " + message;
}

int factory_image_command(const std::string &info, size_t size, bool raw,
                          const std::string &output) {
    std::ifstream in(info, std::ios::binary);
    if (!in) {
        cannot("read", info);
    }
    const std::string document{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    if (!raw) {
        if (const auto error = xml_error(document)) {
            throw UsageError(info + ": not well-formed XML (" + *error +
                             "); --raw writes it all the same");
        }
    }
    const auto image = zelkio::sim::factory_image(document, size);
    if (!image) {
        throw UsageError(info + ": the document (" + std::to_string(document.size()) +
                         " bytes) and its CRC-32 do not fit in " + std::to_string(size) + " bytes");
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(image->data(), static_cast<std::streamsize>(image->size()));
    if (!out.flush()) {
        cannot("write", output);
    }
    return 0;
}

// "64k", "1M", "0x10000", "65536": a size in bytes; nothing when the text
// is none of these.
std::optional<uint64_t> parse_size(const std::string &text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())) == 0) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0) {
        return std::nullopt;
    }
    uint64_t unit = 1;
    const std::string suffix(end);
    if (suffix == "k" || suffix == "K") {
        unit = uint64_t{1} << 10;
    } else if (suffix == "M") {
        unit = uint64_t{1} << 20;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    if (number > UINT64_MAX / unit) {
        return std::nullopt;
    }
    return number * unit;
}

bool is_subcommand(const CLI::App &app, const std::string &word) {
    for (const CLI::App *sub : app.get_subcommands({})) {
        if (sub->check_name(word)) {
            return true;
        }
    }
    return false;
}

// The subcommand names, for a first word that is none of them.
std::string subcommand_names(const CLI::App &app) {
    std::string names;
    for (const CLI::App *sub : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
}

// The program's own command line: everything after the first "--" of
// `run`, taken word for word (the option parser would read "[1, 2]" as a
// list). `argc` then ends before the "--".
std::vector<std::string> program_after_separator(int &argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "run") != 0) {
        return {};
    }
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            std::vector<std::string> words(argv + i + 1, argv + argc);
            argc = i;
            return words;
        }
    }
    return {};
}

int run_main(int argc, char **argv) {
    CLI::App app{"Simulated ZelkIo controller: runs programs that use libZelkIo without hardware.",
                 kProgram};
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + ZELKIO_VERSION);
    app.require_subcommand(1);

    std::optional<std::string> model_path;
    std::vector<std::string> command;
    CLI::App *run = app.add_subcommand(
        "run", "Run PROGRAM under a controller in a fresh temporary root; exit with its status.");
    run->add_option("--model", model_path, "Model file (default: the bundled default model)")
        ->check(CLI::ExistingFile);
    std::optional<std::string> emulator;
    run->add_option("--emulator", emulator,
                    "Emulator for 32-bit ARM programs (default: qemu-arm -L / from PATH)")
        ->envname("ZELKIO_SIM_EMULATOR");
    run->add_option("command", command, "PROGRAM [ARGS...] (after --)");
    run->positionals_at_end();

    std::string root;
    CLI::App *serve = app.add_subcommand(
        "serve", "Keep a controller up in DIR until signalled; print the environment to join it.");
    serve->add_option("--model", model_path, "Model file (default: the bundled default model)")
        ->check(CLI::ExistingFile);
    serve->add_option("--root", root, "Root directory (created when missing, must be empty)")
        ->required();

    std::string info;
    std::string size_text;
    bool raw = false;
    std::string output;
    CLI::App *factory = app.add_subcommand(
        "factory-image", "Write a factory partition image: the XML, its CRC-32, erased flash.");
    factory->add_option("info", info, "Factory XML document (INFO.xml)")->required();
    factory
        ->add_option("--size", size_text,
                     "Partition size in bytes: 65536, 0x10000, 64k, 1M (at most 64M)")
        ->required()
        ->check([](const std::string &text) -> std::string {
            const auto size = parse_size(text);
            if (!size || *size > zelkio::sim::kMaxPartitionSize) {
                return text + " is not a partition size (65536, 0x10000, 64k, 1M; " +
                       "at most 64M)";
            }
            return {};
        });
    factory->add_flag("--raw", raw, "Write INFO as it is, even when it is not well-formed XML");
    factory->add_option("-o,--output", output, "Image file to write")->required();

    // CLI11 would only say that a subcommand is required.
    if (argc > 1 && argv[1][0] != '-' && !is_subcommand(app, argv[1])) {
        return report(std::string(argv[1]) + " is not a subcommand (" + subcommand_names(app) +
                          "; see --help)",
                      kExitUsage);
    }
    std::vector<std::string> program = program_after_separator(argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        return report(std::string(e.what()) + " (see --help)", kExitUsage);
    }

    try {
        if (run->parsed()) {
            command.insert(command.end(), program.begin(), program.end());
            if (command.empty()) {
                throw UsageError("run: PROGRAM is required (see --help)");
            }
            return run_command(model_path, command, emulator);
        }
        if (serve->parsed()) {
            return serve_command(model_path, root);
        }
        return factory_image_command(info, static_cast<size_t>(*parse_size(size_text)), raw,
                                     output);
    } catch (const ModelError &e) {
        return report(e.what(), kExitUsage);
    } catch (const UsageError &e) {
        return report(e.what(), kExitUsage);
    } catch (const std::exception &e) {
        return report(e.what(), kExitFailure);
    }
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run_main(argc, argv);
    } catch (const std::exception &e) {
        return report(e.what(), kExitFailure);
    } catch (...) {
        return report("unexpected failure", kExitFailure);
    }
}
