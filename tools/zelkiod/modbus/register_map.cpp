// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "modbus/register_map.h"

#include <algorithm>
#include <string>

namespace zelkio::daemon::modbus {
namespace {

// Translates between Modbus addresses and the I/O modules' 32-bit words. The constructor gives
// each module a slot in the table of its kind, in the order of the list, and a table is its slots
// laid end to end. For reads, fill spreads a snapshot's words over the four tables; for writes,
// coil_changes and register_changes gather consecutive addresses into one LineChange per module.
// Slots are fixed once the map is built, so addresses stay the same while it lives.
constexpr uint32_t kAllLines = 0xffffffffU;

struct TableKind {
    Table table;
    ModuleKind kind;
    const char *name;  // in the log
    uint32_t per_module;
};

// kind_of indexes this array by the Table value, so the rows must stand in the enum's order.
constexpr TableKind kTableKinds[] = {
    {Table::kCoils, ModuleKind::kDigitalOutput, "coils", kLinesPerModule},
    {Table::kDiscreteInputs, ModuleKind::kDigitalInput, "discrete inputs", kLinesPerModule},
    {Table::kInputRegisters, ModuleKind::kAnalogInput, "input registers", kRegistersPerWord},
    {Table::kHoldingRegisters, ModuleKind::kAnalogOutput, "holding registers", kRegistersPerWord},
};

const TableKind &kind_of(Table table) {
    return kTableKinds[static_cast<size_t>(table)];
}

// A module the snapshot has no word for reads as 0.
uint32_t word_of(const std::vector<uint32_t> &words, uint32_t module) {
    return module < words.size() ? words[module] : 0;
}

void fill_bits(const std::vector<uint32_t> &modules, const std::vector<uint32_t> &words,
               std::vector<uint8_t> &bits) {
    bits.resize(modules.size() * kLinesPerModule);
    for (size_t slot = 0; slot < modules.size(); ++slot) {
        const uint32_t word = word_of(words, modules[slot]);
        for (uint32_t line = 0; line < kLinesPerModule; ++line) {
            bits[slot * kLinesPerModule + line] = static_cast<uint8_t>((word >> line) & 1U);
        }
    }
}

void fill_registers(const std::vector<uint32_t> &modules, const std::vector<uint32_t> &words,
                    std::vector<uint16_t> &registers) {
    registers.resize(modules.size() * kRegistersPerWord);
    for (size_t slot = 0; slot < modules.size(); ++slot) {
        const uint32_t word = word_of(words, modules[slot]);
        // The word 0x12345678 becomes 0x1234 at the even address and 0x5678 at the odd one after
        // it.
        registers[slot * kRegistersPerWord] = static_cast<uint16_t>(word >> 16);
        registers[slot * kRegistersPerWord + 1] = static_cast<uint16_t>(word & 0xffffU);
    }
}

// The change of `fresh`'s module: the last one when it is that module's
// (addresses run in order, so a module's come together), else `fresh`.
LineChange &change_of(std::vector<LineChange> &changes, const LineChange &fresh) {
    if (changes.empty() || changes.back().module != fresh.module) {
        changes.push_back(fresh);
    }
    return changes.back();
}

std::string module_label(const ModuleInfo &module) {
    const std::string index = "module " + std::to_string(module.index);
    return module.name.empty() ? index : module.name + " (" + index + ")";
}

}  // namespace

RegisterMap::RegisterMap(const std::vector<ModuleInfo> &modules) {
    for (const ModuleInfo &module : modules) {
        for (const TableKind &table : kTableKinds) {
            // A module whose kind has no row here gets no addresses at all.
            if (module.kind == table.kind) {
                slots_[static_cast<size_t>(table.table)].push_back(module.index);
            }
        }
    }
}

uint32_t RegisterMap::size(Table table) const {
    return static_cast<uint32_t>(slots(table).size()) * kind_of(table).per_module;
}

// The address must lie below size(table); it is not checked here. Coil 37 is in slot 37 / 32 = 1,
// the second digital output module.
uint32_t RegisterMap::module_at(Table table, uint32_t address) const {
    return slots(table)[address / kind_of(table).per_module];
}

void RegisterMap::fill(const Snapshot &snapshot, TableImage &image) const {
    // Coils show the outputs' readback, while the holding registers below show the value set.
    fill_bits(slots(Table::kCoils), snapshot.readback, image.coils);
    fill_bits(slots(Table::kDiscreteInputs), snapshot.value, image.discrete_inputs);
    fill_registers(slots(Table::kInputRegisters), snapshot.value, image.input_registers);
    fill_registers(slots(Table::kHoldingRegisters), snapshot.value, image.holding_registers);
}

std::vector<LineChange> RegisterMap::coil_changes(uint32_t address,
                                                  const std::vector<uint8_t> &levels) const {
    std::vector<LineChange> changes;
    for (uint32_t i = 0; i < levels.size(); ++i) {
        const uint32_t coil = address + i;
        const uint32_t module = module_at(Table::kCoils, coil);
        // Starts with an empty mask, so lines the client did not name stay out of the change.
        // Levels 1, 0, 1, 1 from coil 30 give mask 0xC0000000 with bits 0x40000000 for the first
        // module, then mask 0x3 with bits 0x3 for the second.
        LineChange &change = change_of(changes, LineChange{module, 0, 0});
        const uint32_t line = 1U << (coil % kLinesPerModule);
        change.mask |= line;
        if (levels[i] != 0) {
            change.bits |= line;
        }
    }
    return changes;
}

std::vector<LineChange> RegisterMap::register_changes(uint32_t address,
                                                      const std::vector<uint16_t> &values,
                                                      const std::vector<uint32_t> &current) const {
    std::vector<LineChange> changes;
    for (uint32_t i = 0; i < values.size(); ++i) {
        const uint32_t reg = address + i;
        const uint32_t module = module_at(Table::kHoldingRegisters, reg);
        // The current word is used only when the module's change is new; a second register of the
        // same module builds on the first. Writing 0xAAAA and 0xBBBB from register 1 over
        // 0x11112222 and 0x33334444 gives 0x1111AAAA and 0xBBBB4444.
        uint32_t &word =
            change_of(changes, LineChange{module, kAllLines, word_of(current, module)}).bits;
        const bool high = reg % kRegistersPerWord == 0;
        word = high ? (word & 0x0000ffffU) | (uint32_t{values[i]} << 16)
                    : (word & 0xffff0000U) | values[i];
    }
    return changes;
}

std::vector<std::string> RegisterMap::describe(const std::vector<ModuleInfo> &modules) const {
    std::vector<std::string> lines;
    for (const TableKind &table : kTableKinds) {
        const std::vector<uint32_t> &indices = slots(table.table);
        for (size_t slot = 0; slot < indices.size(); ++slot) {
            // The result is used without a check for end, so the list must contain every module
            // the map was built from.
            const auto module =
                std::find_if(modules.begin(), modules.end(),
                             [&](const ModuleInfo &m) { return m.index == indices[slot]; });
            // Addresses count from 0: the second coil slot prints as 32-63, the second register
            // slot as 2-3.
            const size_t first = slot * table.per_module;
            std::string line = std::string(table.name) + " " + std::to_string(first) + "-" +
                               std::to_string(first + table.per_module - 1) + ": " +
                               module_label(*module);
            line +=
                table.per_module == kLinesPerModule ? " lines 0-31" : " word, high 16 bits first";
            lines.push_back(std::move(line));
        }
        if (indices.empty()) {
            lines.push_back(std::string(table.name) + ": none");
        }
    }
    return lines;
}

}  // namespace zelkio::daemon::modbus
