// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "controller.h"

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "core/paths.h"
#include "driver/delayed_actions.h"
#include "driver/descriptor_table.h"
#include "driver/statistics_lines.h"
#include "flash/flash.h"
#include "preload/sim_paths.h"
#include "root/environment.h"
#include "root/root_directory.h"

namespace zelkio::sim {
namespace {

// Where the memory file waits while "/dev/mem" is absent: renaming keeps the
// inode, so the driver's mapping and the table live on.
constexpr const char kHiddenMemoryPath[] = "/dev/mem.absent";

// Copies what the control file needs out of the model. The constructor then adds the live
// statistics source, and sets scripted replies and write faults on the driver once the server
// exists.
ControlConfig control_config(const Model &model) {
    ControlConfig config;
    config.parameter_lines = model.parameter_lines;
    config.stats_lines = model.stats_lines;
    // Inserting a range into a map keeps the first entry for a name, so a later entry with the
    // same name is dropped.
    config.variables.insert(model.variables.begin(), model.variables.end());
    config.mux_pads.insert(model.mux_pads.begin(), model.mux_pads.end());
    config.reply_mode = model.replies;
    // A delayed file starts absent: with control_present true and control_appear_after_ms 200 this
    // is false, and the constructor queues set_present(true) for 200 ms later. With
    // control_present false nothing is queued, so the file stays absent until someone calls
    // set_present.
    config.present = model.control_present && model.control_appear_after_ms == 0;
    return config;
}

}  // namespace

// Members go down in reverse order: the delayed actions and the server's
// thread, which call into the others, end first.
struct Controller::Parts {
    // The declaration order is also the build order: the table and the flash are made from the
    // root, and the driver from the table's words. Moving a member would hand a constructor
    // something not yet built.
    RootDirectory root;
    DescriptorTable table;
    Flash flash;
    IoDriver driver;
    // Null until the Controller constructor fills it, because the server's callbacks need a
    // pointer to the finished Parts.
    std::unique_ptr<ControlServer> control;
    DelayedActions delayed;

