// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "child.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace zelkio::test {

namespace {

// Forks a child ahead of the threads a test needs, holds it on a pipe while the parent runs the
// start step, then lets it run the test body and turns its exit status into a result of the
// parent's test. The pipe carries a single newline-terminated line, the simulator root; end of
// file without that line tells the child that the start failed. The rest loads the library with
// dlopen and looks up its symbols, for use inside such a child.
constexpr const char *kRootVariable = "ZELKIO_SIM_ROOT";
constexpr int kStartFailed = 2;

// The child's side: the root line the parent sends once its threads are
// up; nothing when the parent's start failed.
bool receive_root(int fd) {
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    // The newline tells an unset root from a failed start: "\n" leaves an empty text and unsets
    // the variable, while no bytes at all, or a line cut short, returns false.
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    text.pop_back();
    if (text.empty()) {
        (void)unsetenv(kRootVariable);
    } else {
        (void)setenv(kRootVariable, text.c_str(), 1);
    }
    return true;
}

void send_root(int fd) {
    const char *root = std::getenv(kRootVariable);
    const std::string line = std::string(root != nullptr ? root : "") + '\n';
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = write(fd, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

void reap(pid_t pid) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child failed (status " << status << ")";
}

}  // namespace

void run_in_child(const std::function<void()> &body) {
    run_in_child_after([] {}, body);
}

void run_in_child_after(const std::function<void()> &start, const std::function<void()> &body) {
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0) << "pipe failed";
    (void)std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(go[0]);
        close(go[1]);
        FAIL() << "fork failed";
    }
    if (pid == 0) {
        // The child inherits the write end as well; left open here, it would keep receive_root
        // from ever seeing end of file.
        close(go[1]);
        const bool started = receive_root(go[0]);
        close(go[0]);
        if (!started) {
            _exit(kStartFailed);
        }
        body();
        (void)std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent.
        // Non-fatal EXPECT failures count too.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(go[0]);
    // Compared after start, so that only a new fatal failure withholds the root: false then true
    // skips send_root, while a test that had already failed still lets the body run.
    const bool failed_before = ::testing::Test::HasFatalFailure();
    try {
        start();
    } catch (...) {
        close(go[1]);  // the child ends without running its body
        (void)waitpid(pid, nullptr, 0);
        throw;
    }
    if (::testing::Test::HasFatalFailure() == failed_before) {
        send_root(go[1]);
    }
    // receive_root reads up to end of file, so this close must come before reap, or parent and
    // child would wait for each other.
    close(go[1]);
    reap(pid);
}

LoadedLibrary::LoadedLibrary() {
    const char *path = std::getenv("ZELKIO_LIB_PATH");
    if (path == nullptr) {
        ADD_FAILURE() << "ZELKIO_LIB_PATH is not set";
        return;
    }
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
    }
}

LoadedLibrary::~LoadedLibrary() {
    unload();
}

void *LoadedLibrary::symbol(const char *name) const {
    void *address = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    if (address == nullptr) {
        ADD_FAILURE() << "missing symbol " << name;
        // A caller would go on to call through a null pointer; in a child, the abort makes reap
        // report the failure.
        std::abort();
    }
    return address;
}

void LoadedLibrary::unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        // Makes the destructor's second call do nothing after an explicit unload.
        handle_ = nullptr;
    }
}

}  // namespace zelkio::test
