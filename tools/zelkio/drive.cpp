// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// set, io, var, mux and stats: changing output lines and talking to the
// driver through its control channel.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "library.h"
#include "line_changes.h"
#include "measure.h"
#include "operand.h"
#include "output.h"
#include "run_clock.h"
#include "zelkio.h"

namespace zelkio::tool {
namespace {

// Polls the readback at the tester's pass interval until every line shows
// its level or `timeout_us` has passed; the lines that did not follow.
std::vector<std::string> await_readback(const std::vector<ModuleChange> &changes,
                                        int64_t timeout_us) {
    quorb::Clock &clock = monotonic_clock();
    const int64_t start = clock.now_us();
    for (;;) {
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

}  // namespace

int set_command(const std::vector<std::string> &settings,
                const std::optional<VerifyTimeout> &verify) {
    require_modules();
    std::vector<LineSetting> resolved;
    resolved.reserve(settings.size());
    for (const std::string &text : settings) {
        resolved.push_back(resolve_setting(text, library_lookup()));
    }
    const std::vector<ModuleChange> changes = group_by_module(resolved);
    apply(changes);
    if (!verify) {
        return kExitSuccess;
    }
    const std::vector<std::string> behind = await_readback(changes, verify->us);
    if (!behind.empty()) {
        throw Failure("readback did not follow within " + verify->text +
                      " s: " + joined(behind, ", "));
    }
    return kExitSuccess;
}

int io_command(const std::string &action) {
    require_sent(action == "start" ? StartIO() : StopIO(), "cannot " + action + " the I/O");
    return kExitSuccess;
}

int var_command(const std::string &name, const std::optional<uint32_t> &value) {
    if (value) {
        require_sent(WriteVariable(name.c_str(), *value), "cannot write variable " + name);
        return kExitSuccess;
    }
    uint32_t number = 0;
    require_sent(ReadVariable(name.c_str(), &number), "cannot read variable " + name);
    (void)std::printf("%u\n", static_cast<unsigned>(number));
    return kExitSuccess;
}

int mux_command(const std::string &pad, const std::optional<std::string> &setting) {
    if (setting) {
        require_sent(SetMuxPad((pad + "=" + *setting).c_str()), "cannot set pad " + pad);
        return kExitSuccess;
    }
    char *current = GetMuxPad(pad.c_str());
    if (current == nullptr) {
        throw Failure(with_reason("cannot read pad " + pad, errno));
    }
    (void)std::printf("%s\n", current);
    std::free(current);
    return kExitSuccess;
}

int stats_command() {
    if (zelkio_show_stats(stdout) != 0) {
        throw Failure(with_reason("cannot read the statistics", errno));
    }
    return kExitSuccess;
}

}  // namespace zelkio::tool
