// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Where each module's lines and words sit in the four Modbus tables, decided
// once from the module table:
//   coils             the digital outputs' lines (read: readback)
//   discrete inputs   the digital inputs' lines
//   input registers   the analog inputs' words
//   holding registers the analog outputs' words (read: the commanded word)
// Within a table the modules of its kind take consecutive slots in index
// order: the k-th (from 0) digital output's line L is coil 32 k + L, the k-th
// analog input's word is input registers 2 k (high 16 bits) and 2 k + 1 (low
// 16 bits). A SCADA engineer copies this into the HMI; describe() says it.
#ifndef ZELKIOD_MODBUS_REGISTER_MAP_H
#define ZELKIOD_MODBUS_REGISTER_MAP_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/front_end.h"

namespace zelkio::daemon::modbus {

inline constexpr uint32_t kLinesPerModule = 32;
inline constexpr uint32_t kRegistersPerWord = 2;  // high 16 bits first

enum class Table : uint8_t { kCoils, kDiscreteInputs, kInputRegisters, kHoldingRegisters };
inline constexpr size_t kTables = 4;

// The tables' contents, one element per address: 0 or 1 for the bit
// tables, 16-bit registers for the others.
struct TableImage {
    std::vector<uint8_t> coils;
    std::vector<uint8_t> discrete_inputs;
    std::vector<uint16_t> input_registers;
    std::vector<uint16_t> holding_registers;
};

class RegisterMap {
  public:
    explicit RegisterMap(const std::vector<ModuleInfo> &modules);

    // Addresses in the table: 0 to size - 1.
    uint32_t size(Table table) const;
    bool covers(Table table, uint32_t address, uint32_t count) const {
        return count > 0 && address < size(table) && count <= size(table) - address;
    }
    // The module index behind a slot of the table.
    uint32_t module_at(Table table, uint32_t address) const;

    // The tables as the snapshot shows them.
    void fill(const Snapshot &snapshot, TableImage &image) const;

    // The changes that writing `levels` (0 or 1 each) from coil `address` on
    // asks for: one per module. covers() must hold.
    std::vector<LineChange> coil_changes(uint32_t address,
                                         const std::vector<uint8_t> &levels) const;
    // The changes that writing `values` from holding register `address` on
    // asks for: one whole word per module, the half not written taken from
    // `current` (per module index). covers() must hold.
    std::vector<LineChange> register_changes(uint32_t address, const std::vector<uint16_t> &values,
                                             const std::vector<uint32_t> &current) const;

    // The map as log lines, one per module.
    std::vector<std::string> describe(const std::vector<ModuleInfo> &modules) const;

  private:
    const std::vector<uint32_t> &slots(Table table) const {
        return slots_[static_cast<size_t>(table)];
    }

    // Per table, the module index of each slot.
    std::array<std::vector<uint32_t>, kTables> slots_;
};

}  // namespace zelkio::daemon::modbus

#endif
