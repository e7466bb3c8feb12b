// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The environment a started program gets: overrides take the place of
// same-named entries (the first of a name is the one getenv finds), and
// the rest keeps its order.
#include "common/exec_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelkio::common {
namespace {

size_t position(const std::vector<std::string> &env, const std::string &entry) {
    return static_cast<size_t>(std::find(env.begin(), env.end(), entry) - env.begin());
}

TEST(EnvironmentWith, OverridesReplaceInPlaceAddAtTheEndAndTheLastWins) {
    ASSERT_EQ(setenv("EXEC_ARGS_FIRST", "1", 1), 0);
    ASSERT_EQ(setenv("EXEC_ARGS_SECOND", "2", 1), 0);
    const std::vector<std::string> base = environment_with({});
    const std::vector<std::string> env = environment_with(
        {"EXEC_ARGS_FIRST=one", "EXEC_ARGS_NEW=a", "EXEC_ARGS_NEW=b", "EXEC_ARGS_EMPTY="});
    (void)unsetenv("EXEC_ARGS_FIRST");
    (void)unsetenv("EXEC_ARGS_SECOND");

    EXPECT_EQ(env.size(), base.size() + 2);
    EXPECT_EQ(position(env, "EXEC_ARGS_FIRST=one"), position(base, "EXEC_ARGS_FIRST=1"));
    EXPECT_EQ(position(env, "EXEC_ARGS_SECOND=2"), position(base, "EXEC_ARGS_SECOND=2"));
    EXPECT_EQ(std::count(env.begin(), env.end(), "EXEC_ARGS_NEW=b"), 1);
    EXPECT_EQ(position(env, "EXEC_ARGS_NEW=a"), env.size());
    EXPECT_EQ(env.back(), "EXEC_ARGS_EMPTY=");
}

TEST(ExecPointers, PointIntoTheTextsAndEndInNull) {
    std::vector<std::string> texts = {"prog", "", "arg"};
    const std::vector<char *> pointers = exec_pointers(texts);
    ASSERT_EQ(pointers.size(), 4U);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(pointers[i], texts[i].data());
    }
    EXPECT_EQ(pointers.back(), nullptr);
}

}  // namespace
}  // namespace zelkio::common
