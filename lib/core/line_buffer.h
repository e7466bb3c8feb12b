// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Line buffers and command buffers of the text protocols.
#ifndef ZELKIO_CORE_LINE_BUFFER_H
#define ZELKIO_CORE_LINE_BUFFER_H

namespace zelkio {

inline constexpr int kLineBufferSize = 1024;
inline constexpr int kLineReadLimit = 1023;

}  // namespace zelkio

#endif
