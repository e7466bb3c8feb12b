// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A reference for the harnesses of the line readers: the pieces that
// fgets(buffer, kLineReadLimit, stream) hands out for a text, each as the C
// string the reader then sees, and the text as such a stream.
#ifndef ZELKIO_FUZZ_LINE_PIECES_H
#define ZELKIO_FUZZ_LINE_PIECES_H

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_buffer.h"

namespace zelkio::fuzz {

// Each piece ends after a line feed or at kLineReadLimit - 1 bytes; its C
// string stops at its first NUL.
inline std::vector<std::string> line_pieces(std::string_view text) {
    constexpr size_t kPieceLimit = kLineReadLimit - 1;
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const size_t feed = text.find('\n');
        const size_t length =
            std::min(feed == std::string_view::npos ? text.size() : feed + 1, kPieceLimit);
        const std::string_view piece = text.substr(0, length);
        pieces.emplace_back(piece.substr(0, std::min(piece.find('\0'), piece.size())));
        text.remove_prefix(length);
    }
    return pieces;
}

inline bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A read-only stream over a copy of `text`, which it keeps alive.
class TextStream {
  public:
    explicit TextStream(std::string_view text)
        : bytes_(text.begin(), text.end()), file_(open(bytes_)) {}
    ~TextStream() { static_cast<void>(std::fclose(file_)); }
    TextStream(const TextStream &) = delete;
    TextStream &operator=(const TextStream &) = delete;

    FILE *get() const { return file_; }

  private:
    static FILE *open(std::vector<char> &bytes) {
        // An empty text still needs a buffer to point at.
        bytes.push_back('\0');
        FILE *file = fmemopen(bytes.data(), bytes.size() - 1, "r");
        if (file == nullptr) {
            std::abort();
        }
        return file;
    }

    std::vector<char> bytes_;
    FILE *file_;
};

}  // namespace zelkio::fuzz

#endif
