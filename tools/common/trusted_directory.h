// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Directories that hold files a privileged program makes and others must
// not replace: zelkiod's socket, the simulator's root. As sshd's
// StrictModes, the directory and every directory above it must be owned by
// root or by this process's user, none a symbolic link; the directory
// itself must be writable by neither its group nor others, a directory
// above it only when sticky (as /tmp), where others cannot rename or remove
// what is not theirs.
#ifndef ZELKIO_COMMON_TRUSTED_DIRECTORY_H
#define ZELKIO_COMMON_TRUSTED_DIRECTORY_H

#include <string>

namespace zelkio::common {

// Whether `path` itself may be writable by others when sticky: only for a
// directory that is to hold nothing but a directory of ours, about to be
// made and then checked as the last.
enum class Sticky { kRefused, kPasses };

// Opens `path` (O_PATH, close-on-exec) for the *at calls that name files in
// it, once it and every directory above it pass the rule above. Throws
// UsageError naming the directory at fault and why, std::runtime_error
// when a directory cannot be looked at.
int open_trusted_directory(const std::string &path, Sticky sticky = Sticky::kRefused);

}  // namespace zelkio::common

#endif
