// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Names each instance of a parameterised test after its case's `name`.
#ifndef ZELKIO_TESTS_CONTROL_PARAM_NAME_H
#define ZELKIO_TESTS_CONTROL_PARAM_NAME_H

#include <string>

#include <gtest/gtest.h>

struct ParamName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param_info) const {
        return param_info.param.name;
    }
};

#endif
