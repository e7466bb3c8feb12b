/*
 * SPDX-FileCopyrightText: 2026 The ZelkIo developers
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

/*
 * Prints the descriptor layout of include/zelkio.h as the compiler of the
 * target lays it out, one "NAME NUMBER" line each, under the names the
 * Python bindings give those numbers (python/zelkio/_layout.py).
 */
#include <stddef.h>
#include <stdio.h>

#include "zelkio.h"

#define PRINT_WORD(NAME, field)                                                        \
    printf(NAME "_OFFSET %zu\n" NAME "_SIZE %zu\n", offsetof(ModuleDescriptor, field), \
           sizeof(((ModuleDescriptor *)0)->field))

int main(void) {
    PRINT_WORD("VALUE", value);
    PRINT_WORD("READBACK", readback);
    PRINT_WORD("TYPE", type);
    printf("DIGITAL_INPUT %u\n", (unsigned)ZELKIO_DIGITAL_INPUT);
    printf("DIGITAL_OUTPUT %u\n", (unsigned)ZELKIO_DIGITAL_OUTPUT);
    return 0;
}
