// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's socket directory under the preload is the simulated
// controller's: each call that zelkiod, zelkio and Python make on it by name
// (mkdir, bind, connect, the stat family, chmod, chown, unlink, rename...)
// lands in the root, however the path is spelt. Checked in the root itself,
// never on the machine.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "rows.h"
#include "sim_root.h"

namespace zelkio::test {
namespace {

namespace fs = std::filesystem;
using zelkio::test::PrintTo;

// Strings at namespace scope in one file are built in the order written, so these two must stay
// above the names derived from them.
const std::string kDir = kDaemonDir;
const std::string kSocket = kDaemonSocket;
// The directory's parent and name, and the socket's name, for spelling the
// same paths otherwise.
const std::string kParent = fs::path(kDir).parent_path();
const std::string kDirName = fs::path(kDir).filename();
const std::string kSocketName = fs::path(kSocket).filename();

// Reads errno at the moment the message is built, so it belongs straight after the call it names;
// another call in between could replace the number.
std::string failed(const char *call) {
    return std::string(call) + ": " + std::strerror(errno);
}

// A file descriptor closed with the test.
struct Fd {
    // -1 stands for no descriptor: a failed socket or open is kept as it came and the destructor
    // leaves it alone. Copying is ruled out below because two owners would close the same number
    // twice.
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

int unix_socket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_un address_of(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the array, so the path ends
    // in a zero whatever its length; a longer one is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

int bind_to(int fd, const std::string &path) {
    const sockaddr_un address = address_of(path);
    return bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

int connect_to(int fd, const std::string &path) {
    const sockaddr_un address = address_of(path);
    return connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

mode_t mode_in_root(const fs::path &file) {
    struct stat status {};
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A missing
    // file gives 0, which matches none of the modes expected below.
    return stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

mode_t current_umask() {
    // The mask can be read only by setting another, so it is 0 for a moment, for the whole
    // process, before the old one goes back.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

gid_t group_in_root(const fs::path &file) {
    struct stat status {};
    // -1 is not a group a test asks for, so a file that is missing fails the comparison.
    return stat(file.c_str(), &status) == 0 ? status.st_gid : static_cast<gid_t>(-1);
}

std::set<std::string> listed(const std::string &directory) {
    std::set<std::string> names;
    DIR *dir = opendir(directory.c_str());
    if (dir == nullptr) {
        // The failure is returned as if it were an entry: a comparison with the expected names
        // then fails and prints the reason.
        return {"(" + failed("opendir") + ")"};
    }
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.insert(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

class DaemonDirectory : public ::testing::Test {
  protected:
    // Members are built before this body runs, so root_ and scratch_ both exist by now, and the
    // root is active before a test's first call.
    DaemonDirectory() { root_.activate(); }

    // Tests call with the path as the daemon spells it and look at the outcome through this one,
    // so a call that landed elsewhere shows.
    fs::path in_root(const std::string &path) const { return root_.file(path); }

    SimRoot root_;
    sim::RootDirectory scratch_;  // outside the root: links to the directory
};

// As zelkiod makes its directory and socket and gives them away, then a
// client's files in it, up to removing them all again.
TEST_F(DaemonDirectory, IsTheRootsFromMakingToRemoving) {
    ASSERT_EQ(mkdir(kDir.c_str(), 0750), 0) << failed("mkdir");
    ASSERT_TRUE(fs::is_directory(in_root(kDir)));
    // mkdir takes the umask off the mode: with 022 the 0750 stays whole, with 077 it becomes 0700.
    EXPECT_EQ(mode_in_root(in_root(kDir)), 0750 & ~current_umask());
    EXPECT_EQ(mkdir(kDir.c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);

    const std::string state = kDir + "/state";
    // O_EXCL makes open fail on a file that already exists, so success means that this call made
    // it.
    const int created = open(state.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(created, 0) << failed("open O_CREAT");
    close(created);
    EXPECT_TRUE(fs::is_regular_file(in_root(state)));

    // Owner and mode, by every form the daemon may use.
    const gid_t group = getuid() == 0 ? 1 : getegid();
    // Unlike mkdir and open, chmod ignores the umask, so the mode must match exactly. The two
    // calls set different modes, 0640 and then 0660, so that each check can tell its own call's
    // effect.
    EXPECT_EQ(chmod(state.c_str(), 0640), 0) << failed("chmod");
    EXPECT_EQ(mode_in_root(in_root(state)), 0640);
    EXPECT_EQ(fchmodat(AT_FDCWD, state.c_str(), 0660, 0), 0) << failed("fchmodat");
    EXPECT_EQ(mode_in_root(in_root(state)), 0660);
    // A user of -1 leaves the owner as it is. Root gives the file to group 1, a visible change;
    // another user may give a file of his own to his effective group, so that one is used.
    EXPECT_EQ(chown(state.c_str(), static_cast<uid_t>(-1), group), 0) << failed("chown");
    EXPECT_EQ(lchown(state.c_str(), static_cast<uid_t>(-1), group), 0) << failed("lchown");
    EXPECT_EQ(fchownat(AT_FDCWD, state.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW),
              0)
        << failed("fchownat");
    EXPECT_EQ(group_in_root(in_root(state)), group);

    struct stat status {};
    EXPECT_EQ(lstat(kDir.c_str(), &status), 0) << failed("lstat");
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(fstatat(AT_FDCWD, state.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0)
        << failed("fstatat");
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(access(state.c_str(), W_OK), 0) << failed("access");

    const std::string renamed = kDir + "/state.old";
    // There and back again, so that both calls translate both of their paths and the file ends
    // under the name that the listing and unlink expect.
    EXPECT_EQ(rename(state.c_str(), renamed.c_str()), 0) << failed("rename");
    EXPECT_EQ(renameat(AT_FDCWD, renamed.c_str(), AT_FDCWD, state.c_str()), 0)
        << failed("renameat");
    EXPECT_EQ(listed(kDir), std::set<std::string>{"state"});
    EXPECT_EQ(listed(in_root(kDir)), std::set<std::string>{"state"});

    EXPECT_EQ(unlink(state.c_str()), 0) << failed("unlink");
    EXPECT_FALSE(fs::exists(in_root(state)));
    // rmdir takes an empty directory only, so the file and this subdirectory must both be gone
    // before kDir can go.
    EXPECT_EQ(mkdirat(AT_FDCWD, (kDir + "/sub").c_str(), 0700), 0) << failed("mkdirat");
    EXPECT_EQ(unlinkat(AT_FDCWD, (kDir + "/sub").c_str(), AT_REMOVEDIR), 0) << failed("unlinkat");
    EXPECT_EQ(rmdir(kDir.c_str()), 0) << failed("rmdir");
    EXPECT_FALSE(fs::exists(in_root(kDir)));
    EXPECT_EQ(stat(kDir.c_str(), &status), -1);
    EXPECT_EQ(errno, ENOENT) << "the machine's directory shows through";
}

struct Spelling {
    const char *name;
    // Rows are made before a fixture exists, when the scratch directory has no path yet; the test
    // puts it in for a leading "@".
    std::string path;  // "@" stands for the scratch directory
};

class DaemonSocketSpelt : public DaemonDirectory, public ::testing::WithParamInterface<Spelling> {};

// The socket zelkiod binds is the root's, and a client reaches it by any
// spelling of its path that the kernel would resolve to it.
TEST_P(DaemonSocketSpelt, ReachesTheRootsSocket) {
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0) << failed("mkdir");
    const Fd server(unix_socket());
    ASSERT_EQ(bind_to(server.fd, kSocket), 0) << failed("bind");
    // The kernel completes a connect to a listening Unix socket while its queue has room, without
    // an accept, so one thread can play both sides.
    ASSERT_EQ(listen(server.fd, 4), 0) << failed("listen");
    ASSERT_TRUE(fs::is_socket(in_root(kSocket)));
    // Both links hold the path as the daemon spells it, not the one in the root, so the
    // redirection has to apply again after a link has been followed.
    fs::create_symlink(kParent, scratch_.path() / "var-run");
    fs::create_symlink(kSocket, scratch_.path() / "sock");

    std::string path = GetParam().path;
    if (path[0] == '@') {
        path = scratch_.path().string() + path.substr(1);
    }
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << failed("stat");
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    const Fd client(unix_socket());
    ASSERT_EQ(connect_to(client.fd, path), 0) << failed("connect");
    // The connection is queued by the time connect returns, so no waiting is needed. It also
    // proves that this server was reached, not another socket of the same name.
    pollfd ready{server.fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 0), 1) << "the root's socket saw no connection";
}

INSTANTIATE_TEST_SUITE_P(
    AnySpelling, DaemonSocketSpelt,
    ::testing::Values(Spelling{"AsZelkiodNamesIt", kSocket},
                      Spelling{"SlashesAndDots", kParent + "//" + kDirName + "/./" + kSocketName},
                      Spelling{"DotDot", kDir + "/../.." + kSocket},
                      Spelling{"LinkFurtherUp", "@/var-run/" + kDirName + "/" + kSocketName},
                      Spelling{"LinkToTheSocket", "@/sock"}),
    row_name);

// Relative names, from the directory entered by name or opened.
TEST_F(DaemonDirectory, RelativeNamesStartInTheRoot) {
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0) << failed("mkdir");
    const Fd server(unix_socket());
    ASSERT_EQ(bind_to(server.fd, kSocket), 0) << failed("bind");
    ASSERT_EQ(listen(server.fd, 4), 0) << failed("listen");

    // fstatat below gets a bare name, so the socket is found only if this descriptor is the root's
    // directory.
    const Fd dir(open(kDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.fd, 0) << failed("open");
    struct stat status {};
    EXPECT_EQ(fstatat(dir.fd, kSocketName.c_str(), &status, 0), 0) << failed("fstatat");
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(kDir.c_str()), 0) << failed("chdir");
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    const Fd client(unix_socket());
    // The result and errno are kept and judged only after the way back: chdir may overwrite errno,
    // and the working directory belongs to the whole process, later tests included.
    const int connected = connect_to(client.fd, kSocketName);
    const int error = errno;
    ASSERT_EQ(chdir(before), 0);
    EXPECT_EQ(fs::path(now), in_root(kDir));
    EXPECT_EQ(connected, 0) << std::strerror(error);
}

// A root deeper than a socket address can name still holds the socket.
TEST_F(DaemonDirectory, RootDeeperThanAnAddressHoldsTheSocket) {
    fs::path deep = root_.path();
    // Eight names of 28 characters, each with a slash, add 232, well past the 108 bytes that Linux
    // has for the path.
    for (int i = 0; i < 8; ++i) {
        deep /= "a-rather-long-directory-name";
    }
    // mkdir makes a single level, so the directory above the daemon's must be there first.
    fs::create_directories(deep / "run");
    ASSERT_GT((deep.string() + kSocket).size(), sizeof(sockaddr_un::sun_path));
    // The fixture has already activated its own root; from here the calls go to the deeper one, as
    // the checks under deep show.
    setenv("ZELKIO_SIM_ROOT", deep.c_str(), 1);
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0) << failed("mkdir");
    const Fd server(unix_socket());
    ASSERT_EQ(bind_to(server.fd, kSocket), 0) << failed("bind");
    ASSERT_EQ(listen(server.fd, 4), 0) << failed("listen");
    // Joined as strings: the / operator of fs::path would drop deep, because kSocket is absolute.
    EXPECT_TRUE(fs::is_socket(deep.string() + kSocket));
    const Fd client(unix_socket());
    EXPECT_EQ(connect_to(client.fd, kSocket), 0) << failed("connect");
    EXPECT_EQ(unlink(kSocket.c_str()), 0) << failed("unlink");
    EXPECT_FALSE(fs::exists(deep.string() + kSocket));
}

}  // namespace
}  // namespace zelkio::test
