// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "modbus/request.h"

namespace zelkio::daemon::modbus {
namespace {

// Offsets in the frame.
constexpr size_t kProtocol = 2;
// The MBAP length at this offset counts the bytes that follow it, starting with the unit, which is
// still part of the header.
constexpr size_t kLength = 4;
constexpr size_t kFunction = 7;
constexpr size_t kAddress = 8;
constexpr size_t kQuantity = 10;  // the value of a single write
constexpr size_t kByteCount = 12;
constexpr size_t kData = 13;

constexpr size_t kMinLength = 2;    // unit and function
constexpr size_t kMaxLength = 254;  // unit and the largest PDU
constexpr size_t kFixedLength = 6;  // unit, function, address, quantity or value
constexpr uint16_t kCoilOn = 0xff00;
constexpr uint8_t kExceptionFlag = 0x80;

struct Function {
    uint8_t code;
    Table table;
    bool write;
    bool multiple;       // a quantity and a byte count follow the address
    uint32_t max_count;  // 1 for single writes
};

// The limits keep the data within the one-byte byte count: 2000 coils take 250 bytes, as do 125
// registers. The multiple writes stop at 246 bytes (1968 / 8, or 2 x 123) because their request
// also carries an address, a quantity and a byte count.
constexpr Function kFunctions[] = {
    {0x01, Table::kCoils, false, false, 2000},
    {0x02, Table::kDiscreteInputs, false, false, 2000},
    {0x03, Table::kHoldingRegisters, false, false, 125},
    {0x04, Table::kInputRegisters, false, false, 125},
    {0x05, Table::kCoils, true, false, 1},
    {0x06, Table::kHoldingRegisters, true, false, 1},
    {0x0f, Table::kCoils, true, true, 1968},
    {0x10, Table::kHoldingRegisters, true, true, 123},
};

// A null result means the function is not served. frame_at() still lets such a frame through
// whole, so that decode() can refuse it with an exception.
const Function *function_of(uint8_t code) {
    for (const Function &function : kFunctions) {
        if (function.code == code) {
            return &function;
        }
    }
    return nullptr;
}

// Modbus sends the high byte first: 0x01 0x2c reads as 300. The caller must know that offset + 1
// lies inside the bytes.
uint16_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Whether a served function's frame has the layout its MBAP length says.
bool layout_fits(const Function &function, std::span<const uint8_t> frame, size_t length) {
    if (!function.multiple) {
        return length == kFixedLength;
    }
    // The length test comes first because a length of 6 ends the frame just before the byte count.
    // Writing 10 coils has 2 data bytes and length 9, and 9 - 6 - 1 = 2 fits.
    return length > kFixedLength && frame[kByteCount] == length - kFixedLength - 1;
}

// The data of a write: coil levels or register values.
void read_data(const Function &function, std::span<const uint8_t> frame, Request &request) {
    if (function.table == Table::kCoils) {
        if (!function.multiple) {
            // decode() has already refused values other than 0xff00 and 0, so anything else here
            // is OFF.
            request.levels.push_back(word_at(frame, kQuantity) == kCoilOn ? 1 : 0);
            return;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            // Coils are packed from the lowest bit up: coil 10 of the request is bit 2 of the
            // second data byte.
            request.levels.push_back(static_cast<uint8_t>((frame[kData + i / 8] >> (i % 8)) & 1U));
        }
        return;
    }
    if (!function.multiple) {
        request.registers.push_back(word_at(frame, kQuantity));
        return;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        request.registers.push_back(word_at(frame, kData + 2 * size_t{i}));
    }
}

// The byte count a multiple write of `count` items needs.
uint32_t data_bytes(const Function &function, uint32_t count) {
    // Coils round up to whole bytes: 10 need (10 + 7) / 8 = 2.
    return function.table == Table::kCoils ? (count + 7) / 8 : 2 * count;
}

Decoded refused(Exception exception) {
    return Decoded{std::nullopt, exception};
}

}  // namespace

Framing frame_at(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderLength) {
        return {};
    }
    const size_t length = word_at(bytes, kLength);
    // Checked before waiting for the rest, so a hopeless header is refused at once instead of
    // being held as incomplete.
    if (word_at(bytes, kProtocol) != 0 || length < kMinLength || length > kMaxLength) {
        return {Framing::kMalformed, 0};
    }
    // The unit is counted both in the 7 header bytes and in the length, hence the - 1: a read with
    // length 6 is 12 bytes long. Bytes beyond that are left for the next frame.
    const size_t total = kHeaderLength - 1 + length;
    if (bytes.size() < total) {
        return {};
    }
    // The least length, 2, makes the frame 8 bytes, so the function byte is there to read.
    const Function *function = function_of(bytes[kFunction]);
    if (function != nullptr && !layout_fits(*function, bytes, length)) {
        return {Framing::kMalformed, 0};
    }
    return {Framing::kComplete, total};
}

// The frame must be one that frame_at() called complete, since the offsets are read here without
// further size checks. The order of the tests decides which exception wins: function, quantity,
// address, then the value of a single coil.
Decoded decode(std::span<const uint8_t> frame, const RegisterMap &map, bool writes_enabled) {
    const Function *function = function_of(frame[kFunction]);
    if (function == nullptr || (function->write && !writes_enabled)) {
        return refused(Exception::kIllegalFunction);
    }
    Request request{
        function->code, function->table, function->write, word_at(frame, kAddress), 1, {}, {}};
    const bool single_write = function->write && !function->multiple;
    if (!single_write) {
        request.count = word_at(frame, kQuantity);
        // frame_at() matched the byte count to the frame's length; this matches it to the
        // quantity. Together they keep read_data() inside the frame.
        if (request.count < 1 || request.count > function->max_count ||
            (function->multiple && frame[kByteCount] != data_bytes(*function, request.count))) {
            return refused(Exception::kIllegalDataValue);
        }
    }
    if (!map.covers(function->table, request.address, request.count)) {
        return refused(Exception::kIllegalDataAddress);
    }
    // Tested after the address, so a bad coil value outside the map gets 02, not 03.
    if (single_write && function->table == Table::kCoils) {
        const uint16_t value = word_at(frame, kQuantity);
        if (value != kCoilOn && value != 0) {
            return refused(Exception::kIllegalDataValue);
        }
    }
    if (function->write) {
        read_data(*function, frame, request);
    }
    return Decoded{std::move(request), Exception::kIllegalFunction};
}

std::array<uint8_t, kExceptionLength> exception_reply(std::span<const uint8_t> frame,
                                                      Exception exception) {
    constexpr uint8_t kLengthLow = 3;  // the unit, the function, the code
    // The reply is 9 bytes. The transaction is echoed, the protocol is 0 as frame_at() demands,
    // and function 0x03 comes back as 0x83.
    return {frame[0],
            frame[1],
            0,
            0,
            0,
            kLengthLow,
            frame[kHeaderLength - 1],
            static_cast<uint8_t>(frame[kFunction] | kExceptionFlag),
            static_cast<uint8_t>(exception)};
}

}  // namespace zelkio::daemon::modbus
