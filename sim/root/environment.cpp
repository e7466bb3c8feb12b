// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "root/environment.h"

#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace zelkio::sim {
namespace {

#ifndef ZELKIO_SIM_PRELOAD_BUILD_PATH
#define ZELKIO_SIM_PRELOAD_BUILD_PATH ""
#endif
#ifndef ZELKIO_SIM_PRELOAD_INSTALL_PATH
#define ZELKIO_SIM_PRELOAD_INSTALL_PATH ""
#endif
#ifndef ZELKIO_SIM_ARM_PRELOAD_BUILD_PATH
#define ZELKIO_SIM_ARM_PRELOAD_BUILD_PATH ""
#endif
#ifndef ZELKIO_SIM_ARM_PRELOAD_INSTALL_PATH
#define ZELKIO_SIM_ARM_PRELOAD_INSTALL_PATH ""
#endif
#ifndef ZELKIO_SIM_SANITIZER_RUNTIME
#define ZELKIO_SIM_SANITIZER_RUNTIME ""
#endif

constexpr const char kBuildPath[] = ZELKIO_SIM_PRELOAD_BUILD_PATH;
// Relative to the directory of the running executable.
constexpr const char kInstallPath[] = ZELKIO_SIM_PRELOAD_INSTALL_PATH;
constexpr const char kArmBuildPath[] = ZELKIO_SIM_ARM_PRELOAD_BUILD_PATH;
constexpr const char kArmInstallPath[] = ZELKIO_SIM_ARM_PRELOAD_INSTALL_PATH;
constexpr const char kSanitizerRuntime[] = ZELKIO_SIM_SANITIZER_RUNTIME;

// The error_code overload turns a failed read of the link into an empty path instead of an
// exception; installed_or_built() then skips the installed file and tries the build's.
std::filesystem::path executable_directory() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

// The loader takes entries separated by colons or blanks.
std::vector<std::string> split_entries(std::string_view list) {
    std::vector<std::string> entries;
    std::string current;
    for (const char ch : list) {
        if (ch == ':' || ch == ' ' || ch == '\t') {
            // Adjacent, leading and trailing separators yield no empty entries: "a.so: b.so" gives
            // "a.so" and "b.so".
            if (!current.empty()) {
                entries.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // entry is gathered.
                current.clear();
            }
        } else {
            current.push_back(ch);
        }
    }
    // The last entry has no separator after it to push it.
    if (!current.empty()) {
        entries.push_back(std::move(current));
    }
    return entries;
}

bool holds(const std::vector<std::string> &entries, const std::string &entry) {
    for (const std::string &e : entries) {
        if (e == entry) {
            return true;
        }
    }
    return false;
}

// True when a sanitizer runtime is listed already, under whatever path or
// version suffix ("libasan.so.8" and "/usr/lib/.../libasan.so" are one).
bool holds_runtime(const std::vector<std::string> &entries, const std::string &runtime) {
    const std::string name = std::filesystem::path(runtime).filename().string();
    // "libasan.so.8" is cut to "libasan"; a name without ".so" is kept whole, since find() then
    // gives npos.
    const std::string stem = name.substr(0, name.find(".so"));
    for (const std::string &e : entries) {
        // rfind() from position 0 is a prefix test. Putting ".so" back after the stem keeps a
        // longer name such as "libasan_extra.so" from matching "libasan".
        if (std::filesystem::path(e).filename().string().rfind(stem + ".so", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The installed file (relative to the executable) when there is one, else
// the build's; empty when neither exists.
std::filesystem::path installed_or_built(const char *install_path, const char *build_path) {
    if (*install_path != '\0') {
        const auto dir = executable_directory();
        // With an empty directory the relative install path would be looked up from the current
        // directory, hence the check first.
        if (!dir.empty() && std::filesystem::exists(dir / install_path)) {
            // Resolves ".." and symlinks, so that the string comparison in preload_value() meets
            // one spelling of the installed file.
            return std::filesystem::weakly_canonical(dir / install_path);
        }
    }
    if (*build_path != '\0' && std::filesystem::exists(build_path)) {
        return build_path;
    }
    return {};
}

}  // namespace

std::filesystem::path preload_library_path() {
    auto path = installed_or_built(kInstallPath, kBuildPath);
    if (path.empty()) {
        throw std::runtime_error("cannot find the preload library (" + std::string(kBuildPath) +
                                 ")");
    }
    return path;
}

std::filesystem::path arm_preload_library_path() {
#if defined(__arm__)
    // In a 32-bit ARM build the native preload is already the one such programs need.
    return preload_library_path();
#else
    auto path = installed_or_built(kArmInstallPath, kArmBuildPath);
    if (path.empty()) {
        // Worked out again only for the message.
        const auto installed = executable_directory() / kArmInstallPath;
        throw std::runtime_error(
            "no armhf preload for 32-bit ARM programs (looked for " +
            installed.lexically_normal().string() + " and " + kArmBuildPath +
            "): build it with `cmake --preset armhf && cmake --build --preset armhf`, or "
            "name one with --arm-preload");
    }
    return path;
#endif
}

// Keeps the inherited entries in their order, with the sanitizer runtime before them and the
// preload after: "a.so b.so" becomes "runtime:a.so:b.so:preload". Feeding the result back in adds
// nothing, so nested launches do not grow the list.
std::string preload_value(std::string_view inherited, const std::filesystem::path &preload) {
    std::vector<std::string> entries = split_entries(inherited);
    if (*kSanitizerRuntime != '\0' && !holds_runtime(entries, kSanitizerRuntime)) {
        // AddressSanitizer expects its runtime to come first among the loaded libraries, so it
        // goes ahead of the inherited entries.
        entries.insert(entries.begin(), kSanitizerRuntime);
    }
    if (!holds(entries, preload.string())) {
        entries.push_back(preload.string());
    }
    std::string value;
    for (const std::string &e : entries) {
        value += (value.empty() ? "" : ":") + e;
    }
    return value;
}

}  // namespace zelkio::sim
