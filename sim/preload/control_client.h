// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The preload's side of the live control file (see protocol/messages.h):
// opening it through the server's socket, knowing its descriptors however
// they were duplicated or inherited, and turning each read and write on
// them into an exchange whose answer is the driver's.
#ifndef ZELKIO_SIM_PRELOAD_CONTROL_CLIENT_H
#define ZELKIO_SIM_PRELOAD_CONTROL_CLIENT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "protocol/messages.h"

namespace zelkio::sim {

// True when the absolute `path` names a socket, that is a control file
// served live. errno is kept.
bool is_live_control(const char *path) noexcept;

// Opens the live control file at the absolute `path` with open(2)-style
// `flags`: a connected socket descriptor, or -1 with errno set (ENOENT when
// no server answers, else the server's or the kernel's error). errno is
// kept on success.
int open_live_control(const char *path, int flags, protocol::Mode mode) noexcept;

// The open flags that fopen gives `mode` ("r", "w+t", "re", ...), or -1 with
// errno EINVAL for a mode fopen refuses.
int fopen_flags(const char *mode) noexcept;

// What a descriptor is to the preload; errno is kept.
struct ControlDescriptor {
    bool live = false;    // a control-file connection this process knows
    bool framed = false;  // its reads and writes are exchanges with the server
    int flags = 0;        // the open's flags
    uint64_t inode = 0;   // the connection's, when live
};
ControlDescriptor control_descriptor(int fd) noexcept;

// One write and one read on a framed control descriptor, with write()'s and
// read()'s results and errno: the driver's result, or EBADF for the access
// the open did not ask for, EPIPE (write) or EIO (read) once the server has
// gone away. `descriptor` is control_descriptor(fd), just taken.
ssize_t control_write(int fd, const ControlDescriptor &descriptor, const void *buffer,
                      size_t count) noexcept;
ssize_t control_read(int fd, const ControlDescriptor &descriptor, void *buffer,
                     size_t count) noexcept;
// lseek on a framed control descriptor, as a procfs seq_file answers it
// (protocol/messages.h); a read-only one can only go back to the start, and
// gives ESPIPE otherwise.
off64_t control_seek(int fd, const ControlDescriptor &descriptor, off64_t offset,
                     int whence) noexcept;

// The control file's socket in the simulator's root, in `buffer`; 0, or -1
// when no root is active or it does not fit. errno is kept.
int control_socket_path(char *buffer, size_t size) noexcept;

// After a successful dup(), dup2(), dup3() or fcntl(F_DUPFD*): `to` is
// what `from` is.
void note_duplicate(int from, int to) noexcept;
// Takes in the control descriptors this process inherited across exec.
void adopt_inherited() noexcept;
// Before this process forks or spawns: every connection made so far may be
// shared with another process from now on, and its exchanges take a lock
// that other processes see too.
void note_shared() noexcept;
// In the child of a fork: the locks of threads that did not come along are
// released.
void after_fork_in_child() noexcept;

// A stdio stream on the framed control descriptor `fd` (which it then owns)
// whose buffered reads and writes are exchanges too, with fileno() giving
// `fd`; null with errno set when none can be made.
FILE *control_stream(int fd, int flags) noexcept;

}  // namespace zelkio::sim

#endif
