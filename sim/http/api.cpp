// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "http/api.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "common/whole_number.h"
#include "core/descriptor.h"
#include "core/paths.h"
#include "http/state.h"

namespace zelkio::sim::http {
namespace {

using nlohmann::json;

// Turns JSON requests into changes of the simulated controller. post() parses the body, takes the
// mutex and hands the object to input(), fault() or io(), which read its fields through small
// checking helpers. A helper that rejects a value throws Refused, and post() catches it and makes
// it the error reply, so the branches carry no error paths of their own. The change counter rises
// once a branch has returned, and StateEvents compares it to notice changes.
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kConflict = 409;
// errno values are small; this keeps a typo from becoming one.
constexpr uint32_t kMaxErrno = 4095;
constexpr uint32_t kMaxBit = 31;

// A request that is refused: thrown by the checks, answered by post().
struct Refused {
    int status;
    std::string reason;
};

[[noreturn]] void refuse(int status, std::string reason) {
    throw Refused{status, std::move(reason)};
}

const json &field(const json &body, const char *name) {
    const auto it = body.find(name);
    if (it == body.end()) {
        refuse(kBadRequest, std::string("missing \"") + name + "\"");
    }
    return *it;
}

uint32_t number(const json &body, const char *name, uint32_t max) {
    const json &value = field(body, name);
    // is_number_integer() holds for signed and unsigned JSON numbers but not for 3.0. An unsigned
    // value past the int64_t range comes out negative and falls to the `< 0` test, so the final
    // conversion cannot wrap. With max = 31, 31 passes while 32 and -1 get 400.
    if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > max) {
        refuse(kBadRequest,
               std::string("\"") + name + "\" must be a whole number 0.." + std::to_string(max));
    }
    return value.get<uint32_t>();
}

bool flag(const json &body, const char *name) {
    const json &value = field(body, name);
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number_integer() && (value == 0 || value == 1)) {
        return value == 1;
    }
    refuse(kBadRequest, std::string("\"") + name + "\" must be true, false, 0 or 1");
}

std::string text(const json &body, const char *name) {
    const json &value = field(body, name);
    if (!value.is_string()) {
        refuse(kBadRequest, std::string("\"") + name + "\" must be a string");
    }
    return value.get<std::string>();
}

// A module by name, else by index (a number, or a name of digits only).
uint32_t module_named(const Model &model, const json &value) {
    std::optional<uint32_t> index;
    std::string shown;
    if (value.is_string()) {
        shown = value.get<std::string>();
        // The name is tried first, so a module actually called "2" wins over the module at index
        // 2.
        index = model.module_index(shown);
        if (!index) {
            index = common::whole_number<uint32_t>(shown, common::Base::kDecimal);
        }
    } else if (value.is_number_unsigned()) {
        index = value.get<uint32_t>();
        shown = value.dump();
    } else {
        refuse(kBadRequest, "\"module\" must be a name or an index");
    }
    // An empty `index` means the string was neither a name nor a number; it is tested first
    // because the comparison reads the value.
    if (!index || *index >= model.modules.size()) {
        refuse(kNotFound, "no module " + shown);
    }
    return *index;
}

// Refuses in this order: 400 for a missing or malformed module, 404 for one that does not exist,
// 409 for one that exists but has another type.
uint32_t module_of_type(const Model &model, const json &body, uint32_t type, const char *what) {
    const uint32_t module = module_named(model, field(body, "module"));
    if (model.modules[module].type != type) {
        refuse(kConflict, module_label(model, module) + " is not " + what);
    }
    return module;
}

// A wire by index, or by either of its ends ("DO1:0", "DI1:0").
size_t wire_named(const Model &model, const json &value) {
    if (value.is_number_unsigned()) {
        const auto index = value.get<uint64_t>();
        // Compared at 64 bits, before the cast to size_t. With 3 wires, 2 passes and 3 is refused.
        if (index >= model.wires.size()) {
            refuse(kNotFound, "no wire " + std::to_string(index));
        }
        return static_cast<size_t>(index);
    }
    if (!value.is_string()) {
        refuse(kBadRequest, "\"wire\" must be an index or an end MOD:BIT");
    }
    const std::string end = value.get<std::string>();
    // A string is matched only against whole labels, so a quoted "0" is not read as an index,
    // unlike for a module. When several wires share an end, the lowest index is returned.
    for (size_t w = 0; w < model.wires.size(); ++w) {
        const WireModel &wire = model.wires[w];
        if (end == line_label(model, wire.output, wire.output_bit) ||
            end == line_label(model, wire.input, wire.input_bit)) {
            return w;
        }
    }
    refuse(kNotFound, "no wire at " + end);
}

