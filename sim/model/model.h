// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A simulated controller as its model file describes it (docs/sim-model.md).
// Parsing resolves every default and cross-reference, so the rest of the
// simulator works from plain, already checked values.
#ifndef ZELKIO_SIM_MODEL_MODEL_H
#define ZELKIO_SIM_MODEL_MODEL_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/control_types.h"
#include "core/descriptor.h"
#include "flash/flash_model.h"

namespace zelkio::sim {

struct ModuleModel {
    std::optional<std::string> name;
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t readback = 0;
    uint32_t stuck_mask = 0;  // output lines whose level never reaches readback
};

struct WireModel {
    uint32_t output = 0;  // module indices
    uint32_t output_bit = 0;
    uint32_t input = 0;
    uint32_t input_bit = 0;
    bool inverted = false;
    uint32_t delay_us = 0;
    bool broken = false;
};

struct LaterLine {
    std::string line;
    uint32_t after_ms = 0;
};

// The flash's part (mtd_present, mtd_deny, mtd_table, partitions) is the
// flash's own type, which Flash is brought up from.
struct Model : FlashModel {
    std::string source;  // file name, for messages

    uint32_t base = 0;
    uint32_t mod_size = 0;
    uint32_t mod_count = 0;
    uint32_t map_size = 0;
    std::vector<ModuleModel> modules;  // exactly mod_count entries
    std::vector<WireModel> wires;

    std::vector<std::string> parameter_lines;
    std::vector<LaterLine> later_lines;

    uint32_t cycle_us = 0;
    uint32_t output_delay_us = 0;
    bool running = true;
    bool realtime = false;  // real-time scheduling for the cycle where allowed

    bool control_present = true;
    uint32_t control_appear_after_ms = 0;
    int write_error = 0;
    std::optional<uint32_t> short_write;
    ReplyMode replies = ReplyMode::kNormal;
    std::vector<std::pair<std::string, std::string>> scripted_replies;
    std::vector<std::pair<std::string, uint32_t>> variables;
    std::vector<std::pair<std::string, std::string>> mux_pads;

    bool live_stats = true;
    std::vector<std::string> stats_lines;

    bool memory_present = true;
    int memory_deny = 0;

    // Length of the (sparse) memory file: room for every mapping a 32-bit
    // base and size can ask for.
    uint64_t memory_file_size() const;
    // Index of the module named `name`, if any.
    std::optional<uint32_t> module_index(std::string_view name) const;
};

// A model that cannot be used. what() is "FILE:LINE: message" (or
// "FILE: message" when no line applies).
class ModelError : public std::runtime_error {
  public:
    ModelError(const std::string &file, uint32_t line, const std::string &message);
    uint32_t line() const { return line_; }

  private:
    uint32_t line_;
};

// Reads a file that a model names (`xml`, `file`); throws std::runtime_error
// with a message when it cannot.
using FileReader = std::function<std::string(const std::filesystem::path &)>;

Model parse_model_file(const std::filesystem::path &path);
// `source` names the text in messages; relative file names in it are taken
// relative to `directory` and read with `read` (the file system by default).
Model parse_model_text(std::string_view text, const std::string &source,
                       const std::filesystem::path &directory, const FileReader &read = {});
// The bundled default model (examples/default.toml with its factory.xml).
Model default_model();

}  // namespace zelkio::sim

#endif
