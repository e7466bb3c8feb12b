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
#ifndef ZELKIO_SIM_SANITIZER_RUNTIME
#define ZELKIO_SIM_SANITIZER_RUNTIME ""
#endif

constexpr const char kBuildPath[] = ZELKIO_SIM_PRELOAD_BUILD_PATH;
// Relative to the directory of the running executable.
constexpr const char kInstallPath[] = ZELKIO_SIM_PRELOAD_INSTALL_PATH;
constexpr const char kSanitizerRuntime[] = ZELKIO_SIM_SANITIZER_RUNTIME;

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
            if (!current.empty()) {
                entries.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.push_back(ch);
        }
    }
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
    const std::string stem = name.substr(0, name.find(".so"));
    for (const std::string &e : entries) {
        if (std::filesystem::path(e).filename().string().rfind(stem + ".so", 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::filesystem::path preload_library_path() {
    if (*kInstallPath != '\0') {
        const auto dir = executable_directory();
        if (!dir.empty() && std::filesystem::exists(dir / kInstallPath)) {
            return std::filesystem::weakly_canonical(dir / kInstallPath);
        }
    }
    if (*kBuildPath != '\0' && std::filesystem::exists(kBuildPath)) {
        return kBuildPath;
    }
    throw std::runtime_error("cannot find the preload library (" + std::string(kBuildPath) + ")");
}

std::string preload_value(std::string_view inherited, const std::filesystem::path &preload) {
    std::vector<std::string> entries = split_entries(inherited);
    if (*kSanitizerRuntime != '\0' && !holds_runtime(entries, kSanitizerRuntime)) {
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
