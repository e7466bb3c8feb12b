// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "output.h"

#include <cstdlib>
#include <ctime>
#include <new>

#include "clock.h"
#include "console.h"

namespace zelkio::tool {

// Turns values into text for output. Numbers go through snprintf into fixed buffers, the time
// stamp through a FILE writer whose output is captured, and JSON documents go straight to standard
// output. The functions share no state and need no order of calls.
std::string joined(const std::vector<std::string> &parts, const char *separator) {
    std::string text;
    for (const std::string &part : parts) {
        // Looks at the text so far, not at the position: the parts "", "a", "b" with ", " give "a,
        // b".
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

std::string hex_word(uint32_t word) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(word));
    return text;
}

std::string local_time_text(int64_t time_us) {
    // The division drops the microseconds within the second; microsecond_fraction() gives that
    // part.
    const auto seconds = static_cast<std::time_t>(time_us / quorb::kMicrosPerSecond);
    std::tm local{};
    (void)localtime_r(&seconds, &local);
    return captured_text([&](FILE *out) { quorb::write_local_time(out, local); });
}

std::string microsecond_fraction(int64_t us) {
    char text[16];
    (void)std::snprintf(text, sizeof text, ".%06lld",
                        static_cast<long long>(us % quorb::kMicrosPerSecond));
    return text;
}

void print_json_line(const nlohmann::ordered_json &document) {
    // Replaced, not thrown: a module name need not be valid UTF-8.
    const std::string text =
        document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)std::printf("%s\n", text.c_str());
}

}  // namespace zelkio::tool
