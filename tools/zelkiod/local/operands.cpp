// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/operands.h"

#include <cerrno>

#include "common/operand.h"

namespace zelkio::daemon {
namespace {

// Turns the operand texts of a request into targets and shows those targets in a snapshot. A text
// is resolved to a module descriptor through the library's own lookups, and the descriptor is then
// mapped to the module's index, which picks the words in each snapshot. Bad input leaves as a
// RequestError, so a caller has one type to catch.
const quorb::ModuleLookup &library_lookup() {
    static constexpr quorb::ModuleLookup kLookup{&GetModule, &GetModuleByName};
    return kLookup;
}

// Needs a bit below 32. The shift binds before the mask: word 10 (binary 1010) with bit 3 gives 1,
// with bit 2 gives 0.
uint32_t line_of(uint32_t word, uint32_t bit) {
    return word >> bit & 1U;
}

}  // namespace

void refuse_nul(const std::string &text, const std::string &what) {
    if (text.find('\0') != std::string::npos) {
        throw RequestError(EINVAL, what + " must not hold a NUL character");
    }
}

// Keeps a reference to the list, which must outlive the reader.
OperandReader::OperandReader(const std::vector<ModuleInfo> &modules) : modules_(modules) {
    for (const ModuleInfo &module : modules) {
        ModuleType type = 0;
        index_.emplace(GetModule(module.index, &type), module.index);
    }
}

Target OperandReader::read(const std::string &text) const {
    refuse_nul(text, "an operand");
    common::Operand operand;
    try {
        operand = common::resolve_operand(text, library_lookup());
    } catch (const common::UsageError &e) {
        throw RequestError(EINVAL, e.what());
    }
    const auto found = index_.find(operand.module);
    if (found == index_.end()) {
        throw RequestError(EINVAL, "invalid module: " + text);
    }
    // The index also serves as a position in modules_, so the list must be ordered by module
    // index.
    Target target{text, found->second, modules_[found->second].kind, operand.bit};
    if (target.kind == ModuleKind::kAnalogOutput && target.bit) {
        throw RequestError(EINVAL, text + ": an analog output has no lines, only its word");
    }
    return target;
}

std::vector<Target> OperandReader::read_list(const Json &texts) const {
    if (!texts.is_array()) {
        throw RequestError(EINVAL, "lines must be a list of operands");
    }
    std::vector<Target> targets;
    // The first bad operand refuses the whole list; an empty list gives no targets.
    for (const Json &text : texts) {
        if (!text.is_string()) {
            throw RequestError(EINVAL, "an operand must be a string");
        }
        targets.push_back(read(text.get<std::string>()));
    }
    return targets;
}

Json shown(const Target &target, const Snapshot &snapshot) {
    const uint32_t value = snapshot.value[target.module];
    const uint32_t readback = snapshot.readback[target.module];
    Json shown{{"operand", target.text}};
    if (!target.bit) {
        shown["value"] = value;
        shown["readback"] = readback;
    } else if (target.kind == ModuleKind::kDigitalOutput) {
        // The two can differ while the readback has yet to follow a store.
        shown["level"] = line_of(readback, *target.bit);
        shown["commanded"] = line_of(value, *target.bit);
    } else {
        shown["level"] = line_of(value, *target.bit);
    }
    return shown;
}

// XOR leaves the bits that differ: value 4 turning into 6 leaves 2, a change for bit 1 but not for
// bit 2. Without a bit the mask covers the whole word.
bool changed(const Target &target, const Snapshot &before, const Snapshot &after) {
    const uint32_t mask = target.mask();
    const uint32_t m = target.module;
    return ((before.value[m] ^ after.value[m]) & mask) != 0 ||
           ((before.readback[m] ^ after.readback[m]) & mask) != 0;
}

}  // namespace zelkio::daemon