// `partitions` tells whether an MTD device may be named. It is false for absent_file, since
// set_absent() has no branch for a single partition.
std::string managed_file(const Controller &controller, const json &body, bool partitions) {
    std::string file = text(body, "file");
    const std::vector<std::string> paths = controller.managed_paths();
    const bool known = std::find(paths.begin(), paths.end(), file) != paths.end();
    if (!known || (!partitions && file.starts_with(kMtdDevicePrefix))) {
        refuse(kNotFound, "the simulator has no file " + file + " for this fault");
    }
    return file;
}

// The last branch takes whatever is neither the control nor the memory path for the MTD table, so
// `file` must have come through managed_file() with `partitions` false.
void set_absent(Controller &controller, const std::string &file, bool absent) {
    if (file == kControlPath) {
        controller.control().set_present(!absent);
    } else if (file == kMemoryPath) {
        controller.set_memory_present(!absent);
    } else {
        controller.set_mtd_present(!absent);
    }
}

}  // namespace

Reply refusal(int status, const std::string &reason) {
    return {status, {{"error", reason}}};
}

Api::Api(Controller &controller) : controller_(controller) {}

Reply Api::state() const {
    return {200, state_json(controller_)};
}

Reply Api::post(std::string_view action, const std::string &body) {
    // With exceptions off, malformed text yields a discarded value instead of a throw. Valid JSON
    // such as [1] is refused too, because field() looks members up by name.
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return refusal(kBadRequest, "the body is not a JSON object");
    }
    try {
        const std::lock_guard lock(mutex_);
        if (action == "input") {
            input(request);
        } else if (action == "fault") {
            fault(request);
        } else if (action == "io") {
            io(request);
        } else {
            return refusal(kNotFound, "no such request: " + std::string(action));
        }
    } catch (const Refused &refused) {
        // The lock was released as the exception left the try block. Exceptions of other types
        // pass on to the caller and are not counted.
        return refusal(refused.status, refused.reason);
    }
    // Raised after the controller call, so whoever sees the new count and then reads the state
    // finds the change in it. It rises even if the request set a value that was already there.
    changes_.fetch_add(1);
    return {200, {{"ok", true}}};
}

void Api::input(const json &body) {
    const Model &model = controller_.model();
    const uint32_t module = module_of_type(model, body, kDigitalInput, "an input");
    const uint32_t line = number(body, "line", kMaxBit);
    const bool level = flag(body, "level");
    for (size_t w = 0; w < model.wires.size(); ++w) {
        const WireModel &wire = model.wires[w];
        if (wire.input == module && wire.input_bit == line) {
            refuse(kConflict, line_label(model, module, line) + " is driven by wire " +
                                  std::to_string(w) + " from " +
                                  line_label(model, wire.output, wire.output_bit));
        }
    }
    controller_.set_input(module, line, level);
}

void Api::fault(const json &body) {
    const Model &model = controller_.model();
    const std::string kind = text(body, "fault");
    if (kind == "stuck") {
        const uint32_t module = module_of_type(model, body, kDigitalOutput, "an output");
        const uint32_t line = number(body, "line", kMaxBit);
        // Arguments are evaluated before the call, so a bad "on" throws while the plant is still
        // untouched. The other kinds rely on the same order.
        controller_.set_stuck_bit(module, line, flag(body, "on"));
    } else if (kind == "broken_wire") {
        const size_t wire = wire_named(model, field(body, "wire"));
        controller_.set_wire_broken(wire, flag(body, "on"));
    } else if (kind == "refused_file") {
        const std::string file = managed_file(controller_, body, true);
        controller_.deny(file, static_cast<int>(number(body, "errno", kMaxErrno)));
    } else if (kind == "absent_file") {
        const std::string file = managed_file(controller_, body, false);
        set_absent(controller_, file, flag(body, "on"));
    } else if (kind == "failing_write") {
        controller_.control().driver().set_write_error(
            static_cast<int>(number(body, "errno", kMaxErrno)));
    } else if (kind == "silent_query") {
        controller_.control().driver().set_reply_mode(flag(body, "on") ? ReplyMode::kNone
                                                                       : ReplyMode::kNormal);
    } else {
        refuse(kBadRequest, "no fault \"" + kind +
                                "\" (stuck, broken_wire, refused_file, absent_file, "
                                "failing_write, silent_query)");
    }
}

void Api::io(const json &body) {
    const std::string action = text(body, "action");
    // Needed because the call below takes everything except "start" for a stop; a misspelt "strat"
    // would otherwise halt the cycle.
    if (action != "start" && action != "stop") {
        refuse(kBadRequest, "\"action\" must be \"start\" or \"stop\"");
    }
    controller_.set_running(action == "start");
}

}  // namespace zelkio::sim::http
