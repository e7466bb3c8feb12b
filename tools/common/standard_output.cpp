// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/standard_output.h"

#include <unistd.h>

#include <ext/stdio_sync_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/exit_status.h"
#include "common/report.h"

namespace zelkio::common {
namespace {

// The first reason a write of the line-buffered stream failed; 0 while
// none has.
int g_write_error = 0;

// The line-buffered stream's write: all of `data` to descriptor 1, or the
// reason it did not go. A short count tells the stream that it failed.
ssize_t write_descriptor(void * /*cookie*/, const char *data, size_t size) {
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + written, size - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (g_write_error == 0) {
                g_write_error = n < 0 ? errno : EIO;
            }
            break;
        }
    }
    return static_cast<ssize_t>(written);
}

// Whether standard output lost something, flushing it, and the reason
// when it is known (0 when it is not).
struct Loss {
    bool lost = false;
    int reason = 0;
};

Loss standard_output_loss() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) {
        return {};
    }
    return {true, g_write_error != 0 ? g_write_error : flushed ? 0 : errno};
}

}  // namespace

void write_standard_output_by_line() {
    const cookie_io_functions_t functions{nullptr, &write_descriptor, nullptr, nullptr};
    FILE *stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr) {
        // Plain line buffering then: only the reason of a loss may be missing.
        (void)std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        return;
    }
    (void)std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    stdout = stream;
    // C++'s standard output (CLI11's help and version) takes the same way.
    // Never freed: std::cout is flushed once more as the program ends.
    static auto *const cout_buffer = new __gnu_cxx::stdio_sync_filebuf<char>(stream);
    (void)std::cout.rdbuf(cout_buffer);
}

bool standard_output_arrived() {
    std::cout.flush();
    return !standard_output_loss().lost;
}

int closing_standard_output(const char *program, int status) {
    std::cout.flush();
    const Loss loss = standard_output_loss();
    if (!loss.lost) {
        return status;
    }
    const std::string reason =
        loss.reason != 0 ? std::string(": ") + std::strerror(loss.reason) : "";
    (void)report(program, "write error" + reason, kExitFailure);
    return status == kExitSuccess ? kExitFailure : status;
}

}  // namespace zelkio::common
