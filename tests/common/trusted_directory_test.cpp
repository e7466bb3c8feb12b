// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The trusted-directory rule on directories made for each case: who owns
// them, who may write them, sticky ones, links and what is no directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/exit_status.h"
#include "common/trusted_directory.h"

namespace zelkio::common {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A scratch directory per test, mode 0755, with directories made in it.
class TrustedDirectoryTest : public ::testing::Test {
  protected:
    TrustedDirectoryTest() {
        std::string pattern = (fs::temp_directory_path() / "trusted-test.XXXXXX").string();
        scratch_ = ::mkdtemp(pattern.data());
        fs::permissions(scratch_, static_cast<fs::perms>(0755));
    }
    ~TrustedDirectoryTest() override { fs::remove_all(scratch_); }

    // scratch/name, made with exactly `mode` (no umask).
    fs::path directory(const fs::path &name, mode_t mode) const {
        fs::path path = scratch_ / name;
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // What open_trusted_directory says: "" when it passes (and the
    // descriptor is the directory's), else the UsageError's message.
    static std::string verdict(const fs::path &path, Sticky sticky = Sticky::kRefused) {
        try {
            const int fd = open_trusted_directory(path.string(), sticky);
            struct stat by_fd {};
            struct stat by_name {};
            const bool same = ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_name) == 0 &&
                              by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev;
            ::close(fd);
            return same ? "" : "a descriptor of something else";
        } catch (const UsageError &e) {
            return e.what();
        }
    }

    fs::path scratch_;
};

TEST_F(TrustedDirectoryTest, ModesOfTheDirectoryAndThoseAboveIt) {
    const std::string owner_only = "): only its owner may write it";
    const std::string not_sticky = ") and not sticky";
    struct Case {
        mode_t above;  // of scratch/a
        mode_t last;   // of scratch/a/b, the directory asked for
        Sticky sticky;
        std::string refused;  // "a" or "a/b" and why; empty: it passes
    };
    const Case cases[] = {
        {0755, 0755, Sticky::kRefused, ""},
        {0755, 0700, Sticky::kRefused, ""},
        {0755, 0750, Sticky::kRefused, ""},
        {0755, 0775, Sticky::kRefused, "a/b is writable by others (mode 0775" + owner_only},
        {0755, 0757, Sticky::kRefused, "a/b is writable by others (mode 0757" + owner_only},
        {0755, 0777, Sticky::kRefused, "a/b is writable by others (mode 0777" + owner_only},
        // Sticky: others cannot swap names there, but may make their own.
        {0755, 01777, Sticky::kRefused, "a/b is writable by others (mode 1777" + owner_only},
        {0755, 01777, Sticky::kPasses, ""},
        {0755, 0777, Sticky::kPasses, "a/b is writable by others (mode 0777" + not_sticky},
        {01777, 0755, Sticky::kRefused, ""},
        {01770, 0755, Sticky::kRefused, ""},
        {0777, 0755, Sticky::kRefused, "a is writable by others (mode 0777" + not_sticky},
        {0775, 0755, Sticky::kPasses, "a is writable by others (mode 0775" + not_sticky},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.above) + " above " + std::to_string(c.last));
        fs::remove_all(scratch_ / "a");
        const fs::path last = directory("a/b", c.last);
        directory("a", c.above);
        EXPECT_EQ(verdict(last, c.sticky),
                  c.refused.empty() ? "" : (scratch_ / c.refused).string());
    }
}

TEST_F(TrustedDirectoryTest, LinksFilesAndMissingDirectoriesAreRefused) {
    const fs::path real = directory("real", 0755);
    fs::create_directory_symlink(real, scratch_ / "link");
    std::ofstream(scratch_ / "file") << "x";
    EXPECT_EQ(verdict(scratch_ / "link"),
              (scratch_ / "link").string() + " is a symbolic link; give the path without one");
    EXPECT_EQ(verdict(scratch_ / "link" / "x"),
              (scratch_ / "link").string() + " is a symbolic link; give the path without one");
    EXPECT_EQ(verdict(scratch_ / "file"), (scratch_ / "file").string() + " is not a directory");
    EXPECT_EQ(verdict(scratch_ / "gone"), (scratch_ / "gone").string() + " does not exist");
}

TEST_F(TrustedDirectoryTest, PathsAreWalkedAsWritten) {
    directory("a/b", 0755);
    EXPECT_EQ(verdict(scratch_ / "a" / "." / "b" / ""), "");
    EXPECT_EQ(verdict(scratch_.string() + "//a///b"), "");
    EXPECT_EQ(verdict(scratch_ / "a" / "b" / ".."), "");
    // "..": the directory passed through is checked, not skipped.
    directory("a/open", 0777);
    EXPECT_NE(verdict(scratch_ / "a" / "open" / ".." / "b"), "");

    const fs::path cwd = fs::current_path();
    fs::current_path(scratch_);
    EXPECT_EQ(verdict("a/b"), "");
    EXPECT_NE(verdict("a/open"), "");
    fs::current_path(cwd);
}

TEST_F(TrustedDirectoryTest, OnlyRootOrThisUserMayOwnTheDirectories) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    const fs::path theirs = directory("theirs", 0755);
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    const std::string owned_by = " belongs to uid 65534: only root may own it";
    EXPECT_EQ(verdict(theirs), theirs.string() + owned_by);
    EXPECT_EQ(verdict(directory("theirs/mine", 0755)), theirs.string() + owned_by);
    // Sticky does not help: the owner of a sticky directory may still
    // remove what is in it.
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    EXPECT_EQ(verdict(theirs, Sticky::kPasses), theirs.string() + owned_by);
}

}  // namespace
}  // namespace zelkio::common
