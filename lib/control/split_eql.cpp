// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "control/split_line.h"
#include "zelkio.h"

extern "C" {

ZELKIO_API int split_eql(const char *line, char **key, char **value) {
    return zelkio::control::split_key_value(line, key, value, zelkio::control::kMallocAllocator);
}

}  // extern "C"
