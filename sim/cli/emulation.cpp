// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/emulation.h"

#include <elf.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "root/environment.h"

namespace zelkio::sim {
namespace {

constexpr const char kPreloadVariable[] = "LD_PRELOAD=";
constexpr const char kDefaultEmulator[] = "qemu-arm";
// Debian's multiarch packages put the ARM loader and libraries in the host's
// own root, so that is the emulator's library prefix.
constexpr const char kLibraryPrefix[] = "/";

#if defined(__arm__)
constexpr bool kArmBuild = true;
#else
constexpr bool kArmBuild = false;
#endif

// `name` as exec would find it: a name holding '/' as it is, else the first
// executable file of that name in PATH; empty when there is none.
std::string find_in_path(const std::string &name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::vector<std::string> split_blanks(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::vector<std::string> emulator_command(const std::optional<std::string> &named,
                                          const std::string &program) {
    if (named) {
        std::vector<std::string> words = split_blanks(*named);
        if (words.empty()) {
            throw std::runtime_error("--emulator: empty command");
        }
        return words;
    }
    const std::string found = find_in_path(kDefaultEmulator);
    if (found.empty()) {
        throw std::runtime_error(program + " is a 32-bit ARM program and " + kDefaultEmulator +
                                 " is not on PATH (install qemu-user, or name an emulator "
                                 "with --emulator)");
    }
    return {found, "-L", kLibraryPrefix};
}

// The emulated process's LD_PRELOAD: the ARM preload named; else on an ARM
// build the native value (this preload is the ARM one); on the PC only the
// ARM preload, since the host's entries (a sanitizer runtime, say) cannot
// load into an ARM process.
std::string guest_preload(const std::vector<std::string> &environment,
                          const std::optional<std::string> &named) {
    if (named) {
        return std::filesystem::absolute(*named).string();
    }
    if (kArmBuild) {
        for (const std::string &entry : environment) {
            if (entry.rfind(kPreloadVariable, 0) == 0) {
                return entry.substr(std::strlen(kPreloadVariable));
            }
        }
    }
    return arm_preload_library_path().string();
}

}  // namespace

bool is_arm_program(const std::string &program) {
    const std::string path = find_in_path(program);
    std::ifstream in(path, std::ios::binary);
    Elf32_Ehdr header{};
    if (path.empty() || !in.read(reinterpret_cast<char *>(&header), sizeof header)) {
        return false;
    }
    // ARM Linux programs are little-endian, as is every host this runs on.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS32 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
           header.e_machine == EM_ARM;
}

Start start_for(const std::vector<std::string> &command,
                const std::vector<std::string> &environment, const Emulation &emulation) {
    if (command.empty() || (kArmBuild && !emulation.emulator) || !is_arm_program(command.front())) {
        return {command, environment};
    }
    Start start{emulator_command(emulation.emulator, command.front()), {kPreloadVariable}};
    for (const std::string &entry : environment) {
        start.command.emplace_back("-E");
        start.command.push_back(entry.rfind(kPreloadVariable, 0) == 0
                                    ? kPreloadVariable +
                                          guest_preload(environment, emulation.arm_preload)
                                    : entry);
    }
    start.command.insert(start.command.end(), command.begin(), command.end());
    return start;
}

}  // namespace zelkio::sim
