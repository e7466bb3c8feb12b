// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Who holds which output line: one holder (or none) per line of each
// module. Not thread-safe; the core guards it.
#ifndef ZELKIOD_CORE_CLAIMS_H
#define ZELKIOD_CORE_CLAIMS_H

#include <array>
#include <cstdint>
#include <vector>

#include "core/front_end.h"

namespace zelkio::daemon {

inline constexpr HolderId kNoHolder = 0;

class Claims {
  public:
    explicit Claims(size_t module_count) : holders_(module_count) {}

    // Takes every line (bits ignored) for `holder`, or none: the holder of
    // the first line someone else has.
    HolderId claim(HolderId holder, const std::vector<LineChange> &lines);
    // The given lines the holder has; all of them when `lines` is empty.
    // The lines it had, one change per module, in module order.
    std::vector<LineChange> release(HolderId holder, const std::vector<LineChange> &lines);

    // Whether `holder` has every line of `mask`.
    bool holds(HolderId holder, uint32_t module, uint32_t mask) const;
    // The first holder other than `holder` of a line of `mask`, or kNoHolder.
    HolderId other_holder(HolderId holder, uint32_t module, uint32_t mask) const;

  private:
    using ModuleHolders = std::array<HolderId, 32>;  // per line

    std::vector<ModuleHolders> holders_;
};

}  // namespace zelkio::daemon

#endif
