// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// SIGINT and SIGTERM end watch and loopback in an orderly way: the handler
// only raises a flag that the loops test between passes.
#ifndef ZELKIO_TOOL_SIGNALS_H
#define ZELKIO_TOOL_SIGNALS_H

namespace zelkio::tool {

// Installs the handler without SA_RESTART, so that a sleep ends early.
void stop_on_signals() noexcept;
bool stop_requested() noexcept;

}  // namespace zelkio::tool

#endif
