// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "line_changes.h"

#include <algorithm>

#include "failure.h"

namespace zelkio::tool {

// Turns line settings into one mask and levels pair per module, then uses that pair both to write
// the value words and to compare them with the readback words later. Setting bit 0 high and bit 3
// low gives mask 0x9 and levels 0x1; the 0 at bit 3 means low only because mask has that bit.
std::vector<ModuleChange> group_by_module(const std::vector<LineSetting> &settings) {
    std::vector<ModuleChange> changes;
    for (const LineSetting &setting : settings) {
        const uint32_t mask = 1U << *setting.line.bit;
        auto change = std::find_if(changes.begin(), changes.end(), [&](const ModuleChange &c) {
            return c.module == setting.line.module;
        });
        if (change == changes.end()) {
            changes.push_back({setting.line.module, 0, 0, {}});
            // push_back may move the elements, so the iterator is taken afresh.
            change = changes.end() - 1;
        }
        if ((change->mask & mask) != 0) {
            throw UsageError("line " + setting.line.text + " is given twice");
        }
        change->mask |= mask;
        change->levels |= setting.level ? mask : 0;
        change->lines.push_back({setting.line.text, mask});
    }
    return changes;
}

void apply(const std::vector<ModuleChange> &changes) noexcept {
    for (const ModuleChange &change : changes) {
        const uint32_t commanded = change.module->value;
        // With that pair, a commanded 0xC becomes 0x4 | 0x1 = 0x5.
        change.module->value = (commanded & ~change.mask) | change.levels;
    }
}

std::vector<std::string> lines_not_followed(const std::vector<ModuleChange> &changes) {
    std::vector<std::string> lines;
    for (const ModuleChange &change : changes) {
        const uint32_t applied = change.module->readback;
        for (const ChangedLine &line : change.lines) {
            if ((applied & line.mask) != (change.levels & line.mask)) {
                lines.push_back(line.text);
            }
        }
    }
    return lines;
}

}  // namespace zelkio::tool
