// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How the control-file server cuts what one connection sends into items,
// whole or in pieces: the preload's open request and frames, and the
// raw lines of a client that is not the preload.
#include "control/framing.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rows.h"

namespace zelkio::sim {
namespace {

namespace proto = protocol;
using zelkio::test::PrintTo;

// Feeds byte streams to a FrameReader and compares the items it cuts with a list of expected
// lines. The helpers build the wire bytes of frames by copying the protocol structs as they lie in
// memory; shown() turns each item back into a line of text. cut() drives the reader in the order
// feed, next until empty, and finish at the end. Each row runs twice, in one feed and in many, and
// both runs must give the same items, so no result may depend on where the input was split.
template <typename T>
std::string bytes_of(const T &value) {
    return {reinterpret_cast<const char *>(&value), sizeof value};
}

// The length goes into the header as given and is not taken from the payload. A read frame can
// therefore ask for 4096 bytes with nothing behind it, and a write frame can announce more than is
// sent.
std::string frame(proto::FrameKind kind, uint64_t length, const std::string &payload = {}) {
    // Value-initialised, so the fields a frame kind does not use go out as zero.
    proto::FrameHeader header{};
    std::memcpy(header.marker, proto::kFrameMarker, sizeof header.marker);
    header.kind = static_cast<uint32_t>(kind);
    header.length = length;
    return bytes_of(header) + payload;
}

std::string open_request(int32_t flags) {
    return frame(proto::FrameKind::kOpen, sizeof(proto::OpenRequest),
                 bytes_of(proto::OpenRequest{proto::kOpenMagic, flags,
                                             static_cast<uint32_t>(proto::Mode::kFramed), 0}));
}

// A seek carries its operands in the header itself; the length stays zero and no payload follows.
std::string seek_frame(int64_t offset, int whence) {
    proto::FrameHeader header{};
    std::memcpy(header.marker, proto::kFrameMarker, sizeof header.marker);
    header.kind = static_cast<uint32_t>(proto::FrameKind::kSeek);
    header.offset = offset;
    header.whence = static_cast<uint32_t>(whence);
    return bytes_of(header);
}

// An item as one line of text, so that a row says what it expects plainly.
std::string shown(const InputItem &item) {
    switch (item.kind) {
        case InputItem::Kind::kOpen:
            return "open " + std::to_string(item.open.flags & O_ACCMODE) + " mode " +
                   std::to_string(item.open.mode);
        case InputItem::Kind::kWrite:
            return "write " + item.bytes;
        case InputItem::Kind::kRead:
            return "read " + std::to_string(item.frame.length);
        case InputItem::Kind::kSeek:
            return "seek " + std::to_string(item.frame.offset) + " " +
                   std::to_string(item.frame.whence);
        case InputItem::Kind::kRawLine:
            // The full size is shown but just the first 12 bytes, so that a line as long as the
            // write limit still makes a short expectation.
            return "raw " + std::to_string(item.bytes.size()) + " " + item.bytes.substr(0, 12);
    }
    return "?";
}

// What `input` is cut into when it arrives whole, or in pieces: a byte at a
// time for short input, in 256 pieces for long.
std::vector<std::string> cut(const std::string &input, bool in_pieces) {
    FrameReader reader;
    std::vector<std::string> items;
    const auto drain = [&] {
        // One feed can complete several items, so next() is asked until it has none left.
        while (auto item = reader.next()) {
            items.push_back(shown(*item));
        }
    };
    if (in_pieces) {
        // Input under 512 bytes gives a step of 1. For longer input substr shortens the last piece
        // to what remains.
        const size_t step = std::max<size_t>(1, input.size() / 256);
        for (size_t at = 0; at < input.size(); at += step) {
            reader.feed(std::string_view(input).substr(at, step));
            drain();
        }
    } else {
        reader.feed(input);
        drain();
    }
    // A last line without its newline is held back until the connection ends: of "stop\nhalf", the
    // item "raw 4 half" comes from here.
    if (auto last = reader.finish()) {
        items.push_back(shown(*last));
    }
    return items;
}

struct Cut {
    const char *name;
    std::string input;
    std::vector<std::string> items;
};

class Framing : public ::testing::TestWithParam<Cut> {};

TEST_P(Framing, CutsTheSameWholeOrInPieces) {
    const Cut &c = GetParam();
    EXPECT_EQ(cut(c.input, false), c.items);
    EXPECT_EQ(cut(c.input, true), c.items);
}

const std::string kRawMode = std::to_string(static_cast<uint32_t>(proto::Mode::kRaw));
const std::string kFramedMode = std::to_string(static_cast<uint32_t>(proto::Mode::kFramed));
// Five bytes over the limit and without a newline: the first item must be cut at the limit, and
// the other five are left for finish().
const std::string kLong(proto::kMaxWrite + 5, 'x');

// The digit after "open" is the access mode, 2 for O_RDWR and 1 for O_WRONLY. A client that sends
// no open request still gives an open item first, with O_RDWR and the raw mode. The row that
// begins with a NUL passes its length to std::string, since the text would otherwise end at that
// byte.
INSTANTIATE_TEST_SUITE_P(
    Connection, Framing,
    ::testing::Values(
        Cut{"PreloadWritesAndReads",
            open_request(O_RDWR) + frame(proto::FrameKind::kWrite, 6, "start\n") +
                frame(proto::FrameKind::kRead, 4096),
            {"open 2 mode " + kFramedMode, "write start\n", "read 4096"}},
        Cut{"OpenAgainFromASharer",
            open_request(O_RDWR) + frame(proto::FrameKind::kWrite, 6, "start\n") +
                open_request(O_RDWR) + seek_frame(0, SEEK_SET),
            {"open 2 mode " + kFramedMode, "write start\n", "open 2 mode " + kFramedMode,
             "seek 0 0"}},
        Cut{"EmptyWriteFrame",
            open_request(O_WRONLY) + frame(proto::FrameKind::kWrite, 0),
            {"open 1 mode " + kFramedMode, "write "}},
        Cut{"RawClientLines",
            "stop\nspeed=?\n",
            {"open 2 mode " + kRawMode, "raw 5 stop\n", "raw 8 speed=?\n"}},
        Cut{"RawClientsLastLineWithoutNewline",
            "stop\nhalf",
            {"open 2 mode " + kRawMode, "raw 5 stop\n", "raw 4 half"}},
        Cut{"RawTextAfterFrames",
            open_request(O_RDWR) + frame(proto::FrameKind::kWrite, 5, "stop\n") + "mux.P9_12?\n",
            {"open 2 mode " + kFramedMode, "write stop\n", "raw 11 mux.P9_12?\n"}},
        Cut{"NulBegunLineIsRaw",
            open_request(O_RDWR) + std::string("\0Zx\n", 4),
            {"open 2 mode " + kFramedMode, "raw 4 " + std::string("\0Zx\n", 4)}},
        Cut{"WriteBeyondTheLimitIsRaw",
            open_request(O_RDWR) + frame(proto::FrameKind::kWrite, proto::kMaxWrite + 1) + "\n",
            {"open 2 mode " + kFramedMode,
             "raw " + std::to_string(sizeof(proto::FrameHeader) + 1) + " " +
                 frame(proto::FrameKind::kWrite, proto::kMaxWrite + 1).substr(0, 12)}},
        Cut{"LineLongerThanTheLimitIsCut",
            kLong,
            {"open 2 mode " + kRawMode, "raw " + std::to_string(proto::kMaxWrite) + " xxxxxxxxxxxx",
             "raw 5 xxxxx"}}),
    zelkio::test::row_name);

}  // namespace
}  // namespace zelkio::sim
