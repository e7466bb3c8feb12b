/*
 * SPDX-FileCopyrightText: 2026 The ZelkIo developers
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#include "zelkio.h"
/* Compiled as C99 with -Wpedantic: the header must stand on its own. */
int header_alone_c(void) {
    return (int)sizeof(ModuleDescriptor);
}
