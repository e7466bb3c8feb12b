// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What the tests of zelkio under zelkio-sim share: this directory's models
// and the program's command line.
#ifndef ZELKIO_TESTS_ZELKIO_UNDER_SIM_H
#define ZELKIO_TESTS_ZELKIO_UNDER_SIM_H

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace zelkio::tool::test {

// model.toml's descriptor table.
inline constexpr uint32_t kTableBase = 0x10000;
inline constexpr uint32_t kModSize = 64;
inline constexpr uint32_t kValueOffset = 12;  // of a descriptor's value word

// A model of this directory.
inline std::string model(const char *name) {
    return zelkio::test::build_setting("ZELKIO_TEST_MODELS") + "/" + name;
}

// zelkio ARGS.
inline std::vector<std::string> zelkio_argv(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {zelkio::test::build_setting("ZELKIO_PATH")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace zelkio::tool::test

#endif
