// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "watcher.h"

#include "output.h"

namespace zelkio::tool {
namespace {

// Turns repeated readings of the watched operands into change events, filters them by edge and
// formats them as text or JSON. An event carries the operand's index, so the caller looks the
// operand up in the same Watcher before formatting it.
const char *edge_of(const WatchEvent &event) {
    return event.shown != 0 ? "rising" : "falling";
}

}  // namespace

// Entry i of last_ belongs to operands_[i]; poll() relies on both having the same length and
// order.
Watcher::Watcher(std::vector<Operand> operands) : operands_(std::move(operands)) {
    last_.reserve(operands_.size());
    for (const Operand &operand : operands_) {
        last_.push_back(observed(operand));
    }
}

void Watcher::poll(std::vector<WatchEvent> &events) {
    for (size_t i = 0; i < operands_.size(); ++i) {
        const uint32_t now = observed(operands_[i]);
        if (now != last_[i]) {
            last_[i] = now;
            events.push_back({i, now});
        }
    }
}

bool EdgeFilter::passes(const WatchEvent &event) const {
    if (!any()) {
        return true;
    }
    // By this test a module word going from 2 to 1 would count as rising, so watch_command refuses
    // modules when a flag is set.
    return event.shown != 0 ? rising : falling;
}

std::string event_text(const Operand &operand, const WatchEvent &event, const std::string &stamp) {
    if (operand.bit) {
        return stamp + " " + operand.text + " " + std::to_string(event.shown) + " " +
               edge_of(event);
    }
    return stamp + " " + operand.text + " " + hex_word(event.shown);
}

nlohmann::ordered_json shown_json(const Operand &operand, uint32_t shown) {
    return {{"operand", operand.text}, {operand.bit ? "level" : "value", shown}};
}

nlohmann::ordered_json event_json(const Operand &operand, const WatchEvent &event,
                                  const std::string &stamp, int64_t time_us) {
    nlohmann::ordered_json line = {{"time", stamp}, {"time_us", time_us}};
    // Merged after the stamps because ordered_json prints keys in insertion order.
    line.update(shown_json(operand, event.shown));
    if (operand.bit) {
        line["edge"] = edge_of(event);
    }
    return line;
}

}  // namespace zelkio::tool
