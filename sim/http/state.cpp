// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "http/state.h"

#include <algorithm>
#include <cstring>

#include "core/descriptor.h"
#include "core/paths.h"

namespace zelkio::sim::http {
namespace {

using nlohmann::json;

// How many of the latest control-file writes a state carries.
constexpr size_t kRecentCommands = 32;

// A model may give any 32-bit type, so all but the two digital kinds become "other"; module_json
// still gives the raw number beside it.
const char *kind_name(uint32_t type) {
    switch (type) {
        case kDigitalInput:
            return "input";
        case kDigitalOutput:
            return "output";
        default:
            return "other";
    }
}

// The index is not checked here; state_json passes only indices below modules.size(). Each entry
// has the first five keys, but readback and stuck_bits exist only for outputs and driven_bits only
// for inputs.
json module_json(const Controller &controller, uint32_t index) {
    const ModuleModel &module = controller.model().modules[index];
    json entry = {{"index", index},
                  {"name", module_label(controller.model(), index)},
                  {"kind", kind_name(module.type)},
                  {"type", module.type},
                  {"value", controller.value(index)}};
    if (module.type == kDigitalOutput) {
        entry["readback"] = controller.readback(index);
        entry["stuck_bits"] = controller.stuck_bits(index);
    } else if (module.type == kDigitalInput) {
        entry["driven_bits"] = controller.driven_bits(index);
    }
    return entry;
}

// A wire's "index" is its position in model.wires, the same number wire_broken() takes. Whether it
// is broken is asked of the controller, not read from the WireModel.
json wires_json(const Controller &controller) {
    const Model &model = controller.model();
    json wires = json::array();
    for (size_t w = 0; w < model.wires.size(); ++w) {
        const WireModel &wire = model.wires[w];
        wires.push_back({{"index", w},
                         {"output", line_label(model, wire.output, wire.output_bit)},
                         {"input", line_label(model, wire.input, wire.input_bit)},
                         {"delay_us", wire.delay_us},
                         {"inverted", wire.inverted},
                         {"broken", controller.wire_broken(w)}});
    }
    return wires;
}

json statistics_json(const CycleStatistics &stats) {
    return {{"cycles", stats.cycles},           {"late", stats.late_cycles},
            {"skipped", stats.skipped_cycles},  {"max_late_us", stats.max_late_us},
            {"p99_late_us", stats.p99_late_us}, {"changes", stats.changes}};
}

json faults_json(const Controller &controller) {
    const ControlDriver &driver = controller.control().driver();
    // Made objects at once, so that with no managed paths they print as {} and not as null.
    json refused = json::object();
    json absent = json::object();
    for (const std::string &path : controller.managed_paths()) {
        refused[path] = controller.denied(path);
        if (!path.starts_with(kMtdDevicePrefix)) {
            absent[path] = !controller.present(path);
        }
    }
    return {{"failing_write", driver.write_error()},
            {"silent_query", driver.reply_mode() == ReplyMode::kNone},
            {"refused_file", refused},
            {"absent_file", absent}};
}

std::string write_result(const WriteEntry &entry) {
    if (entry.result < 0) {
        return std::string("failed: ") + std::strerror(entry.error);
    }
    // Tested after the negative case, since -1 cast to size_t would be huge and come out as a
    // short write. A result of 5 for 8 bytes gives "short: 5".
    if (static_cast<size_t>(entry.result) != entry.bytes.size()) {
        return "short: " + std::to_string(entry.result);
    }
    return "ok";
}

json commands_json(const ControlServer &control) {
    const std::vector<WriteEntry> log = control.write_log();
    const WriteCounts counts = control.write_counts();
    json recent = json::array();
    // Taking the smaller of the two keeps the unsigned subtraction from wrapping: 40 entries start
    // at 40 - 32 = 8, and 5 entries at 5 - 5 = 0.
    const size_t first = log.size() - std::min(log.size(), kRecentCommands);
    for (size_t i = first; i < log.size(); ++i) {
        std::string text = log[i].bytes;
        // Trims only the copy that is shown. write_result gets the log entry itself, because its
        // length check must count the line feeds.
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        recent.push_back({{"text", text}, {"result", write_result(log[i])}});
    }
    return {{"total", counts.writes}, {"failed", counts.failed}, {"recent", recent}};
}

}  // namespace

std::string module_label(const Model &model, uint32_t module) {
    const auto &name = model.modules.at(module).name;
    return name ? *name : std::to_string(module);
}

std::string line_label(const Model &model, uint32_t module, uint32_t bit) {
    return module_label(model, module) + ":" + std::to_string(bit);
}

nlohmann::json state_json(const Controller &controller) {
    const Model &model = controller.model();
    json modules = json::array();
    for (uint32_t m = 0; m < model.modules.size(); ++m) {
        modules.push_back(module_json(controller, m));
    }
    // Fetched once, so that "running" and the statistics below come from the same snapshot.
    const CycleStatistics stats = controller.statistics();
    return {{"modules", modules},
            {"wires", wires_json(controller)},
            {"driver",
             {{"running", stats.running},
              {"cycle_us", model.cycle_us},
              {"output_delay_us", controller.output_delay()}}},
            {"statistics", statistics_json(stats)},
            {"faults", faults_json(controller)},
            {"commands", commands_json(controller.control())}};
}

// The place of a word depends only on the module types: one word for a module, and two more after
// it for an output. Samples of one model therefore compare position by position.
PlantSample sample_plant(const Controller &controller) {
    const Model &model = controller.model();
    PlantSample sample;
    // An upper bound, reached when all modules are outputs: an output and an input use 3 + 1 = 4
    // of the 6 reserved.
    sample.words.reserve(model.modules.size() * 3);
    for (uint32_t m = 0; m < model.modules.size(); ++m) {
        sample.words.push_back(controller.value(m));
        if (model.modules[m].type == kDigitalOutput) {
            sample.words.push_back(controller.readback(m));
            sample.words.push_back(controller.stuck_bits(m));
        }
    }
    for (size_t w = 0; w < model.wires.size(); ++w) {
        sample.broken.push_back(controller.wire_broken(w));
    }
    sample.running = controller.statistics().running;
    // The driver's own count: the server's would wait on its thread each time.
    sample.commands = controller.control().driver().write_counts().writes;
    return sample;
}

// An indent of -1 puts the text on one line, and false keeps non-ASCII characters instead of
// writing escapes. The library's default error handler would throw on invalid UTF-8.
std::string json_text(const nlohmann::json &value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelkio::sim::http
