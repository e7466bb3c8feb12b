// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The queries: written to the control file, then answered by reply lines
// key=value read back from the same open stream.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "control/exchange.h"
#include "core/numeric_text.h"
#include "zelkio.h"

namespace zelkio::control {
namespace {

// Only a numeric reply is stored: a failed read never leaves a made-up value.
// -ENOENT when no line named the variable, -EINVAL when none held a number.
int read_variable(const char *name, uint32_t *value) noexcept {
    if (const int refused = refuse_bad_name(name); refused < 0) {
        return refused;
    }
    CommandBuffer buffer;
    FILE *stream = nullptr;
    int result =
        send_formatted_query(buffer, std::snprintf(buffer, sizeof buffer, "%s=?\n", name), &stream);
    if (result < 0) {
        return result;
    }
    result = -ENOENT;
    char *text = nullptr;
    while (next_reply_for(stream, buffer, name, &text)) {
        const NumericText number = parse_numeric_text(text);
        std::free(text);
        if (number.accepted) {
            *value = number.value;
            result = 0;
            break;
        }
        result = -EINVAL;  // a later line with the same key may still answer
    }
    static_cast<void>(std::fclose(stream));
    return result;
}

// The first line naming the pad answers, whatever its value; the reply's
// key is the bare pad name.
int read_mux_pad(const char *pad, char **setting) noexcept {
    if (const int refused = refuse_bad_name(pad); refused < 0) {
        return refused;
    }
    CommandBuffer buffer;
    FILE *stream = nullptr;
    const int result = send_formatted_query(
        buffer, std::snprintf(buffer, sizeof buffer, "mux.%s?\n", pad), &stream);
    if (result < 0) {
        return result;
    }
    const bool answered = next_reply_for(stream, buffer, pad, setting);
    static_cast<void>(std::fclose(stream));
    return answered ? 0 : -ENOENT;
}

}  // namespace
}  // namespace zelkio::control

extern "C" {

ZELKIO_API int ReadVariable(const char *name, uint32_t *value) {
    return zelkio::control::report(zelkio::control::read_variable(name, value));
}

ZELKIO_API char *GetMuxPad(const char *pad) {
    char *setting = nullptr;
    const int result = zelkio::control::read_mux_pad(pad, &setting);
    if (result < 0) {
        errno = -result;
        return nullptr;
    }
    return setting;
}

}  // extern "C"
