// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "launch.h"

#include <cstdlib>
#include <sstream>

namespace zelkio::test {

// Builds the command that starts a program: unchanged when no emulator is configured, otherwise
// prefixed with the emulator's words, which are split at whitespace, so none can contain a blank.
std::vector<std::string> emulator() {
    const char *value = std::getenv("ZELKIO_TEST_EMULATOR");
    std::vector<std::string> words;
    std::istringstream in(value != nullptr ? value : "");
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

bool emulated() {
    return !emulator().empty();
}

Launch launch(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    std::vector<std::string> prefix = emulator();
    if (prefix.empty()) {
        return {argv, env};
    }
    // With the emulator "qemu-arm", env {"A=1"} and argv {"/x", "y"}, the result is qemu-arm -E
    // A=1 /x y, with no variables left for the emulator itself.
    for (const std::string &entry : env) {
        prefix.push_back("-E");
        prefix.push_back(entry);
    }
    prefix.insert(prefix.end(), argv.begin(), argv.end());
    return {prefix, {}};
}

}  // namespace zelkio::test
