// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulated controller's control file: "/proc/zelk-io" served over a
// Unix socket bound at <root>/proc/zelk-io (protocol in protocol/messages.h).
// Processes under the preload reach it with plain open/fopen/write/read/
// fgets/close, from a shell redirection or a duplicated descriptor alike,
// and see the driver's procfs file: the parameter and statistics lines when
// read, one command per write with the driver's own write result, the reply
// lines after a query. What the driver makes of each command is
// ControlDriver's (control_driver.h, commands.h); this is the transport.
//
// Every method may be called from any thread while the server runs; the
// server runs its own thread, which accepts, reads and answers every
// connection; while requests come microseconds apart it spins a few tens of
// microseconds after each before it sleeps, so that a round trip stays short.
// Callbacks run on that thread: they must not throw, call stop() or destroy
// the server, and what they share with other threads needs an atomic or a
// mutex (ThreadSanitizer cannot see the ordering the socket gives).
#ifndef ZELKIO_SIM_CONTROL_CONTROL_SERVER_H
#define ZELKIO_SIM_CONTROL_CONTROL_SERVER_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_driver.h"
#include "control_types.h"

namespace zelkio::sim {

class ControlServer {
  public:
    // Serves root/proc/zelk-io once started; the directory root/proc is
    // created when missing.
    ControlServer(std::filesystem::path root, ControlConfig config);
    ~ControlServer();  // stops serving and removes the socket
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Binds the socket (replacing a plain file at the path) and starts the
    // server thread. Throws std::system_error when the socket cannot be bound.
    void start();
    // Closes every connection, removes the socket and joins the thread.
    void stop();

    // The socket path: root/proc/zelk-io.
    const std::filesystem::path &path() const;

    // Absent: the path is removed, so opens fail with ENOENT; connections
    // already open keep working. Present: the socket is bound again. Takes
    // effect, descriptors included, before the call returns.
    void set_present(bool present);

    // The record and the counts below first take in everything clients have
    // done before the call (opens, writes, closes), so they are exact as soon
    // as the client's call has returned, in this process or another.

    // The latest writes received (see kWriteHistory), exact bytes, one entry
    // per write, in order; and the count of every write.
    std::vector<std::string> write_record() const;
    std::vector<WriteEntry> write_log() const;
    WriteCounts write_counts() const;
    void clear_write_record();

    // Opens served since start (or since clear_open_count), refused ones
    // included; opens while absent never reach the server.
    size_t open_count() const;
    void clear_open_count();
    // Connections the server still holds: one per control descriptor that
    // a client has not yet closed.
    size_t connection_count() const;

    // Called after every carried-out command (not for refused writes),
    // before the write's result goes back to the writer.
    void on_command(std::function<void(const Command &)> callback);

    // The driver behind the file: its lines, variables, pads and fault
    // switches (control_driver.h; safe from any thread, it locks itself).
    ControlDriver &driver();
    const ControlDriver &driver() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelkio::sim

#endif
