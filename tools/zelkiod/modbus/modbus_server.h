// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's Modbus TCP server: one thread polls the listening socket and
// every connection, answers reads from the core's latest snapshot and hands
// writes to the core as the "modbus" holder, so it never waits on one
// client and never touches the mapping.
//
// libmodbus answers (modbus_reply, modbus_reply_exception) but does not
// read: its modbus_receive sizes a frame by the function code, not the MBAP
// length, and waits up to its byte timeout for the rest, so one client
// stopping mid-frame would hold up every other. Each connection cuts its
// frames itself (connection.h) from what poll says is there.
#ifndef ZELKIOD_MODBUS_MODBUS_SERVER_H
#define ZELKIOD_MODBUS_MODBUS_SERVER_H

#include <cstdint>
#include <memory>

#include "core/front_end.h"
#include "options.h"

namespace zelkio::daemon {

// The server at work: stopped and joined when destroyed.
class ModbusService : public Service {
  public:
    virtual uint16_t port() const = 0;  // the one bound (options' port 0: a free one)
};

// Logs the map, listens where `options` say and serves. Throws
// std::system_error when it cannot listen.
std::unique_ptr<ModbusService> start_modbus(FrontEnd &front_end, const ModbusOptions &options);

}  // namespace zelkio::daemon

#endif
