// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "framing.h"

#include <fcntl.h>

#include <cstring>

namespace zelkio::sim {
namespace {

namespace proto = zelkio::sim::protocol;

// Cuts one connection's byte stream into items, working from the front of input_. next() yields an
// open first, read from the stream or made up for a raw client; after that the first byte left
// decides between the frame cutter and the line cutter, and a frame that does not hold up is cut
// as a line. Bytes leave input_ only as part of a whole item, so an empty result from next() means
// feed more and ask again.
template <typename T>
T read_struct(const std::string &in) {
    T value{};
    // The buffer need not be aligned for T, so the bytes are copied out. Callers check first that
    // enough of them have arrived.
    std::memcpy(&value, in.data(), sizeof value);
    return value;
}

}  // namespace

std::optional<InputItem> FrameReader::next() {
    if (!opened_) {
        return first_item();
    }
    if (input_.empty()) {
        return std::nullopt;
    }
    if (input_.front() == static_cast<char>(proto::kFrameMarker[0])) {
        return next_frame();
    }
    return next_raw_line();
}

// Call it until it returns nothing, as whole items still come out first, one per call. On a fresh
// stream holding only "start", the first call gives the made-up open and the second the five bytes
// as a line.
std::optional<InputItem> FrameReader::finish() {
    if (auto item = next()) {
        return item;
    }
    if (input_.empty()) {
        return std::nullopt;
    }
    return take_raw(input_.size());
}

// A client that does not begin with an open frame is not the preload: it
// is served as a raw reader and writer.
std::optional<InputItem> FrameReader::first_item() {
    if (input_.empty()) {
        return std::nullopt;
    }
    const size_t known = std::min(input_.size(), sizeof proto::kFrameMarker);
    if (std::memcmp(input_.data(), proto::kFrameMarker, known) == 0) {
        if (input_.size() < sizeof(proto::FrameHeader)) {
            return std::nullopt;
        }
        const auto header = read_struct<proto::FrameHeader>(input_);
        if (header.kind == static_cast<uint32_t>(proto::FrameKind::kOpen) &&
            header.length == sizeof(proto::OpenRequest)) {
            auto item = next_frame();
            // While the body of the open is still on its way this stays false, so the next call
            // examines the header again.
            opened_ = item.has_value();
            return item;
        }
    }
    // Nothing is erased here: the bytes stay in input_ for the next call to cut as the client's
    // first line.
    opened_ = true;
    InputItem item;
    item.kind = InputItem::Kind::kOpen;
    item.open = {proto::kOpenMagic, O_RDWR, static_cast<uint32_t>(proto::Mode::kRaw), 0};
    return item;
}

// A frame, or raw bytes that merely begin with a NUL: those are a command
// like any other line, which the driver will not understand.
std::optional<InputItem> FrameReader::next_frame() {
    const size_t known = std::min(input_.size(), sizeof proto::kFrameMarker);
    if (std::memcmp(input_.data(), proto::kFrameMarker, known) != 0) {
        return next_raw_line();
    }
    if (input_.size() < sizeof(proto::FrameHeader)) {
        return std::nullopt;
    }
    InputItem item;
    item.frame = read_struct<proto::FrameHeader>(input_);
    const uint64_t length = item.frame.length;
    switch (static_cast<proto::FrameKind>(item.frame.kind)) {
        case proto::FrameKind::kRead:
            item.kind = InputItem::Kind::kRead;
            // Reads and seeks are a header alone. Their length field is not a body size, so it
            // must not be added to what is erased; the caller finds it in item.frame.
            input_.erase(0, sizeof item.frame);
            return item;
        case proto::FrameKind::kSeek:
            item.kind = InputItem::Kind::kSeek;
            input_.erase(0, sizeof item.frame);
            return item;
        case proto::FrameKind::kOpen:
            if (length != sizeof(proto::OpenRequest)) {
                return next_raw_line();
            }
            item.kind = InputItem::Kind::kOpen;
            break;
        case proto::FrameKind::kWrite:
            // Tested before waiting for the body, so that an oversized length cannot keep the
            // reader collecting bytes.
            if (length > proto::kMaxWrite) {
                return next_raw_line();
            }
            item.kind = InputItem::Kind::kWrite;
            break;
        default:
            return next_raw_line();
    }
    // Bounded above, so the length fits a size_t everywhere.
    const size_t frame = sizeof item.frame + static_cast<size_t>(length);
    if (input_.size() < frame) {
        return std::nullopt;
    }
    if (item.kind == InputItem::Kind::kOpen) {
        item.open = read_struct<proto::OpenRequest>(input_.substr(sizeof item.frame));
    } else {
        item.bytes = input_.substr(sizeof item.frame, static_cast<size_t>(length));
    }
    input_.erase(0, frame);
    return item;
}

// The newline belongs to the line: "stop\nsta" gives "stop\n" and leaves "sta" waiting. Without a
// newline, kMaxWrite bytes are enough to cut a piece.
std::optional<InputItem> FrameReader::next_raw_line() {
    const size_t feed = input_.find('\n');
    if (feed != std::string::npos) {
        return take_raw(feed + 1);
    }
    if (input_.size() >= proto::kMaxWrite) {
        return take_raw(proto::kMaxWrite);
    }
    return std::nullopt;
}

InputItem FrameReader::take_raw(size_t length) {
    InputItem item;
    item.kind = InputItem::Kind::kRawLine;
    item.bytes = input_.substr(0, length);
    input_.erase(0, length);
    return item;
}

}  // namespace zelkio::sim
