// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/socket_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/exit_status.h"
#include "common/trusted_directory.h"
#include "core/log.h"

namespace zelkio::daemon {
namespace {

constexpr int kBacklog = 64;
constexpr mode_t kSocketMode = 0660;
constexpr mode_t kDirectoryMode = 0755;

std::string reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

sockaddr_un address_of(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the socket path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// "/run/zelkio/zelkiod.sock" -> "zelkiod.sock".
std::string name_of(const std::string &path) {
    std::string name = std::filesystem::path(path).filename();
    if (name.empty() || name == "." || name == "..") {
        throw common::UsageError("the socket path names no file: " + path);
    }
    return name;
}

// "/run/zelkio/zelkiod.sock" -> "/run/zelkio"; "zelkiod.sock" -> ".".
std::filesystem::path directory_of(const std::string &path) {
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    return directory.empty() ? "." : directory;
}

// The socket's directory, made when missing: /run is a tmpfs, so when
// zelkiod runs by hand /run/zelkio is gone after every boot. It is made
// only in a directory that passes, and then must pass itself. Sticky ones
// pass (/tmp): zelkiod makes its names there by mkdir and bind, which
// follow no link, and looks at them without following; in a sticky
// directory no one else can swap them.
int open_socket_directory(const std::filesystem::path &directory) {
    if (directory.has_relative_path() && directory.filename() != "." &&
        directory.filename() != "..") {
        const std::filesystem::path parent = directory.parent_path();
        (void)close(common::open_trusted_directory(parent.empty() ? "." : parent.string(),
                                                   common::Sticky::kPasses));
        if (mkdir(directory.c_str(), kDirectoryMode) == 0) {
            log_info("made " + directory.string());
        }
    }
    return common::open_trusted_directory(directory.string(), common::Sticky::kPasses);
}

// A socket left by a zelkiod that ended without removing it is replaced;
// one that a zelkiod answers on, or anything else at the path, is not.
void remove_stale_socket(int directory_fd, const std::string &name, const std::string &path,
                         const sockaddr_un &address) {
    struct stat status {};
    if (fstatat(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISSOCK(status.st_mode)) {
        throw std::runtime_error(path + " exists and is not a socket");
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr *>(&address),
                                                sizeof address) == 0;
    if (probe >= 0) {
        (void)close(probe);
    }
    if (answered) {
        throw std::runtime_error("a zelkiod already serves on " + path);
    }
    (void)unlinkat(directory_fd, name.c_str(), 0);
}

// A socket bound with its mode already right: the umask makes it 0660 as
// bind creates it, so it is never open to others, and no chmod by name
// follows.
int bound_socket(const sockaddr_un &address, const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(reason("cannot create a socket"));
    }
    const mode_t mask = umask(0777 & ~kSocketMode);
    const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bind_error = errno;
    (void)umask(mask);
    if (bound != 0) {
        (void)close(fd);
        errno = bind_error;
        throw std::runtime_error(reason("cannot listen on " + path));
    }
    return fd;
}

// Changes the group of the name itself (AT_SYMLINK_NOFOLLOW): were the
// socket swapped for a symbolic link, the link's group would change, never
// its target's.
void give_group(int directory_fd, const std::string &name, const std::string &group_name) {
    const group *entry = group_name.empty() ? nullptr : getgrnam(group_name.c_str());
    if (entry == nullptr) {
        log_warning("no group " + group_name + ": the socket keeps the group of zelkiod");
        return;
    }
    if (fchownat(directory_fd, name.c_str(), static_cast<uid_t>(-1), entry->gr_gid,
                 AT_SYMLINK_NOFOLLOW) != 0) {
        log_warning(reason("cannot give the socket to group " + group_name));
    }
}

}  // namespace

SocketFile::SocketFile(const std::string &path, const std::string &group_name)
    : name_(name_of(path)) {
    const sockaddr_un address = address_of(path);
    directory_fd_ = open_socket_directory(directory_of(path));
    try {
        remove_stale_socket(directory_fd_, name_, path, address);
        fd_ = bound_socket(address, path);
        if (listen(fd_, kBacklog) != 0) {
            throw std::runtime_error(reason("cannot listen on " + path));
        }
    } catch (...) {
        release();
        throw;
    }
    give_group(directory_fd_, name_, group_name);
}

SocketFile::~SocketFile() {
    release();
}

void SocketFile::release() {
    if (fd_ >= 0) {
        (void)close(fd_);
        (void)unlinkat(directory_fd_, name_.c_str(), 0);
        fd_ = -1;
    }
    (void)close(directory_fd_);
    directory_fd_ = -1;
}

}  // namespace zelkio::daemon
