// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The bundled default model, embedded at build time so that the simulator
// runs without its source tree.
#ifndef ZELKIO_SIM_MODEL_DEFAULT_MODEL_TEXT_H
#define ZELKIO_SIM_MODEL_DEFAULT_MODEL_TEXT_H

#include <string_view>

namespace zelkio::sim {

extern const std::string_view kDefaultModelToml;   // examples/default.toml
extern const std::string_view kDefaultFactoryXml;  // examples/factory.xml

}  // namespace zelkio::sim

#endif
