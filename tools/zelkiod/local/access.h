// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Who a local client is (SO_PEERCRED and its groups) and what it may do.
#ifndef ZELKIOD_LOCAL_ACCESS_H
#define ZELKIOD_LOCAL_ACCESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zelkio::daemon {

struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary
};

// The credentials of the process at the other end of a connected Unix
// socket, as they were when it connected; nothing when they cannot be read.
std::optional<Peer> peer_of(int fd);

// The groups named by client_group and admin_group, looked up once; a
// group that does not exist grants nothing.
struct AccessGroups {
    std::optional<gid_t> client;
    std::optional<gid_t> admin;
};

// Looks the names up (an empty name is no group); logs a name that names
// no group.
AccessGroups look_up_groups(const std::string &client_group, const std::string &admin_group);

struct Rights {
    bool may_claim = false;  // claim, set, release
    bool may_drive = false;  // io, var, mux
};

// Root may do everything; a member of a group (primary or supplementary)
// what the group grants.
Rights rights_of(const Peer &peer, const AccessGroups &groups);

}  // namespace zelkio::daemon

#endif
