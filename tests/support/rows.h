// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Tables of labelled cases: a row of a parameterised test shows its `name`
// where gtest prints the parameter, and in the test's own name. A file whose
// rows live in an unnamed namespace brings PrintTo there
// (`using zelkio::test::PrintTo;`), where gtest looks for it.
#ifndef ZELKIO_TESTS_SUPPORT_ROWS_H
#define ZELKIO_TESTS_SUPPORT_ROWS_H

#include <ostream>
#include <string>
#include <string_view>

namespace zelkio::test {

template <typename Row>
concept LabelledRow = requires(const Row &row) {
    std::string_view(row.name);
};

template <LabelledRow Row>
void PrintTo(const Row &row, std::ostream *os) {
    *os << std::string_view(row.name);
}

// The name generator of INSTANTIATE_TEST_SUITE_P for labelled rows.
inline constexpr auto row_name = [](const auto &info) { return std::string(info.param.name); };

}  // namespace zelkio::test

#endif
