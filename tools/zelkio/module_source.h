// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Where get, set and watch find the modules and their words: the library's
// mapping (the direct path), or zelkiod, whose module table and words this
// process mirrors in descriptors of its own. Operands resolve, show and
// change the same way on either path, so both print the same.
#ifndef ZELKIO_TOOL_MODULE_SOURCE_H
#define ZELKIO_TOOL_MODULE_SOURCE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "binding.h"
#include "daemon_client.h"
#include "line_changes.h"
#include "operand.h"

namespace zelkio::tool {

class ModuleSource {
  public:
    virtual ~ModuleSource() = default;

    // Where operands are looked up.
    virtual const quorb::ModuleLookup &lookup() const noexcept = 0;
    // Brings every module's words up to date as one reading; the mapping
    // always is.
    virtual void refresh() = 0;
    // One store per module word with all of its lines (set).
    virtual void store(const std::vector<ModuleChange> &changes) = 0;

    // watch: starts following `operands`' modules and takes their present
    // words.
    virtual void follow(const std::vector<Operand> &operands) = 0;
    // The time of day, in microseconds, at which the words were last seen.
    virtual int64_t seen_at_us() = 0;
    // Waits until the words may have changed: `period_us` on the mapping,
    // the daemon's next change event through it. A signal ends the wait
    // early.
    virtual void await_change(uint32_t period_us) = 0;
};

// The mapping (require_modules() checked) or a connection to the daemon.
std::unique_ptr<ModuleSource> open_module_source(const DaemonRoute &route);

}  // namespace zelkio::tool

#endif