    Parts(const Model &model, const std::filesystem::path &root_path)
        : root(root_path),
          table(root.file(kMemoryPath), model),
          flash(root, model),
          driver(table.words(), model) {}
};

// Parts is built from model_, since the parameter has been moved from by then; model_ therefore
// has to be initialised before parts_.
Controller::Controller(Model model, const std::filesystem::path &root)
    : model_(std::move(model)), parts_(std::make_unique<Parts>(model_, root)) {
    Parts &p = *parts_;
    // Callbacks hold the parts themselves: parts_ is already null while
    // they are being torn down.
    Parts *parts = &p;
    // Done once Parts exists, so the table is made from the file at its normal path before that
    // file may be renamed away.
    set_memory_present(model_.memory_present);
    p.root.deny(kMemoryPath, model_.memory_deny);

    ControlConfig config = control_config(model_);
    if (model_.live_stats) {
        // Runs on the server's thread at each read from the start of the file, so it goes through
        // the driver's own calls for the current figures. It also reads model_ through this, so
        // the Controller must stay at its address while the server runs.
        config.stats_source = [this, parts] {
            const uint32_t output_delay =
                parts->driver.read([](const IoCycle &cycle) { return cycle.output_delay(); });
            return statistics_lines(model_, parts->driver.statistics(), output_delay);
        };
    }
    p.control = std::make_unique<ControlServer>(p.root.path(), std::move(config));
    // Faults, scripted replies and the command callback are all in place before start(), so the
    // first client to connect already meets them.
    p.control->driver().set_write_error(model_.write_error);
    if (model_.short_write) {
        p.control->driver().set_short_write(*model_.short_write);
    }
    for (const auto &[query, reply] : model_.scripted_replies) {
        p.control->driver().script_reply(query, reply);
    }
    // Only start and stop commands reach the I/O driver from here. The server calls this before it
    // answers the writer, so set_running has returned by the time the client's write does.
    p.control->on_command([parts](const Command &command) {
        if (command.kind == CommandKind::kStart || command.kind == CommandKind::kStop) {
            parts->driver.set_running(command.kind == CommandKind::kStart);
        }
    });
    p.control->start();

    // Queued after start(), so that no delayed action runs against a server that has not been
    // started.
    if (model_.control_present && model_.control_appear_after_ms > 0) {
        p.delayed.add(std::chrono::milliseconds(model_.control_appear_after_ms),
                      [parts] { parts->control->set_present(true); });
    }
    for (const LaterLine &later : model_.later_lines) {
        // The action keeps its own copy of the line, as it runs long after the loop variable is
        // gone.
        p.delayed.add(std::chrono::milliseconds(later.after_ms),
                      [parts, line = later.line] { parts->control->driver().publish_line(line); });
    }
}

Controller::~Controller() {
    stop();
}

// Calling it again, or destroying the Controller afterwards, does nothing more, because resetting
// an empty pointer is harmless. Methods that go through parts() throw from then on, while those
// that read only model_, such as module() and driven_bits(), still answer.
void Controller::stop() {
    parts_.reset();
}

Controller::Parts &Controller::parts() const {
    if (!parts_) {
        throw std::logic_error("the simulated controller has been stopped");
    }
    return *parts_;
}

const std::filesystem::path &Controller::root() const {
    return parts().root.path();
}

// Returns NAME=value entries for a child process and leaves this process's environment alone.
std::vector<std::string> Controller::environment(std::string_view inherited_preload) const {
    return {"LD_PRELOAD=" + preload_value(inherited_preload, preload_library_path()),
            std::string(kRootVariable) + "=" + root().string()};
}

// Sets only the root variable, replacing an earlier value. LD_PRELOAD is left out because the
// dynamic linker reads it when a program starts, too late for this process. setenv must not race
// with other threads that read the environment.
void Controller::activate() const {
    ::setenv(kRootVariable, root().c_str(), 1);
}

uint32_t Controller::module(std::string_view name) const {
    if (auto index = model_.module_index(name)) {
        return *index;
    }
    throw std::out_of_range("no module named " + std::string(name));
}

uint32_t Controller::value(uint32_t module) const {
    return parts().table.words().load(module, Word::kValue);
}

uint32_t Controller::readback(uint32_t module) const {
    return parts().table.words().load(module, Word::kReadback);
}

// Stores straight into the table word, without going through driver.change() as the input and
// fault setters do.
void Controller::write_value(uint32_t module, uint32_t value) {
    parts().table.words().store(module, Word::kValue, value);
}

void Controller::set_input_bits(uint32_t module, uint32_t mask, uint32_t bits) {
    parts().driver.change([&](IoCycle &cycle) { cycle.set_input_bits(module, mask, bits); });
}

void Controller::set_input(uint32_t module, uint32_t bit, bool level) {
    // Shifting a 32-bit value by 32 or more is undefined, so larger bits are refused before the
    // mask is made.
    if (bit > 31) {
        throw std::out_of_range("bit " + std::to_string(bit) + " is above 31");
    }
    // Bit 5 gives mask 0x20, with bits 0x20 for high and 0 for low.
    set_input_bits(module, 1U << bit, level ? 1U << bit : 0U);
}

// Collects the input bits that the model wires to an output: wires to bits 0 and 3 give 0x9. It
// reads model_, so a wire broken through set_wire_broken() still counts.
uint32_t Controller::driven_bits(uint32_t module) const {
    uint32_t bits = 0;
    for (const WireModel &wire : model_.wires) {
        if (wire.input == module) {
            bits |= 1U << wire.input_bit;
        }
    }
    return bits;
}

void Controller::set_running(bool running) {
    parts().driver.set_running(running);
}

void Controller::wait_settled() const {
    parts().driver.wait_settled();
}

CycleStatistics Controller::statistics() const {
    return parts().driver.statistics();
}

void Controller::check_output(uint32_t module) const {
    // The range test comes first, so an index past the end is never used on modules.
    if (module >= model_.modules.size() || model_.modules[module].type != kDigitalOutput) {
        throw std::out_of_range("module " + std::to_string(module) + " is not an output");
    }
}

void Controller::set_stuck_bits(uint32_t module, uint32_t mask) {
    check_output(module);
    parts().driver.change([&](IoCycle &cycle) { cycle.set_stuck_bits(module, mask); });
}

void Controller::set_stuck_bit(uint32_t module, uint32_t bit, bool stuck) {
    if (bit > 31) {
        throw std::out_of_range("bit " + std::to_string(bit) + " is above 31");
    }
    const uint32_t mask = 1U << bit;
    // Read and written under one lock, so that concurrent callers each keep
    // the other's lines.
    check_output(module);
    parts().driver.change([&](IoCycle &cycle) {
        const uint32_t old = cycle.stuck_bits(module);
        // With old 0x5, sticking bit 1 gives 0x7, and releasing bit 0 gives 0x4.
        cycle.set_stuck_bits(module, stuck ? old | mask : old & ~mask);
    });
}

uint32_t Controller::stuck_bits(uint32_t module) const {
    return parts().driver.read([&](const IoCycle &cycle) { return cycle.stuck_bits(module); });
}

void Controller::set_wire_broken(size_t wire, bool broken) {
    parts().driver.change(
        [&](IoCycle &cycle) { cycle.set_wire_broken(static_cast<uint32_t>(wire), broken); });
}

bool Controller::wire_broken(size_t wire) const {
    return parts().driver.read([&](const IoCycle &cycle) { return cycle.wires().at(wire).broken; });
}

void Controller::set_wire_delay(size_t wire, uint32_t delay_us) {
    parts().driver.change(
        [&](IoCycle &cycle) { cycle.set_wire_delay(static_cast<uint32_t>(wire), delay_us); });
}

void Controller::set_output_delay(uint32_t delay_us) {
    parts().driver.change([&](IoCycle &cycle) { cycle.set_output_delay(delay_us); });
}

uint32_t Controller::output_delay() const {
    return parts().driver.read([](const IoCycle &cycle) { return cycle.output_delay(); });
}

ControlServer &Controller::control() {
    return *parts().control;
}

const ControlServer &Controller::control() const {
    return *parts().control;
}

// Renames only when the source file exists, so repeating a call changes nothing.
void Controller::set_memory_present(bool present) {
    const RootDirectory &r = parts().root;
    const auto shown = r.file(kMemoryPath);
    const auto hidden = r.file(kHiddenMemoryPath);
    if (present && std::filesystem::exists(hidden)) {
        std::filesystem::rename(hidden, shown);
    } else if (!present && std::filesystem::exists(shown)) {
        std::filesystem::rename(shown, hidden);
    }
}

void Controller::deny_memory(int error) {
    parts().root.deny(kMemoryPath, error);
}

void Controller::set_mtd_present(bool present) {
    parts().flash.set_table_present(present);
}

void Controller::set_mtd_table(std::string text) {
    parts().flash.set_table_text(std::move(text));
}

void Controller::deny_mtd(int error) {
    parts().flash.deny_table(error);
}

void Controller::deny_partition(size_t partition, int error) {
    parts().flash.deny_partition(partition, error);
}

void Controller::set_partition_unreadable(size_t partition, bool unreadable) {
    parts().flash.set_unreadable(partition, unreadable);
}

void Controller::write_partition(size_t partition, std::string bytes) {
    parts().flash.write_partition(partition, std::move(bytes));
}

void Controller::deny(std::string_view managed_path, int error) {
    parts().root.deny(managed_path, error);
}

int Controller::denied(std::string_view managed_path) const {
    return parts().root.denied(managed_path);
}

// Looks at the file system on each call, so "/dev/mem" reads as missing while it is renamed away.
// Denials are reported by denied() instead.
bool Controller::present(std::string_view managed_path) const {
    return std::filesystem::exists(parts().root.file(managed_path));
}

// Lists the fixed files first, then one device path per partition in model order, whether or not
// the files exist at the moment.
std::vector<std::string> Controller::managed_paths() const {
    std::vector<std::string> paths(std::begin(kManagedFiles), std::end(kManagedFiles));
    for (const PartitionModel &partition : model_.partitions) {
        paths.push_back(kDeviceDir + partition.device);
    }
    return paths;
}

}  // namespace zelkio::sim
