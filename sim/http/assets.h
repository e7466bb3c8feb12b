// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The panel's files (sim/http/assets/), compiled into the program by the
// build (embed_assets.cmake), so that serving the panel reads nothing from
// disk and fetches nothing from the network.
#ifndef ZELKIO_SIM_HTTP_ASSETS_H
#define ZELKIO_SIM_HTTP_ASSETS_H

#include <span>
#include <string_view>

namespace zelkio::sim::http {

struct Asset {
    std::string_view name;   // "index.html"
    std::string_view bytes;  // the file's content
};

std::span<const Asset> assets();

}  // namespace zelkio::sim::http

#endif
