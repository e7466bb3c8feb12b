// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What a program is started with: its environment and the arrays execve
// takes. Built before the fork, so that the child only execs.
#ifndef ZELKIO_COMMON_EXEC_ARGUMENTS_H
#define ZELKIO_COMMON_EXEC_ARGUMENTS_H

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelkio::common {

// This process's environment with `overrides` ("NAME=value") in place of
// same-named entries, in their order; of several overrides of one name,
// the last.
inline std::vector<std::string> environment_with(const std::vector<std::string> &overrides) {
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string &o : overrides) {
        bool replaced = false;
        for (std::string &entry : env) {
            if (name_of(entry) == name_of(o)) {
                entry = o;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            env.push_back(o);
        }
    }
    return env;
}

// `texts` as a NULL-terminated array for execve; valid while `texts` is.
inline std::vector<char *> exec_pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    out.reserve(texts.size() + 1);
    for (std::string &t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace zelkio::common

#endif
