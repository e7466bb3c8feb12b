// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Modbus TCP requests as they arrive: framed by their MBAP header, checked
// against the function's own layout, and judged against the map before
// anything is read or written.
#ifndef ZELKIOD_MODBUS_REQUEST_H
#define ZELKIOD_MODBUS_REQUEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "modbus/register_map.h"

namespace zelkio::daemon::modbus {

inline constexpr size_t kHeaderLength = 7;      // MBAP: transaction, protocol, length, unit
inline constexpr size_t kMaxFrameLength = 260;  // the header and the largest PDU (253)

// What the bytes at the front of a connection's buffer hold.
struct Framing {
    enum Status { kIncomplete, kComplete, kMalformed } status = kIncomplete;
    size_t length = 0;  // of the complete frame
};
// A frame is malformed when its protocol is not Modbus (0), its length
// leaves no room for a function or exceeds the largest PDU, or a function
// served here does not have the layout its length says.
Framing frame_at(std::span<const uint8_t> bytes);

// The exception codes a request may get.
enum class Exception : uint8_t {
    kIllegalFunction = 0x01,
    kIllegalDataAddress = 0x02,
    kIllegalDataValue = 0x03,
    kServerDeviceFailure = 0x04,
    kServerBusy = 0x06,
};

// A request of a function served here.
struct Request {
    uint8_t function = 0;
    Table table = Table::kCoils;
    bool write = false;
    uint32_t address = 0;
    uint32_t count = 0;
    std::vector<uint8_t> levels;      // coils written, 0 or 1 each
    std::vector<uint16_t> registers;  // registers written
};

// The request a complete frame holds, or the exception it gets without
// looking at the I/O: a function not served (or a write while writes are
// off) is 01, a quantity out of the function's range or a coil value other
// than ON/OFF 03, an address outside the map 02.
struct Decoded {
    std::optional<Request> request;
    Exception exception = Exception::kIllegalFunction;  // when there is no request
};
Decoded decode(std::span<const uint8_t> frame, const RegisterMap &map, bool writes_enabled);

// The exception reply to a complete frame: its transaction, protocol and
// unit, its function code with the high bit set, and the exception code.
// A function code that has the high bit already keeps it (0x80 stays 0x80,
// never 0x00, which is no function at all).
inline constexpr size_t kExceptionLength = kHeaderLength + 2;
std::array<uint8_t, kExceptionLength> exception_reply(std::span<const uint8_t> frame,
                                                      Exception exception);

}  // namespace zelkio::daemon::modbus

#endif
