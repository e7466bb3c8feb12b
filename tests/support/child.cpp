// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "child.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace zelkio::test {

void run_in_child(const std::function<void()> &body) {
    (void)std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        body();
        (void)std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child failed (status " << status << ")";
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
        std::abort();
    }
    return address;
}

void LoadedLibrary::unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

}  // namespace zelkio::test
