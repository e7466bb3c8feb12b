// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The Modbus front end's map and request checks, on a hand-made module
// table and hand-made frames.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/register_map.h"
#include "modbus/request.h"
#include "rows.h"

namespace zelkio::daemon {

// Checks the stages a Modbus request goes through: frame_at cuts a frame out of received bytes,
// decode turns it into a request or an exception, and RegisterMap translates between table
// addresses and module words. The map and decode tests share table(), so their sizes, addresses
// and module numbers follow from its rows, and a changed row changes the expectations. frame()
// puts the header before a PDU, for the framing rows and the decode tests alike. The comparison
// and printer for LineChange stand in that type's own namespace because gmock's matchers look them
// up by the argument's type.
bool operator==(const LineChange &a, const LineChange &b) {
    return a.module == b.module && a.mask == b.mask && a.bits == b.bits;
}
// Switches the stream back to decimal at the end, because std::hex stays in force and would change
// the numbers printed after this change. The module number goes out before the switch to
// hexadecimal.
void PrintTo(const LineChange &change, std::ostream *out) {
    *out << "{module " << change.module << std::hex << " mask 0x" << change.mask << " bits 0x"
         << change.bits << std::dec << "}";
}

}  // namespace zelkio::daemon

namespace zelkio::daemon::modbus {
namespace {

using ::testing::ElementsAre;
using zelkio::test::PrintTo;

// Digital outputs at 0 and 2, analog outputs at 5 and 6: each table counts
// its own kind's modules.
std::vector<ModuleInfo> table() {
    // Each module's number is its position, so the per-module vectors in the tests below can be
    // read by module number. The kinds are interleaved to make a module's place in its Modbus
    // table differ from its number: module 2 is the second coil module. Module 6 has an empty name
    // for the describe test.
    return {
        {0, "DO1", ModuleKind::kDigitalOutput, 2}, {1, "DI1", ModuleKind::kDigitalInput, 1},
        {2, "DO2", ModuleKind::kDigitalOutput, 2}, {3, "DI2", ModuleKind::kDigitalInput, 1},
        {4, "AI1", ModuleKind::kAnalogInput, 3},   {5, "AO1", ModuleKind::kAnalogOutput, 4},
        {6, "", ModuleKind::kAnalogOutput, 4},
    };
}

TEST(ModbusMap, TablesCountTheirKindsModules) {
    const RegisterMap map(table());
    // A digital module takes 32 addresses and an analog one two registers: two output modules give
    // 64 coils, one analog input gives 2 input registers, two analog outputs give 4 holding
    // registers.
    EXPECT_EQ(map.size(Table::kCoils), 64U);
    EXPECT_EQ(map.size(Table::kDiscreteInputs), 64U);
    EXPECT_EQ(map.size(Table::kInputRegisters), 2U);
    EXPECT_EQ(map.size(Table::kHoldingRegisters), 4U);
    EXPECT_EQ(map.module_at(Table::kCoils, 31), 0U);
    // Coil 32 is the first line of the second digital output, which is module 2; module 1 is an
    // input and takes no coils.
    EXPECT_EQ(map.module_at(Table::kCoils, 32), 2U);
    // Register 3 is the low half of the second analog output: 3 / 2 = 1, counted from zero.
    EXPECT_EQ(map.module_at(Table::kHoldingRegisters, 3), 6U);
    EXPECT_TRUE(map.covers(Table::kCoils, 0, 64));
    // The range has to end within the table: 0 + 64 just fits, 1 + 64 = 65 does not. A count of
    // zero is refused even at a valid address.
    EXPECT_FALSE(map.covers(Table::kCoils, 1, 64));
    EXPECT_FALSE(map.covers(Table::kCoils, 0, 0));
    // Both numbers are at the 16-bit maximum; the sum, 0x1fffe, no longer fits 16 bits.
    EXPECT_FALSE(map.covers(Table::kInputRegisters, 0xffff, 0xffff));
}

TEST(ModbusMap, FillsCoilsFromReadbackAndTheRestFromValues) {
    const RegisterMap map(table());
    Snapshot snapshot;
    snapshot.value = {0x1, 0x80000001, 0x4, 0x2, 0x12345678, 0xabcd0001, 0xffff0000};
    // Readbacks and values differ on purpose: bit 1 of module 0 is set only in the readback and
    // bit 2 of module 2 only in the value, so coils 1 and 34 show which of the two was used.
    snapshot.readback = {0x3, 0, 0x80000000, 0, 0, 0, 0};
    TableImage image;
    map.fill(snapshot, image);
    // Stops the test on a wrong size, since the indexing below would otherwise run past the
    // vector's end.
    ASSERT_EQ(image.coils.size(), 64U);
    EXPECT_EQ(image.coils[0], 1);  // DO1 readback, not its value
    EXPECT_EQ(image.coils[1], 1);
    EXPECT_EQ(image.coils[2], 0);
    EXPECT_EQ(image.coils[63], 1);  // DO2 line 31
    EXPECT_EQ(image.coils[34], 0);  // DO2's value bit 2, not yet applied
    EXPECT_EQ(image.discrete_inputs[0], 1);
    EXPECT_EQ(image.discrete_inputs[31], 1);
    // Bit 1 of module 3's value 0x2, the second digital input: 32 + 1 = 33.
    EXPECT_EQ(image.discrete_inputs[33], 1);
    EXPECT_THAT(image.input_registers, ElementsAre(0x1234, 0x5678));
    EXPECT_THAT(image.holding_registers, ElementsAre(0xabcd, 0x0001, 0xffff, 0x0000));
}

TEST(ModbusMap, CoilWritesBecomeOneChangePerModule) {
    const RegisterMap map(table());
    EXPECT_THAT(map.coil_changes(30, {1, 0, 1, 1}),
                ElementsAre(LineChange{0, 0xc0000000, 0x40000000}, LineChange{2, 0x3, 0x3}));
    // Switching a coil off shows only in the mask: bit 5 is named in 0x20 and left clear in the
    // bits.
    EXPECT_THAT(map.coil_changes(5, {0}), ElementsAre(LineChange{0, 0x20, 0}));
}

TEST(ModbusMap, RegisterWritesKeepTheHalfNotWritten) {
    const RegisterMap map(table());
    const std::vector<uint32_t> current = {0, 0, 0, 0, 0, 0x11112222, 0x33334444};
    // Register 1 is the low half of module 5 and register 2 the high half of module 6. The other
    // halves, 0x1111 and 0x4444, come from `current`, so each change covers the full word and the
    // mask is 0xffffffff.
    EXPECT_THAT(
        map.register_changes(1, {0xaaaa, 0xbbbb}, current),
        ElementsAre(LineChange{5, 0xffffffff, 0x1111aaaa}, LineChange{6, 0xffffffff, 0xbbbb4444}));
    // Both halves of module 5 are written, so they join into one change and nothing of its current
    // 0x11112222 remains.
    EXPECT_THAT(map.register_changes(0, {0x0102, 0x0304}, current),
                ElementsAre(LineChange{5, 0xffffffff, 0x01020304}));
}

TEST(ModbusMap, DescribesEveryModuleAndEmptyTables) {
    EXPECT_THAT(RegisterMap(table()).describe(table()),
                ElementsAre("coils 0-31: DO1 (module 0) lines 0-31",
                            "coils 32-63: DO2 (module 2) lines 0-31",
                            "discrete inputs 0-31: DI1 (module 1) lines 0-31",
                            "discrete inputs 32-63: DI2 (module 3) lines 0-31",
                            "input registers 0-1: AI1 (module 4) word, high 16 bits first",
                            "holding registers 0-1: AO1 (module 5) word, high 16 bits first",
                            "holding registers 2-3: module 6 word, high 16 bits first"));
    // With a single digital input, the three tables without modules still get a line each, in the
    // same table order.
    const std::vector<ModuleInfo> inputs = {{0, "DI1", ModuleKind::kDigitalInput, 1}};
    EXPECT_THAT(RegisterMap(inputs).describe(inputs),
                ElementsAre("coils: none", "discrete inputs 0-31: DI1 (module 0) lines 0-31",
                            "input registers: none", "holding registers: none"));
}

// An MBAP frame: transaction 0x0102, protocol `protocol`, unit 1, the PDU.
std::vector<uint8_t> frame(std::vector<uint8_t> pdu, uint16_t protocol = 0) {
    // The header's length field counts the unit byte as well as the PDU: a 5-byte PDU gives 6, and
    // the whole frame is 7 + 5 = 12 bytes.
    const size_t length = pdu.size() + 1;
    std::vector<uint8_t> bytes = {0x01,
                                  0x02,
                                  static_cast<uint8_t>(protocol >> 8),
                                  static_cast<uint8_t>(protocol),
                                  static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length),
                                  0x01};
    bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    return bytes;
}

// One framing case: the bytes received so far and what frame_at must say of them. In the rows
// below `length` is the whole frame's size when complete, and 0 otherwise.
struct FramingRow {
    std::string name;
    std::vector<uint8_t> bytes;
    Framing::Status status;
    size_t length;
};

class ModbusFraming : public ::testing::TestWithParam<FramingRow> {};

TEST_P(ModbusFraming, CutsFramesByTheirHeader) {
    const Framing framing = frame_at(GetParam().bytes);
    EXPECT_EQ(framing.status, GetParam().status);
    EXPECT_EQ(framing.length, GetParam().length);
}

std::vector<uint8_t> with_extra(std::vector<uint8_t> bytes, std::vector<uint8_t> extra) {
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

const std::vector<uint8_t> kReadCoils = frame({0x01, 0x00, 0x00, 0x00, 0x08});

// A complete length is the 7 header bytes plus the PDU: 12 for the read, 11 for the 4-byte PDU of
// function 0x2b. Bytes of a following frame are not counted. A length field of 1 leaves no room
// for a function code, and 0xff means a 254-byte PDU, one above Modbus's limit of 253; that is
// malformed at once, without waiting for the rest. A function that is not served still makes a
// complete frame, which leaves the refusal to decode.
INSTANTIATE_TEST_SUITE_P(
    Frames, ModbusFraming,
    ::testing::Values(
        FramingRow{"header_alone_is_incomplete",
                   {0x01, 0x02, 0x00, 0x00, 0x00, 0x06},
                   Framing::kIncomplete,
                   0},
        FramingRow{"pdu_begun_is_incomplete",
                   {kReadCoils.begin(), kReadCoils.end() - 1},
                   Framing::kIncomplete,
                   0},
        FramingRow{"read_is_complete", kReadCoils, Framing::kComplete, 12},
        FramingRow{"next_frame_begun_behind_it", with_extra(kReadCoils, {0x00, 0x03}),
                   Framing::kComplete, 12},
        FramingRow{"other_protocol", frame({0x01, 0x00, 0x00, 0x00, 0x08}, 1), Framing::kMalformed,
                   0},
        FramingRow{
            "no_function", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}, Framing::kMalformed, 0},
        FramingRow{"longer_than_any_pdu",
                   {0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0x01},
                   Framing::kMalformed,
                   0},
        FramingRow{"read_with_a_byte_too_many", frame({0x01, 0x00, 0x00, 0x00, 0x08, 0x00}),
                   Framing::kMalformed, 0},
        FramingRow{"byte_count_against_length",
                   frame({0x10, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01}), Framing::kMalformed, 0},
        FramingRow{"function_not_served_of_any_length", frame({0x2b, 0x0e, 0x01, 0x00}),
                   Framing::kComplete, 11}),
    test::row_name);

// One PDU, whether writes are allowed, and the exception expected.
struct DecodeRow {
    std::string name;
    std::vector<uint8_t> pdu;
    bool writes;
    std::optional<Exception> exception;  // none: served
};

class ModbusDecode : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(ModbusDecode, RefusesBeforeTouchingTheIo) {
    const Decoded decoded = decode(frame(GetParam().pdu), RegisterMap(table()), GetParam().writes);
    if (GetParam().exception) {
        EXPECT_FALSE(decoded.request);
        EXPECT_EQ(decoded.exception, *GetParam().exception);
    } else {
        EXPECT_TRUE(decoded.request);
    }
}

constexpr auto kFunction = Exception::kIllegalFunction;
constexpr auto kAddress = Exception::kIllegalDataAddress;
constexpr auto kValue = Exception::kIllegalDataValue;

// The map has 64 coils, so 0 + 0x40 fits and 0x3c + 5 = 65 does not; coil 0x3f is the last. A
// quantity of 0x7d1 is 2001, above the 2000 bits one reply may carry, and it is reported even
// where the address is bad too. A single coil takes 0xff00 or 0x0000 only. Nine coils need two
// data bytes, not one. The last two rows allow writes, so the function itself is what gets
// refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, ModbusDecode,
    ::testing::Values(
        DecodeRow{"read_coils", {0x01, 0x00, 0x00, 0x00, 0x40}, false, std::nullopt},
        DecodeRow{"read_past_the_coils", {0x01, 0x00, 0x3c, 0x00, 0x05}, false, kAddress},
        DecodeRow{"read_no_coils", {0x01, 0x00, 0x00, 0x00, 0x00}, false, kValue},
        DecodeRow{
            "read_more_bits_than_a_reply_holds", {0x02, 0x00, 0x00, 0x07, 0xd1}, false, kValue},
        DecodeRow{"quantity_before_address", {0x02, 0xff, 0x00, 0x07, 0xd1}, false, kValue},
        DecodeRow{"read_input_registers", {0x04, 0x00, 0x00, 0x00, 0x02}, false, std::nullopt},
        DecodeRow{
            "read_half_past_the_input_registers", {0x04, 0x00, 0x01, 0x00, 0x02}, false, kAddress},
        DecodeRow{"read_holding_registers", {0x03, 0x00, 0x00, 0x00, 0x04}, false, std::nullopt},
        DecodeRow{"write_coil_while_read_only", {0x05, 0x00, 0x00, 0xff, 0x00}, false, kFunction},
        DecodeRow{
            "write_register_while_read_only", {0x06, 0x00, 0x00, 0x00, 0x01}, false, kFunction},
        DecodeRow{"write_coils_while_read_only",
                  {0x0f, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01},
                  false,
                  kFunction},
        DecodeRow{"write_registers_while_read_only",
                  {0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01},
                  false,
                  kFunction},
        DecodeRow{"write_coil", {0x05, 0x00, 0x3f, 0xff, 0x00}, true, std::nullopt},
        DecodeRow{"write_coil_past_the_map", {0x05, 0x00, 0x40, 0xff, 0x00}, true, kAddress},
        DecodeRow{"write_coil_neither_on_nor_off", {0x05, 0x00, 0x00, 0x12, 0x34}, true, kValue},
        DecodeRow{"write_coils_byte_count_against_quantity",
                  {0x0f, 0x00, 0x00, 0x00, 0x09, 0x01, 0xff},
                  true,
                  kValue},
        DecodeRow{"write_registers",
                  {0x10, 0x00, 0x02, 0x00, 0x02, 0x04, 0, 1, 0, 2},
                  true,
                  std::nullopt},
        DecodeRow{"write_registers_past_the_map",
                  {0x10, 0x00, 0x03, 0x00, 0x02, 0x04, 0, 1, 0, 2},
                  true,
                  kAddress},
        DecodeRow{"read_exception_status", {0x07}, true, kFunction},
        DecodeRow{
            "mask_write_register", {0x16, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00}, true, kFunction}),
    test::row_name);

