// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's Modbus request checks on any bytes a client may send, with
// writes on or off (the first byte's low bit): the framing must cut a frame
// no longer than the bytes and the largest frame, and decode must give
// either an exception or a request that lies within the map and carries
// as many levels or registers as it counts; every frame's exception reply
// repeats its header and unit and sets the function's high bit.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "modbus/register_map.h"
#include "modbus/request.h"

namespace {

using namespace zelkio::daemon;
using namespace zelkio::daemon::modbus;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Two modules of each kind, an input between them, as on a controller.
const RegisterMap &the_map() {
    static const std::vector<ModuleInfo> kModules = {
        {0, "DO1", ModuleKind::kDigitalOutput, 2}, {1, "DI1", ModuleKind::kDigitalInput, 1},
        {2, "DO2", ModuleKind::kDigitalOutput, 2}, {3, "AI1", ModuleKind::kAnalogInput, 5},
        {4, "AO1", ModuleKind::kAnalogOutput, 7},  {5, "AO2", ModuleKind::kAnalogOutput, 7},
        {6, "DI2", ModuleKind::kDigitalInput, 1},
    };
    static const RegisterMap kMap(kModules);
    return kMap;
}

void check_request(const Request &request, bool writes_enabled) {
    const RegisterMap &map = the_map();
    require(map.covers(request.table, request.address, request.count));
    require(writes_enabled || !request.write);
    if (!request.write) {
        require(request.levels.empty() && request.registers.empty());
        return;
    }
    const bool coils = request.table == Table::kCoils;
    require(coils ? request.levels.size() == request.count && request.registers.empty()
                  : request.registers.size() == request.count && request.levels.empty());
    for (const uint8_t level : request.levels) {
        require(level <= 1);
    }
}

void check_exception_reply(std::span<const uint8_t> frame) {
    const auto reply = exception_reply(frame, Exception::kIllegalFunction);
    require(reply[0] == frame[0] && reply[1] == frame[1] && reply[2] == 0 && reply[3] == 0);
    require(reply[4] == 0 && reply[5] == 3 && reply[6] == frame[6]);
    require(reply[7] == (frame[7] | 0x80) && reply[8] == 0x01);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool writes_enabled = (data[0] & 1U) != 0;
    // The bytes on a heap block of their own size, so that a read beyond
    // them is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const Framing framing = frame_at(bytes);
    if (framing.status != Framing::kComplete) {
        require(framing.length == 0);
        return 0;
    }
    require(framing.length >= kHeaderLength + 1 && framing.length <= bytes.size());
    require(framing.length <= kMaxFrameLength);
    const std::vector<uint8_t> frame(bytes.begin(),
                                     bytes.begin() + static_cast<ptrdiff_t>(framing.length));
    const Decoded decoded = decode(frame, the_map(), writes_enabled);
    if (decoded.request) {
        require(decoded.request->function == frame[7]);
        check_request(*decoded.request, writes_enabled);
    }
    check_exception_reply(frame);
    return 0;
}
