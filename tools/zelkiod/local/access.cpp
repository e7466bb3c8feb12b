// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/access.h"

#include <grp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/log.h"

namespace zelkio::daemon {
namespace {

// Supplementary groups of the peer (Linux 4.13 and later); none when the
// kernel cannot tell.
std::vector<gid_t> peer_groups(int fd) {
    // A first guess of 16 groups. When it is too small, the kernel fails with ERANGE and puts the
    // size needed into length: for 40 groups of 4 bytes that is 160, so the next try has room for
    // 41.
    std::vector<gid_t> groups(16);
    for (;;) {
        auto length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // Cut to what the kernel wrote. The unused entries are zero and would otherwise read
            // as membership of group 0.
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE) {
            return {};
        }
        groups.resize(length / sizeof(gid_t) + 1);
    }
}

std::optional<gid_t> group_id(const std::string &name, const char *setting) {
    if (name.empty()) {
        return std::nullopt;
    }
    // The entry is in static storage that a later lookup may overwrite, so its number is copied
    // out and the pointer is not kept.
    const group *entry = getgrnam(name.c_str());
    if (entry == nullptr) {
        log_warning(std::string(setting) + " " + name + " is no group: it grants nothing");
        return std::nullopt;
    }
    return entry->gr_gid;
}

// An unset group has no members, whatever groups the peer is in.
bool is_member(const Peer &peer, const std::optional<gid_t> &group) {
    return group && (peer.gid == *group || std::find(peer.groups.begin(), peer.groups.end(),
                                                     *group) != peer.groups.end());
}

}  // namespace

std::optional<Peer> peer_of(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return Peer{credentials.pid, credentials.uid, credentials.gid, peer_groups(fd)};
}

AccessGroups look_up_groups(const std::string &client_group, const std::string &admin_group) {
    return {group_id(client_group, "client_group"), group_id(admin_group, "admin_group")};
}

// The two rights are independent: membership of the admin group does not bring the right to claim.
// Root is judged by user id alone, not by group 0.
Rights rights_of(const Peer &peer, const AccessGroups &groups) {
    const bool root = peer.uid == 0;
    return {root || is_member(peer, groups.client), root || is_member(peer, groups.admin)};
}

}  // namespace zelkio::daemon
