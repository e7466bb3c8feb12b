// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The control reply splitter on any reply text, asked for the name on the
// input's first line: it must hand out, in order, the trimmed value of
// every line piece whose trimmed key before its first '=' is that name, and
// nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/exchange.h"
#include "line_pieces.h"

namespace {

using zelkio::fuzz::trimmed;

std::vector<std::string> reference_answers(std::string_view replies, std::string_view name) {
    std::vector<std::string> answers;
    for (const std::string &piece : zelkio::fuzz::line_pieces(replies)) {
        const size_t equals = piece.find('=');
        if (equals != std::string::npos &&
            trimmed(std::string_view(piece).substr(0, equals)) == name) {
            answers.emplace_back(trimmed(std::string_view(piece).substr(equals + 1)));
        }
    }
    return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t feed = input.find('\n');
    const std::string_view replies =
        feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
    // The name as a C string: the first line up to its first NUL.
    const std::string_view first_line = input.substr(0, feed);
    const std::string name(first_line.substr(0, first_line.find('\0')));

    const zelkio::fuzz::TextStream stream(replies);
    zelkio::control::CommandBuffer buffer;
    std::vector<std::string> answers;
    char *value = nullptr;
    while (zelkio::control::next_reply_for(stream.get(), buffer, name.c_str(), &value)) {
        answers.emplace_back(value);
        std::free(value);
    }
    if (answers != reference_answers(replies, name)) {
        std::abort();
    }
    return 0;
}