TEST(ModbusDecode, ReadsTheWritesData) {
    const RegisterMap map(table());
    const Decoded coils =
        decode(frame({0x0f, 0x00, 0x1e, 0x00, 0x0a, 0x02, 0b10110101, 0b10}), map, true);
    ASSERT_TRUE(coils.request);
    EXPECT_EQ(coils.request->address, 30U);
    // Levels come lowest bit first: 0b10110101 gives 1, 0, 1, 0, 1, 1, 0, 1 and the second byte
    // adds 0, 1. The quantity 0x0a ends the list at ten, so the padding bits of the last byte are
    // left out.
    EXPECT_THAT(coils.request->levels, ElementsAre(1, 0, 1, 0, 1, 1, 0, 1, 0, 1));
    const Decoded coil = decode(frame({0x05, 0x00, 0x07, 0x00, 0x00}), map, true);
    ASSERT_TRUE(coil.request);
    // The single-coil value 0x0000 means off and becomes a list of one level, the same form a
    // multiple write has.
    EXPECT_THAT(coil.request->levels, ElementsAre(0));
    const Decoded registers =
        decode(frame({0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x12, 0x34, 0xab, 0xcd}), map, true);
    ASSERT_TRUE(registers.request);
    EXPECT_EQ(registers.request->table, Table::kHoldingRegisters);
    // Register data is high byte first: 0x12, 0x34 becomes 0x1234.
    EXPECT_THAT(registers.request->registers, ElementsAre(0x1234, 0xabcd));
    const Decoded single = decode(frame({0x06, 0x00, 0x03, 0xbe, 0xef}), map, true);
    ASSERT_TRUE(single.request);
    EXPECT_EQ(single.request->address, 3U);
    EXPECT_THAT(single.request->registers, ElementsAre(0xbeef));
}

}  // namespace
}  // namespace zelkio::daemon::modbus
