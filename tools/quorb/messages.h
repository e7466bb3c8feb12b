// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Every message quorb writes on standard error, each one line.
#ifndef QUORB_MESSAGES_H
#define QUORB_MESSAGES_H

#include <cinttypes>

namespace quorb {

inline constexpr char kInitFailed[] = "failed to init zelk-io: %s\n";
inline constexpr char kNoModules[] = "no modules exported by zelk-io\n";
inline constexpr char kInvalidDescriptor[] = "invalid check descriptor: %s\n";
// The magnitude is printed unsigned: it is 2147483648 for -2147483648, which
// an int cannot hold. Every smaller magnitude reads as with %d.
inline constexpr char kInvalidBitNumber[] = "invalid bit number: %" PRIu32 "\n";
// A bit number too large for its conversion, shown as typed.
inline constexpr char kInvalidBitText[] = "invalid bit number: %.*s\n";
inline constexpr char kInvalidModule[] = "invalid module: %s\n";
inline constexpr char kNotDigital[] = "module %s is not digital %s\n";

// Regular output.
inline constexpr char kNumberOfTests[] = "number of tests: %d\n";

}  // namespace quorb

#endif
