// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Directories that hold files a privileged program makes and others must
// not replace: zelkiod's socket, the simulator's root. As sshd's
// StrictModes, the directory and every directory above it must be owned by
// root or by this process's user, none a symbolic link, none writable by
// its group or others, but for a sticky directory (as /tmp) above it:
// there others cannot rename or remove what is not theirs.
#ifndef ZELKIO_COMMON_TRUSTED_DIRECTORY_H
#define ZELKIO_COMMON_TRUSTED_DIRECTORY_H

#include <string>

namespace zelkio::common {

// Whether `path` itself may be sticky and writable by others, as those above
// it may: only for a directory whose caller makes its names by calls that
// neither follow nor replace a name (bind, mkdir) and looks at them without
// following links. Others may take a name there first, so that the caller
// fails, but cannot swap one of the caller's for something else.
enum class Sticky { kRefused, kPasses };

// Opens `path` (O_PATH, close-on-exec) for the *at calls that name files in
// it, once it and every directory above it pass the rule above. Throws
// UsageError naming the directory at fault and why, std::runtime_error
// when a directory cannot be looked at.
int open_trusted_directory(const std::string &path, Sticky sticky = Sticky::kRefused);

}  // namespace zelkio::common

#endif
