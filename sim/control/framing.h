// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What arrives on one control-file connection, cut into items: the open
// request, the preload's framed writes, reads and seeks, and the raw lines of
// writes that did not pass through the preload (see protocol/messages.h).
// Pure bookkeeping, so that the cutting is tested without sockets.
#ifndef ZELKIO_SIM_CONTROL_FRAMING_H
#define ZELKIO_SIM_CONTROL_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/messages.h"

namespace zelkio::sim {

struct InputItem {
    enum class Kind { kOpen, kWrite, kRead, kSeek, kRawLine };
    Kind kind = Kind::kRawLine;
    protocol::OpenRequest open{};   // kOpen
    protocol::FrameHeader frame{};  // every kind but kRawLine (a raw open: zero)
    std::string bytes;              // kWrite: the write; kRawLine: the line
};

class FrameReader {
  public:
    void feed(std::string_view bytes) { input_.append(bytes); }
    // The next complete item, if one has arrived whole.
    std::optional<InputItem> next();
    // At the end of the stream: what is left, as one last raw line.
    std::optional<InputItem> finish();
    bool opened() const { return opened_; }

  private:
    std::optional<InputItem> first_item();
    std::optional<InputItem> next_frame();
    std::optional<InputItem> next_raw_line();
    InputItem take_raw(size_t length);

    std::string input_;
    bool opened_ = false;
};

}  // namespace zelkio::sim

#endif
