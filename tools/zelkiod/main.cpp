// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod: the one owner of the controller's outputs, serving the I/O to
// local clients over a Unix socket and, when asked, to Modbus TCP clients.
// It runs in the foreground (systemd starts it as Type=simple); it never
// forks into the background.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/command_line.h"
#include "common/standard_output.h"
#include "core/core.h"
#include "core/log.h"
#include "local/server.h"
#include "options.h"
#ifdef ZELKIOD_MODBUS
#include "modbus/modbus_server.h"
#endif

namespace {

using namespace zelkio::daemon;

// SIGTERM and SIGINT, blocked in every thread (the mask is inherited, so
// this comes before any thread starts) and read by the local server's poll
// loop through a signalfd. A client that vanishes is no signal either.
int stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        throw std::runtime_error("cannot block SIGTERM and SIGINT");
    }
    (void)signal(SIGPIPE, SIG_IGN);
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot read signals: ") + std::strerror(errno));
    }
    return fd;
}

std::unique_ptr<Service> start_front_ends(FrontEnd &core, const Options &options) {
    if (!options.modbus.enabled) {
        return nullptr;
    }
#ifdef ZELKIOD_MODBUS
    return start_modbus(core, options.modbus);
#else
    (void)core;
    throw std::runtime_error("this zelkiod was built without Modbus TCP (libmodbus)");
#endif
}

int serve(const Options &options) {
    log_with_levels(!options.foreground);
    const int signal_fd = stop_signals();
    Core core(open_modules(options.analog_output_types), options.period_us);
    log_info(std::to_string(core.modules().size()) + " modules, I/O loop every " +
             std::to_string(options.period_us) + " us");
    core.start();
    {
        Server server(
            core, {options.socket, options.client_group, options.admin_group, options.socket_group,
                   options.max_clients_per_user, size_t{options.client_memory_mib} << 20});
        std::unique_ptr<Service> modbus = start_front_ends(core, options);
        server.run(signal_fd);
        log_info("stopping");
        modbus.reset();
        // Stores what is pending before the server that awaits it goes.
        core.stop();
    }
    (void)close(signal_fd);
    return zelkio::common::kExitSuccess;
}

int run(int argc, char **argv) {
    const Invocation invocation = read_invocation(argc, argv);
    if (invocation.exit_status) {
        return *invocation.exit_status;
    }
    if (invocation.print_config) {
        (void)std::fputs(config_text(invocation.options).c_str(), stdout);
        return zelkio::common::kExitSuccess;
    }
    return serve(invocation.options);
}

}  // namespace

int main(int argc, char **argv) {
    // As zelkio's: a failed write of --help or --print-config names its reason.
    zelkio::common::write_standard_output_by_line();
    const int status =
        zelkio::common::run_reporting_errors(kProgram, [&] { return run(argc, argv); });
    return zelkio::common::closing_standard_output(kProgram, status);
}
