// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The wire protocol between the preload (sim/preload) and the simulated
// controller's control-file server (sim/control). The control file is a Unix
// stream socket bound at <root>/proc/zelk-io (reached as socket_address.h
// says); one connection is one open file description, shared by every
// descriptor dup'ed or inherited from it.
//
// The preload binds each of its connections, before connecting, to an
// abstract name that begins with kClientNamePrefix and spells the open's
// mode and flags, so that a process that inherited the descriptor across
// exec knows it for a control file (getsockname) and how it was opened.
//
// Client to server: an OpenRequest, then any mix of
//   - frames: a FrameHeader (first byte NUL, which no text command begins
//     with), for kWrite followed by `length` bytes: one write() exactly,
//     answered by a Reply with the driver's result; for kRead `length` is
//     the most bytes wanted, answered by a Reply whose result counts the
//     file bytes that follow it (0: end of file);
//   - raw bytes, from writes that did not pass through the preload (stdio
//     inside libc, a process without the preload): the server takes each
//     line, line feed included, as one command, and what is left at the end
//     of the stream as one more. Nothing written is dropped.
//
// Server to client, by the open's mode:
//   kFramed, opened for writing: only Replies to the client's frames, so a
//     read follows the file's position exactly as procfs does (the file's
//     text after open or a command, the reply lines after a query, each
//     then end of file) and never waits for anything but the server;
//   kFramed read-only, and kRaw: the file's text at once, then end of file
//     (the server shuts its side), for readers that read the socket itself.
//
// Every structure has fixed-width fields and no padding, so 32-bit and
// 64-bit processes on one host speak the same protocol.
//
// Shared by the dependency-free preload and the C++ server: libc only, and
// header-only, so that each side compiles it with its own flags.
#ifndef ZELKIO_SIM_PROTOCOL_MESSAGES_H
#define ZELKIO_SIM_PROTOCOL_MESSAGES_H

#include <cstddef>
#include <cstdint>

namespace zelkio::sim::protocol {

inline constexpr uint32_t kOpenMagic = 0x5a494f32;  // "ZIO2"

// How a connection's reads are served.
enum class Mode : uint32_t {
    kFramed = 1,  // the preload frames every write and, when writable, every read
    kRaw = 2,     // the descriptor is read and written by libc itself
};

struct OpenRequest {
    uint32_t magic;
    int32_t flags;  // the open(2) flags (O_ACCMODE decides what is served)
    uint32_t mode;  // a Mode
    uint32_t reserved;
};

enum class FrameKind : uint32_t { kWrite = 1, kRead = 2 };

// The first byte is NUL: a frame is told from raw text by it.
inline constexpr unsigned char kFrameMarker[4] = {0x00, 'Z', 'I', 'F'};

struct FrameHeader {
    unsigned char marker[4];
    uint32_t kind;    // a FrameKind
    uint64_t length;  // kWrite: bytes that follow; kRead: most bytes wanted
};

struct Reply {
    int32_t error;  // errno when result is -1, else 0
    uint32_t reserved;
    int64_t result;  // what write() or read() returns
};

static_assert(sizeof(OpenRequest) == 16 && offsetof(OpenRequest, mode) == 8);
static_assert(sizeof(FrameHeader) == 16 && offsetof(FrameHeader, length) == 8);
static_assert(sizeof(Reply) == 16 && offsetof(Reply, result) == 8);

// The largest write one frame carries, and the longest raw line taken in
// before it is cut into a command anyway; larger writes fail with EINVAL in
// the preload, as a procfs handler with a bounded buffer would refuse them.
inline constexpr uint64_t kMaxWrite = 1U << 20;

// The stat family shows the control file as the driver's procfs file, a
// regular empty file: the server keeps one beside its socket, named as the
// socket with this suffix, for the preload to stat in the socket's place.
inline constexpr char kStatStandInSuffix[] = ".stat";

// Abstract socket name of a preload connection: "\0" + prefix, then
// "<mode>.<flags in hex>.<pid>.<sequence>".
inline constexpr char kClientNamePrefix[] = "zelkio-sim-control.";

}  // namespace zelkio::sim::protocol

#endif
