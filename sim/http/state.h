// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What the HTTP interface shows of a running controller: the whole state
// as JSON (docs/sim-http.md), and a cheap sample of what a panel shows, to
// tell when that changed.
#ifndef ZELKIO_SIM_HTTP_STATE_H
#define ZELKIO_SIM_HTTP_STATE_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "controller.h"

namespace zelkio::sim::http {

// "DO1", or the index for a module without a name.
std::string module_label(const Model &model, uint32_t module);
// "DO1:3".
std::string line_label(const Model &model, uint32_t module, uint32_t bit);

nlohmann::json state_json(const Controller &controller);

// The descriptor words, stuck lines, broken wires, whether the cycle runs
// and how many commands came: everything that changes without a request
// to this interface. The statistics are left out (they move every cycle).
struct PlantSample {
    std::vector<uint32_t> words;
    std::vector<bool> broken;
    bool running = false;
    uint64_t commands = 0;

    bool operator==(const PlantSample &) const = default;
};
PlantSample sample_plant(const Controller &controller);

// JSON text as sent: bytes that are not UTF-8 (a command written to the
// control file may hold any) replaced rather than refused.
std::string json_text(const nlohmann::json &value);

}  // namespace zelkio::sim::http

#endif
