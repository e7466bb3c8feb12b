// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What `watch` sees: the changes of watched lines and words between two
// polls, and how each change is printed.
#ifndef ZELKIO_TOOL_WATCHER_H
#define ZELKIO_TOOL_WATCHER_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "operand.h"

namespace zelkio::tool {

struct WatchEvent {
    size_t operand;  // index into the watched operands
    uint32_t shown;  // the new level (a line) or word (a module)
};

class Watcher {
  public:
    // Takes the operands' present levels as the starting point.
    explicit Watcher(std::vector<Operand> operands);
    // Appends one event per operand whose level or word differs from the
    // last poll. A line that changes and changes back between two polls is
    // not seen.
    void poll(std::vector<WatchEvent> &events);
    const Operand &operand(size_t i) const { return operands_[i]; }

  private:
    std::vector<Operand> operands_;
    std::vector<uint32_t> last_;
};

// The edges that `watch --rising/--falling` prints; a module's word has
// none and is refused with either.
struct EdgeFilter {
    bool rising = false;
    bool falling = false;
    bool any() const { return rising || falling; }
    bool passes(const WatchEvent &event) const;
};

// "STAMP OPERAND LEVEL rising|falling" or "STAMP OPERAND 0xWORD".
std::string event_text(const Operand &operand, const WatchEvent &event, const std::string &stamp);
// {"operand", "level"} for a line, {"operand", "value"} for a module: what
// `get --json` prints and a change begins with.
nlohmann::ordered_json shown_json(const Operand &operand, uint32_t shown);
// {"time", "time_us", "operand", "level", "edge"} or {..., "value"}.
nlohmann::ordered_json event_json(const Operand &operand, const WatchEvent &event,
                                  const std::string &stamp, int64_t time_us);

}  // namespace zelkio::tool

#endif
