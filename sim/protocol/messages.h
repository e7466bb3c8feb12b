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
// Client to server: frames, each a FrameHeader (first byte NUL, which no
// text command begins with) and for some a payload, mixed with raw bytes:
//   - kOpen, with an OpenRequest: what the open is for. It comes first, at
//     the open for connections the server streams to (below), else with
//     the connection's first other frame, in the same message. Later ones
//     (each process that shares a connection not yet used sends its own)
//     are ignored. No Reply: nobody waits for one.
//   - kWrite, followed by `length` bytes: one write() exactly, answered by
//     a Reply with the driver's result; when `read_ahead` is not 0, the
//     Reply is followed by up to that many bytes of what reads would then
//     yield (`ahead` counts them; fewer than asked: the file ends there),
//     and the file's position moves past them, so that a stdio stream's
//     query and its reply lines take one round trip. Only what the write
//     chose is read ahead (a query's reply lines): the file's text is taken
//     when it is read, as procfs takes it, and after a command `ahead` is
//     kNotReadAhead;
//   - kRead: `length` is the most bytes wanted, answered by a Reply whose
//     result counts the file bytes that follow it (0: end of file);
//   - kSeek: lseek(`offset`, `whence`), answered by a Reply with the new
//     position or the error, as a procfs seq_file answers (SEEK_END and a
//     negative position give EINVAL; the text is taken afresh when the
//     position moves);
//   - in every frame, `unread` counts bytes an earlier read-ahead brought
//     that the client did not consume: the position moves back by them
//     before the frame is carried out.
//   Raw bytes come from writes that did not pass through the preload (stdio
//   inside libc, a process without the preload): the server takes each
//   line, line feed included, as one command, and what is left at the end
//   of the stream as one more. Nothing written is dropped. A connection that
//   does not begin with a kOpen frame is a raw one.
//
// Server to client, by the open's mode:
//   kFramed, opened for writing: only Replies to the client's frames (and
//     the bytes they announce), so a read follows the file's position
//     exactly as procfs does (the file's text after open or a command, the
//     reply lines after a query, each then end of file) and never waits for
//     anything but the server;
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

inline constexpr uint32_t kOpenMagic = 0x5a494f33;  // "ZIO3"

// How a connection's reads are served.
enum class Mode : uint32_t {
    kFramed = 1,  // the preload frames every write and, when writable, every read
    kRaw = 2,     // the descriptor is read and written by libc itself
};

// The payload of a kOpen frame.
struct OpenRequest {
    uint32_t magic;
    int32_t flags;  // the open(2) flags (O_ACCMODE decides what is served)
    uint32_t mode;  // a Mode
    uint32_t reserved;
};

enum class FrameKind : uint32_t { kWrite = 1, kRead = 2, kOpen = 3, kSeek = 4 };

// The first byte is NUL: a frame is told from raw text by it.
inline constexpr unsigned char kFrameMarker[4] = {0x00, 'Z', 'I', 'F'};

struct FrameHeader {
    unsigned char marker[4];
    uint32_t kind;  // a FrameKind
    // kOpen: sizeof(OpenRequest); kWrite: bytes that follow; kRead: most
    // bytes wanted; kSeek: 0.
    uint64_t length;
    uint32_t unread;      // read-ahead bytes given back first
    uint32_t read_ahead;  // kWrite: the most file bytes to send after the Reply
    int64_t offset;       // kSeek: lseek's offset
    uint32_t whence;      // kSeek: SEEK_SET or SEEK_CUR
    uint32_t reserved;
};

struct Reply {
    int32_t error;   // errno when result is -1, else 0
    uint32_t ahead;  // kWrite with read_ahead: file bytes that follow, or kNotReadAhead
    int64_t result;  // what write(), read() or lseek() returns
};

// Reply::ahead when nothing was read ahead.
inline constexpr uint32_t kNotReadAhead = 0xffffffffU;

static_assert(sizeof(OpenRequest) == 16 && offsetof(OpenRequest, mode) == 8);
static_assert(sizeof(FrameHeader) == 40 && offsetof(FrameHeader, length) == 8 &&
              offsetof(FrameHeader, offset) == 24);
static_assert(sizeof(Reply) == 16 && offsetof(Reply, result) == 8);

// The largest write one frame carries, and the longest raw line taken in
// before it is cut into a command anyway; larger writes fail with EINVAL in
// the preload, as a procfs handler with a bounded buffer would refuse them.
inline constexpr uint64_t kMaxWrite = 1U << 20;

// The most file bytes a stream's client asks to have read ahead after a
// write: a query's reply lines fit many times over.
inline constexpr uint32_t kReadAhead = 4096;

// The stat family shows the control file as the driver's procfs file, a
// regular empty file: the server keeps one beside its socket, named as the
// socket with this suffix, for the preload to stat in the socket's place.
inline constexpr char kStatStandInSuffix[] = ".stat";

// Abstract socket name of a preload connection: "\0" + prefix, then
// "<mode>.<flags in hex>.<pid>.<sequence>".
inline constexpr char kClientNamePrefix[] = "zelkio-sim-control.";

}  // namespace zelkio::sim::protocol

#endif
