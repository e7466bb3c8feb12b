// zelkio-sim: the simulated controller's command line.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

int factory_image_command(const std::string &info, size_t size, const std::string &output) {
    std::ifstream in(info, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + info);
    }
    const std::string document{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    const auto image = zelkio::sim::factory_image(document, size);
    if (!image) {
        throw UsageError(info + ": the document (" + std::to_string(document.size()) +
                         " bytes) and its CRC-32 do not fit in " + std::to_string(size) + " bytes");
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(image->data(), static_cast<std::streamsize>(image->size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + output);
    }
    return 0;
}

int run_main(int argc, char **argv) {
    CLI::App app{"Simulated ZelkIo controller: runs programs that use libZelkIo without hardware.",
                 kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + ZELKIO_VERSION);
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
    run->add_option("command", command, "PROGRAM [ARGS...] (after --)")->required();
    run->positionals_at_end();

    std::string root;
    CLI::App *serve = app.add_subcommand(
        "serve", "Keep a controller up in DIR until signalled; print the environment to join it.");
    serve->add_option("--model", model_path, "Model file (default: the bundled default model)")
        ->check(CLI::ExistingFile);
    serve->add_option("--root", root, "Root directory (created when missing, must be empty)")
        ->required();

    std::string info;
    uint32_t size = 0;  // a partition's size is 32 bits in "/proc/mtd"
    std::string output;
    CLI::App *factory = app.add_subcommand(
        "factory-image", "Write a factory partition image: the XML, its CRC-32, erased flash.");
    factory->add_option("info", info, "Factory XML document (INFO.xml)")->required();
    factory->add_option("--size", size, "Partition size in bytes (0x... for hexadecimal)")
        ->required()
        ->check(CLI::Range(uint32_t{0}, zelkio::sim::kMaxPartitionSize));
    factory->add_option("-o,--output", output, "Image file to write")->required();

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
            return run_command(model_path, command, emulator);
        }
        if (serve->parsed()) {
            return serve_command(model_path, root);
        }
        return factory_image_command(info, size, output);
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
