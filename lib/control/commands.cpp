// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The commands: written to the control file and not answered.
#include <cstdint>
#include <cstdio>

#include "control/exchange.h"
#include "zelkio.h"

namespace zelkio::control {
namespace {

// Each exported call becomes one line-feed-terminated line: fixed texts go straight out, the
// others are checked, then formatted on the stack, and report turns a negative errno into 0 with
// errno set.
constexpr const char kStartCommand[] = "start\n";
constexpr const char kStopCommand[] = "stop\n";

// The fixed texts go out without their terminating NUL.
template <size_t N>
int send_fixed(const char (&command)[N]) noexcept {
    // N counts the NUL: "start\n" has N = 7, so 6 bytes are sent.
    return send_command(command, N - 1);
}

int send_mux_setting(const char *setting) noexcept {
    // '=' is let through because it separates pad and mode; an empty setting passes too.
    if (const int refused = refuse_line_feed(setting); refused < 0) {
        return refused;
    }
    CommandBuffer command;
    // snprintf returns the untruncated length, which is how a setting too long for the buffer is
    // noticed and refused.
    return send_formatted_command(command,
                                  std::snprintf(command, sizeof command, "mux.%s\n", setting));
}

int send_variable(const char *name, uint32_t value) noexcept {
    if (const int refused = refuse_bad_name(name); refused < 0) {
        return refused;
    }
    CommandBuffer command;
    // Name "watchdog" with value 5 gives "watchdog=0x5" and a line feed, 13 bytes.
    return send_formatted_command(command, std::snprintf(command, sizeof command, "%s=0x%x\n", name,
                                                         static_cast<unsigned int>(value)));
}

}  // namespace
}  // namespace zelkio::control

extern "C" {

ZELKIO_API int StartIO(void) {
    using namespace zelkio::control;
    return report(send_fixed(kStartCommand));
}

ZELKIO_API int StopIO(void) {
    using namespace zelkio::control;
    return report(send_fixed(kStopCommand));
}

ZELKIO_API int SetMuxPad(const char *setting) {
    using namespace zelkio::control;
    return report(send_mux_setting(setting));
}

ZELKIO_API int WriteVariable(const char *name, uint32_t value) {
    using namespace zelkio::control;
    return report(send_variable(name, value));
}

}  // extern "C"
