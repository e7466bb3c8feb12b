// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// set, io, var, mux and stats: changing output lines and talking to the
// driver through its control channel.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "failure.h"
#include "library.h"
#include "line_changes.h"
#include "measure.h"
#include "module_source.h"
#include "operand.h"
#include "output.h"
#include "run_clock.h"
#include "zelkio.h"

namespace zelkio::tool {
namespace {

// Polls the readback at the tester's pass interval until every line shows
// its level or `timeout_us` has passed; the lines that did not follow.
std::vector<std::string> await_readback(ModuleSource &source,
                                        const std::vector<ModuleChange> &changes,
                                        int64_t timeout_us) {
    quorb::Clock &clock = monotonic_clock();
    const int64_t start = clock.now_us();
    for (;;) {
        source.refresh();
        std::vector<std::string> behind = lines_not_followed(changes);
        if (behind.empty() || quorb::elapsed_us(clock.now_us(), start) > timeout_us) {
            return behind;
        }
        (void)usleep(quorb::kPassSleepUs);
    }
}

// A control-channel command's result: 1 sent, anything else failed.
void require_sent(int result, const std::string &what) {
    if (result != 1) {
        throw Failure(with_reason(what, errno));
    }
}

// Seconds to the microsecond, without trailing zeros: "0.3", "1", "0.0005".
std::string seconds_text(int64_t us) {
    const std::string fraction = microsecond_fraction(us);
    const size_t shown = fraction.find_last_not_of("0.");  // the point goes with the zeros
    return std::to_string(us / quorb::kMicrosPerSecond) +
           (shown == std::string::npos ? "" : fraction.substr(0, shown + 1));
}

// zelkio_show_stats's result, and errno as it left it.
void require_stats(int result, int error) {
    if (result != 0) {
        throw Failure(with_reason("cannot read the statistics", error));
    }
}

// "stat_io: cycles=65 late=4" as {"section": "stat_io", "text": "cycles=65
// late=4"}: the driver chooses what its lines hold, so they stay text.
nlohmann::ordered_json stats_line_json(std::string_view line) {
    const size_t colon = line.find(':');
    std::string_view text = line.substr(colon + 1);
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    return {{"section", line.substr(0, colon)}, {"text", text}};
}

}  // namespace

int set_command(const std::vector<std::string> &settings, const std::optional<int64_t> &verify_us,
                const DaemonRoute &route) {
    const std::unique_ptr<ModuleSource> source = open_module_source(route);
    std::vector<LineSetting> resolved;
    resolved.reserve(settings.size());
    for (const std::string &text : settings) {
        resolved.push_back(resolve_setting(text, source->lookup()));
    }
    const std::vector<ModuleChange> changes = group_by_module(resolved);
    source->store(changes);
    if (!verify_us) {
        return kExitSuccess;
    }
    const std::vector<std::string> behind = await_readback(*source, changes, *verify_us);
    if (!behind.empty()) {
        throw Failure("readback did not follow within " + seconds_text(*verify_us) +
                      " s: " + joined(behind, ", "));
    }
    return kExitSuccess;
}

int io_command(const std::string &action) {
    require_sent(action == "start" ? StartIO() : StopIO(), "cannot " + action + " the I/O");
    return kExitSuccess;
}

int var_command(const std::string &name, const std::optional<uint32_t> &value, bool json) {
    if (value) {
        require_sent(WriteVariable(name.c_str(), *value), "cannot write variable " + name);
        return kExitSuccess;
    }
    uint32_t number = 0;
    require_sent(ReadVariable(name.c_str(), &number), "cannot read variable " + name);
    if (json) {
        print_json_line({{"name", name}, {"value", number}});
    } else {
        (void)std::printf("%u\n", static_cast<unsigned>(number));
    }
    return kExitSuccess;
}

int mux_command(const std::string &pad, const std::optional<std::string> &setting, bool json) {
    if (setting) {
        require_sent(SetMuxPad((pad + "=" + *setting).c_str()), "cannot set pad " + pad);
        return kExitSuccess;
    }
    char *answer = GetMuxPad(pad.c_str());
    if (answer == nullptr) {
        throw Failure(with_reason("cannot read pad " + pad, errno));
    }
    const std::string current = answer;
    std::free(answer);
    if (json) {
        print_json_line({{"pad", pad}, {"setting", current}});
    } else {
        (void)std::printf("%s\n", current.c_str());
    }
    return kExitSuccess;
}

int stats_command(bool json) {
    if (!json) {
        require_stats(zelkio_show_stats(stdout), errno);
        return kExitSuccess;
    }
    int result = 0;
    int error = 0;
    const std::string text = captured_text([&](FILE *out) {
        result = zelkio_show_stats(out);
        error = errno;
    });
    require_stats(result, error);
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(stats_line_json(std::string_view(text).substr(at, end - at)));
        at = end + 1;
    }
    print_json_line(lines);
    return kExitSuccess;
}

}  // namespace zelkio::tool
