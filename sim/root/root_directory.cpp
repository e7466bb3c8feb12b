// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "root/root_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/trusted_directory.h"
#include "core/paths.h"
#include "preload/sim_paths.h"

namespace zelkio::sim {
namespace {

// Maps managed paths such as "/dev/mem" onto one host directory and keeps file contents and
// refusals there. The constructor settles path_ and sets created_, which later decides whether the
// destructor deletes the directory itself or just its entries. The other methods join path_ with
// the managed path once its leading slashes are gone. A refusal is a small text file below
// kDenyDir holding the errno: deny writes it and denied reads it back, so that state lives on disk
// and not in the object.
std::filesystem::path make_temporary_directory() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp");
    pattern += "/zelkio-sim.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make a temporary directory " + pattern);
    }
    return pattern;
}

// "/dev/mem" -> "dev/mem": a managed path as a path relative to the root.
std::filesystem::path relative(std::string_view managed_path) {
    // Joining a path with an absolute one drops the left side, so root / "/dev/mem" would name the
    // host's own /dev/mem if the slashes stayed.
    while (!managed_path.empty() && managed_path.front() == '/') {
        managed_path.remove_prefix(1);
    }
    return std::filesystem::path(managed_path);
}

// The simulator writes the driver's files into the root, perhaps as root:
// in a root that others could change, sticky or not, they could put links
// to files of their choosing where those files go.
void check_trusted(const std::filesystem::path &root) {
    (void)close(common::open_trusted_directory(root.string()));
}

}  // namespace

RootDirectory::RootDirectory(const std::filesystem::path &path) {
    path_ = path.empty() ? make_temporary_directory() : std::filesystem::absolute(path);
    created_ = path.empty() || std::filesystem::create_directories(path_);
    try {
        check_trusted(path_);
    } catch (...) {
        std::error_code ignored;
        if (created_) {
            std::filesystem::remove(path_, ignored);  // still empty
        }
        throw;
    }
    if (!std::filesystem::is_empty(path_)) {
        throw std::runtime_error(path_.string() + " is not empty");
    }
    // What holds a managed directory is there from the start, as /run is
    // after every boot; the directory itself is made by whoever needs it.
    for (const char *directory : kManagedDirectories) {
        std::error_code error;
        std::filesystem::create_directories(file(directory).parent_path(), error);
        if (error) {
            remove_contents();  // no destructor runs for a constructor that throws
            throw std::system_error(error, "cannot make " + file(directory).parent_path().string());
        }
    }
}

RootDirectory::~RootDirectory() {
    remove_contents();
}

void RootDirectory::remove_contents() const noexcept {
    std::error_code ignored;
    if (created_) {
        std::filesystem::remove_all(path_, ignored);
        return;
    }
    for (const auto &entry : std::filesystem::directory_iterator(path_, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

std::filesystem::path RootDirectory::file(std::string_view managed_path) const {
    return path_ / relative(managed_path);
}

void RootDirectory::deny(std::string_view managed_path, int error) const {
    const std::filesystem::path deny_file = path_ / kDenyDir / relative(managed_path);
    // Removing a missing file is no error here, so allowing a path that was never denied does
    // nothing.
    if (error == 0) {
        std::filesystem::remove(deny_file);
        return;
    }
    std::filesystem::create_directories(deny_file.parent_path());
    std::ofstream out(deny_file, std::ios::trunc);
    out << error << '\n';
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + deny_file.string());
    }
}

int RootDirectory::denied(std::string_view managed_path) const {
    std::ifstream in(path_ / kDenyDir / relative(managed_path));
    int error = 0;
    // A missing file fails the extraction just as unreadable text does, and both count as allowed.
    return in >> error ? error : 0;
}

void RootDirectory::write(std::string_view managed_path, std::string_view bytes) const {
    const std::filesystem::path target = file(managed_path);
    std::filesystem::create_directories(target.parent_path());
    // A rename cannot put a file in the place of a directory, so the directory has to go first.
    if (std::filesystem::is_directory(target)) {
        std::filesystem::remove_all(target);
    }
    // Written aside and renamed, so a reader never sees half a file.
    const std::filesystem::path staged = target.string() + ".new";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + staged.string());
        }
    }
    std::filesystem::rename(staged, target);
}

void RootDirectory::remove(std::string_view managed_path) const {
    std::filesystem::remove_all(file(managed_path));
}

}  // namespace zelkio::sim
