// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The output lines that one `set` changes, gathered per module so that each
// module's value word takes one load and one store with all of its lines.
#ifndef ZELKIO_TOOL_LINE_CHANGES_H
#define ZELKIO_TOOL_LINE_CHANGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "operand.h"
#include "zelkio.h"

namespace zelkio::tool {

struct ChangedLine {
    std::string text;  // the line as given, MOD:BIT
    uint32_t mask;
};

struct ModuleChange {
    ModuleDescriptor *module;
    uint32_t mask = 0;    // the lines this change sets
    uint32_t levels = 0;  // their new levels, within mask
    std::vector<ChangedLine> lines;
};

// In the order the modules first appear. A line given twice (also through
// an index and a name of the same module) is a UsageError.
std::vector<ModuleChange> group_by_module(const std::vector<LineSetting> &settings);

// One load and one store of each module's value word; its other lines keep
// their levels. Not atomic against another writer of the same word.
void apply(const std::vector<ModuleChange> &changes) noexcept;

// The lines whose readback does not show the level set, in given order.
std::vector<std::string> lines_not_followed(const std::vector<ModuleChange> &changes);

}  // namespace zelkio::tool

#endif
