// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The local server's listening socket and its file (/run/zelkio/
// zelkiod.sock). zelkiod runs as root, so the file's directory must be one
// that no one else can change (common/trusted_directory.h): in it, the
// socket's name keeps naming the socket. Its mode comes from the umask at
// bind and its group through the directory's descriptor, so no call made
// after bind follows a name.
#ifndef ZELKIOD_LOCAL_SOCKET_FILE_H
#define ZELKIOD_LOCAL_SOCKET_FILE_H

#include <string>

namespace zelkio::daemon {

class SocketFile {
  public:
    // Makes the socket's directory when missing (mode 0755, as systemd's
    // RuntimeDirectory= would), replaces a socket that a zelkiod left,
    // binds with mode 0660 and listens, and gives the file to
    // `group_name`: without that group, or the right to give it, the file
    // keeps zelkiod's and a warning says so. Throws common::UsageError
    // when others could change the directory, std::runtime_error for the
    // rest (a zelkiod answering there included).
    SocketFile(const std::string &path, const std::string &group_name);
    // Closes the socket and removes its file.
    ~SocketFile();
    SocketFile(const SocketFile &) = delete;
    SocketFile &operator=(const SocketFile &) = delete;

    int fd() const { return fd_; }

  private:
    void release();

    std::string name_;       // the file's name in its directory
    int directory_fd_ = -1;  // O_PATH: what the name is taken in
    int fd_ = -1;
};

}  // namespace zelkio::daemon

#endif
