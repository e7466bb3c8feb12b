// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/claims.h"

namespace zelkio::daemon {
namespace {

template <typename Visit>
void for_each_line(uint32_t mask, Visit visit) {
    for (uint32_t line = 0; line < 32; ++line) {
        if ((mask >> line & 1U) != 0) {
            visit(line);
        }
    }
}

}  // namespace

// Checks every line before writing any, so a conflict leaves all claims as they were. Module
// indexes are used unchecked here and must already be in range.
HolderId Claims::claim(HolderId holder, const std::vector<LineChange> &lines) {
    for (const LineChange &change : lines) {
        if (const HolderId other = other_holder(holder, change.module, change.mask)) {
            return other;
        }
    }
    for (const LineChange &change : lines) {
        for_each_line(change.mask, [&](uint32_t line) { holders_[change.module][line] = holder; });
    }
    return kNoHolder;
}

std::vector<LineChange> Claims::release(HolderId holder, const std::vector<LineChange> &lines) {
    // Gathering the dropped lines per module merges repeated entries: held masks 0x1 and 0x4 of
    // module 2 come back as one change with mask 0x5. Indexing by module also gives the result its
    // module order.
    std::vector<uint32_t> dropped(holders_.size(), 0);  // per module
    const auto drop = [&](uint32_t module, uint32_t mask) {
        for_each_line(mask, [&](uint32_t line) {
            if (holders_[module][line] == holder) {
                holders_[module][line] = kNoHolder;
                // Reached only for a line still held, so a line named twice is dropped once and
                // another holder's line is neither freed nor reported.
                dropped[module] |= 1U << line;
            }
        });
    };
    if (lines.empty()) {
        for (uint32_t module = 0; module < holders_.size(); ++module) {
            drop(module, ~uint32_t{0});
        }
    }
    for (const LineChange &change : lines) {
        drop(change.module, change.mask);
    }
    std::vector<LineChange> released;
    for (uint32_t module = 0; module < dropped.size(); ++module) {
        if (dropped[module] != 0) {
            released.push_back({module, dropped[module], 0});
        }
    }
    return released;
}

bool Claims::holds(HolderId holder, uint32_t module, uint32_t mask) const {
    // An empty mask leaves this true.
    bool all = true;
    for_each_line(mask, [&](uint32_t line) { all = all && holders_[module][line] == holder; });
    return all;
}

HolderId Claims::other_holder(HolderId holder, uint32_t module, uint32_t mask) const {
    HolderId other = kNoHolder;
    for_each_line(mask, [&](uint32_t line) {
        const HolderId h = holders_[module][line];
        // Once set, the result stays, so later lines held by others do not replace it.
        if (other == kNoHolder && h != kNoHolder && h != holder) {
            other = h;
        }
    });
    return other;
}

}  // namespace zelkio::daemon
