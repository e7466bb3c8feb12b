// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The local socket's file: its mode and group, the directories it may be
// made in, what it replaces, and a name swapped for a link while it is
// made, which must never lead zelkiod to change the link's target.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/exit_status.h"
#include "local/socket_file.h"

namespace {

namespace fs = std::filesystem;
using zelkio::common::UsageError;
using zelkio::daemon::SocketFile;

constexpr gid_t kNogroup = 65534;

struct stat status_of(const fs::path &path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A group the socket can be given: nogroup as root (as the service gives
// it zelkio), else this process's own.
std::string socket_group() {
    const group *entry = ::getgrgid(::geteuid() == 0 ? kNogroup : ::getegid());
    return entry == nullptr ? "" : entry->gr_name;
}

class SocketFileTest : public ::testing::Test {
  protected:
    SocketFileTest() {
        std::string pattern = (fs::temp_directory_path() / "socket-file-test.XXXXXX").string();
        scratch_ = ::mkdtemp(pattern.data());
        fs::permissions(scratch_, static_cast<fs::perms>(0755));
    }
    ~SocketFileTest() override { fs::remove_all(scratch_); }

    // scratch/name with exactly `mode`.
    fs::path directory(const std::string &name, mode_t mode) const {
        fs::path path = scratch_ / name;
        fs::create_directory(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // The message SocketFile refused `path` with; "" when it made it.
    static std::string refusal(const fs::path &path) {
        try {
            const SocketFile file(path.string(), socket_group());
            return "";
        } catch (const UsageError &e) {
            return e.what();
        }
    }

    fs::path scratch_;
};

TEST_F(SocketFileTest, MadeWithMode0660AndItsGroupAndRemovedAgain) {
    const fs::path path = scratch_ / "run" / "zelkiod.sock";
    // The service's UMask=0077 must not narrow the socket.
    const mode_t mask = ::umask(0077);
    {
        const SocketFile file(path.string(), socket_group());
        (void)::umask(mask);
        const struct stat status = status_of(path);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0660U);
        EXPECT_EQ(status.st_gid, ::getgrnam(socket_group().c_str())->gr_gid);
        EXPECT_EQ(status_of(path.parent_path()).st_mode & 07777, 0700U) << "0755 under the umask";

        const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                  0);
        ::close(client);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::is_directory(path.parent_path())) << "the directory stays";
}

TEST_F(SocketFileTest, DirectoriesOthersCanWriteAreRefused) {
    struct Case {
        const char *directory;
        mode_t mode;
        const char *refused;  // "": made
    };
    const Case cases[] = {
        {"private", 0700, ""},
        {"world", 0777, "world is writable by others (mode 0777) and not sticky"},
        {"group", 0770, "group is writable by others (mode 0770) and not sticky"},
        // As /tmp: the socket there is never swapped, so it may be made.
        {"sticky", 01777, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory);
        const fs::path path = directory(c.directory, c.mode) / "zelkiod.sock";
        const std::string said = refusal(path);
        EXPECT_EQ(said, *c.refused == '\0' ? "" : (scratch_ / c.refused).string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
    // A missing directory is made only where it would pass.
    directory("open", 0777);
    EXPECT_EQ(refusal(scratch_ / "open" / "run" / "zelkiod.sock"),
              (scratch_ / "open").string() + " is writable by others (mode 0777) and not sticky");
    EXPECT_FALSE(fs::exists(scratch_ / "open" / "run"));
    directory("tmp", 01777);
    EXPECT_EQ(refusal(scratch_ / "tmp" / "run" / "zelkiod.sock"), "");
}

TEST_F(SocketFileTest, OnlyAStaleSocketIsReplaced) {
    const fs::path path = scratch_ / "zelkiod.sock";
    {
        const SocketFile live(path.string(), socket_group());
        EXPECT_THROW(
            {
                try {
                    const SocketFile second(path.string(), socket_group());
                } catch (const std::runtime_error &e) {
                    EXPECT_EQ(std::string(e.what()),
                              "a zelkiod already serves on " + path.string());
                    throw;
                }
            },
            std::runtime_error);
    }
    // Left by a zelkiod that was killed: bound, no one listening.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_NO_THROW(SocketFile(path.string(), socket_group()));

    // Anything else stays, a link and its target untouched.
    const fs::path target = scratch_ / "target";
    std::ofstream(target) << "root's";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, path);
    EXPECT_THROW(SocketFile(path.string(), socket_group()), std::runtime_error);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(status_of(target).st_mode & 07777, 0600U);
}

// Whoever may write the directory (here this test, as root: zelkiod's own
// user) swaps the socket for a link to a private file as soon as bind has
// made it. Were the mode or group given by name, the file would get them.
TEST_F(SocketFileTest, ASocketSwappedForALinkLeavesItsTargetAlone) {
    constexpr int kTries = 2000;
    constexpr int kEnough = 50;  // swaps that landed before the socket was done
    const fs::path path = scratch_ / "zelkiod.sock";
    const fs::path link = scratch_ / "link";
    const fs::path target = scratch_ / "target";
    std::ofstream(target) << "root's";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const struct stat before = status_of(target);
    int landed = 0;
    for (int i = 0; i < kTries && landed < kEnough; ++i) {
        fs::remove(link);
        fs::create_symlink(target, link);
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            while (!done) {
                struct stat status {};
                if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
                    (void)::rename(link.c_str(), path.c_str());
                    return;
                }
            }
        });
        {
            const SocketFile file(path.string(), socket_group());
            done = true;
            swapper.join();
            landed += fs::is_symlink(path) ? 1 : 0;
        }
        const struct stat after = status_of(target);
        ASSERT_EQ(after.st_mode, before.st_mode) << "try " << i;
        ASSERT_EQ(after.st_uid, before.st_uid) << "try " << i;
        ASSERT_EQ(after.st_gid, before.st_gid) << "try " << i;
        ASSERT_FALSE(fs::exists(fs::symlink_status(path))) << "removed, link or socket";
    }
    RecordProperty("landed", landed);
    EXPECT_GT(landed, 0) << "no swap landed in " << kTries << " tries: nothing was shown";
}

}  // namespace
