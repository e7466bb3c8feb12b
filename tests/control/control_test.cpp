// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Commands, queries and statistics against the simulated control file: the
// exact bytes of every write, the replies as the driver could send them, and
// each way an exchange can fail.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_fixture.h"
#include "rows.h"
#include "zelkio.h"

namespace zelkio::test {
namespace {

using zelkio::test::PrintTo;

using sim::ReplyMode;
using Record = std::vector<std::string>;

// Each test prepares the simulated driver, makes a library call and compares its result, its errno
// and the server's write record with literal expectations. Most of the work is table-driven: a
// case struct holds input and outcome, and a fixture built on ControlChannel gives each case a
// freshly started server. The write record, open count and driver settings live in that server and
// build up within a test, so loops that compare the record clear it first. Output variables start
// at the marker below, so a store on a failing path shows up.
constexpr uint32_t kUntouched = 0xdeadbeef;

// ---------------------------------------------------------------------------
// Commands: one write of exactly the formatted bytes.

struct CommandCase {
    const char *name;
    std::function<int()> call;
    std::string bytes;
};

// WithParamInterface is added beside ControlChannel because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class Commands : public ControlChannel, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, WriteExactlyTheCommandInOneWrite) {
    const CommandCase &c = GetParam();
    // The server runs in this process and holds descriptors of its own while a connection is open,
    // so the baseline is taken only after it has settled.
    const int descriptors = settled_descriptor_count();
    EXPECT_EQ(c.call(), 1);
    // Comparing the whole record, not just its text, also fixes the number of writes: "stop\n"
    // sent in two parts would give two entries and fail.
    EXPECT_EQ(server_.write_record(), Record{c.bytes});
    EXPECT_EQ(settled_descriptor_count(), descriptors);
}

// Values go out in lower-case hexadecimal without padding, so 255 becomes 0xff and 0 becomes 0x0.
// Names are not trimmed on the way out: " a\rb%d " keeps both its blanks, which leaves one just
// before the '='.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Commands,
    ::testing::Values(
        CommandCase{"Start", [] { return StartIO(); }, std::string("start\n", 6)},
        CommandCase{"Stop", [] { return StopIO(); }, std::string("stop\n", 5)},
        CommandCase{"Variable", [] { return WriteVariable("speed", 255); }, "speed=0xff\n"},
        CommandCase{"VariableZero", [] { return WriteVariable("speed", 0); }, "speed=0x0\n"},
        CommandCase{"VariableAllBits", [] { return WriteVariable("speed", UINT32_MAX); },
                    "speed=0xffffffff\n"},
        CommandCase{"Mux", [] { return SetMuxPad("pad3=uart"); }, "mux.pad3=uart\n"},
        // Only a line feed is refused; every other byte, format characters
        // included, reaches the driver unchanged.
        CommandCase{"MuxOtherBytesUnchanged", [] { return SetMuxPad("p\r%s %n\t\xff=x"); },
                    "mux.p\r%s %n\t\xff=x\n"},
        CommandCase{"VariableOtherBytesUnchanged", [] { return WriteVariable(" a\rb%d ", 1); },
                    " a\rb%d =0x1\n"}),
    row_name);

// A round trip: the driver's own state is checked first, then the same values are read back
// through the queries, so a mistake shared by writer and reader cannot hide.
TEST_F(ControlChannel, CommandsReachTheDriver) {
    ASSERT_EQ(WriteVariable("speed", 0x1234), 1);
    ASSERT_EQ(SetMuxPad("pad3=uart"), 1);
    EXPECT_EQ(server_.driver().variable("speed"), 0x1234U);
    EXPECT_EQ(server_.driver().mux_pad("pad3"), "uart");

    uint32_t value = kUntouched;
    EXPECT_EQ(ReadVariable("speed", &value), 1);
    EXPECT_EQ(value, 0x1234U);
    char *setting = GetMuxPad("pad3");
    ASSERT_NE(setting, nullptr);
    EXPECT_STREQ(setting, "uart");
    // The string from GetMuxPad belongs to the caller and is released with free.
    std::free(setting);
}

// A write that reports fewer bytes than the command, none included, still
// counts as sent, and a query still reads its replies.
TEST_F(ControlChannel, ShortWriteCountsAsSent) {
    // Both counts are below the shortest command sent here, "start\n" with its 6 bytes, so each
    // write in the loop is reported as short.
    for (const size_t count : {size_t{0}, size_t{2}}) {
        // The record grows across rounds, and the check at the end of the round expects exactly
        // three entries.
        server_.clear_write_record();
        server_.driver().set_short_write(count);
        EXPECT_EQ(StartIO(), 1) << count;
        EXPECT_EQ(WriteVariable("speed", 7), 1) << count;
        uint32_t value = kUntouched;
        EXPECT_EQ(ReadVariable("speed", &value), 1) << count;
        // Reading 7 back shows that the driver acted on the whole command although it reported
        // fewer bytes.
        EXPECT_EQ(value, 7U) << count;
        EXPECT_EQ(server_.write_record(), (Record{"start\n", "speed=0x7\n", "speed=?\n"})) << count;
    }
}

// ---------------------------------------------------------------------------
// ReadVariable: the first accepted reply line answers.

struct ReadCase {
    const char *name;
    std::string replies;
    int result;
    uint32_t value;  // kUntouched when nothing may be stored
    // Compared only when result is 0; rows that succeed carry 0 here as a filler.
    int error;       // errno after a failed read
};

class ReadVariableReplies : public ControlChannel,
                            public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadVariableReplies, StoresOnlyAnAcceptedLine) {
    const ReadCase &c = GetParam();
    server_.driver().script_reply("speed", c.replies);
    uint32_t value = kUntouched;
    // Cleared so that an error number left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(ReadVariable("speed", &value), c.result);
    EXPECT_EQ(value, c.value);
    // A successful call may leave errno at any value, so it is checked only after a failure.
    if (c.result == 0) {
        EXPECT_EQ(errno, c.error);
    }
    // One query is written however many reply lines have to be read to find the answer.
    EXPECT_EQ(server_.write_record(), Record{"speed=?\n"});
}

const std::string kPiece(1022, 'a');  // one fgets piece, no '='

// A failure tells two cases apart: EINVAL when the key was found but no line gave a number, ENOENT
// when no line had the key. Numbers follow C prefixes, so 010 is 8, and -1 wraps to 4294967295. In
// LongLineReadInPieces the 1022 letters fill the first piece and the second starts at "speed=6".
// In LongLineBeforeAnswer the 3000 letters arrive as 1022, 1022 and 956, the last with the line
// feed, so "speed=4" starts a piece of its own.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadVariableReplies,
    ::testing::Values(
        ReadCase{"TrimmedAfterOtherLine", "other=5\n  speed = 0x10 \n", 1, 16, 0},
        ReadCase{"NotANumber", "speed=abc\n", 0, kUntouched, EINVAL},
        ReadCase{"LaterLineAnswers", "speed=abc\nspeed=7\n", 1, 7, 0},
        ReadCase{"EmptyValueIsNoNumber", "speed=\nspeed= \r\n", 0, kUntouched, EINVAL},
        ReadCase{"ZeroAcceptedAndEndsReading", "speed=0\nspeed=9\n", 1, 0, 0},
        ReadCase{"LeadingZeroIsOctal", "speed=010\n", 1, 8, 0},
        ReadCase{"MinusOneWraps", "speed=-1\n", 1, 4294967295U, 0},
        ReadCase{"TrailingBytesDisregarded", "speed=12 rpm\n", 1, 12, 0},
        ReadCase{"KeyIsCaseSensitive", "Speed=5\n", 0, kUntouched, ENOENT},
        ReadCase{"KeyMustBeWhole", "speed2=5\nspee=5\n", 0, kUntouched, ENOENT},
        ReadCase{"LinesWithoutEqualsSkipped", "speed 5\nspeed\nspeed=3\n", 1, 3, 0},
        ReadCase{"NoReply", "", 0, kUntouched, ENOENT},
        ReadCase{"CarriageReturnsTrimmed", "\r speed\t=\t0x20\r\n", 1, 32, 0},
        ReadCase{"LastLineWithoutLineFeed", "speed=0x30", 1, 48, 0},
        // The second piece of an over-long line is a line of its own.
        ReadCase{"LongLineReadInPieces", kPiece + "speed=6\n", 1, 6, 0},
        ReadCase{"LongLineBeforeAnswer", std::string(3000, 'b') + "\nspeed=4\n", 1, 4, 0}),
    row_name);

// The caller's name is compared as given, untrimmed.
TEST_F(ControlChannel, ReadVariableComparesTheNameUntrimmed) {
    // The reply is scripted under the name with its blank, so the query does get a line. That
    // line's key is "speed", which differs from " speed", and the result is ENOENT.
    server_.driver().script_reply(" speed", "speed=5\n");
    uint32_t value = kUntouched;
    errno = 0;
    EXPECT_EQ(ReadVariable(" speed", &value), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(server_.write_record(), Record{" speed=?\n"});
}

// ---------------------------------------------------------------------------
// GetMuxPad: the first line naming the pad answers, whatever its value.

struct PadCase {
    const char *name;
    std::string replies;
    // An engaged but empty string is a different outcome from nullopt: "pad3=" must return "" and
    // not null.
    std::optional<std::string> setting;  // nullopt: null with ENOENT
};

class GetMuxPadReplies : public ControlChannel, public ::testing::WithParamInterface<PadCase> {};

TEST_P(GetMuxPadReplies, ReturnsTheFirstMatchingValue) {
    const PadCase &c = GetParam();
    // The query carries the "mux." prefix, so the reply is scripted under that key, while the
    // reply lines name the bare pad.
    server_.driver().script_reply("mux.pad3", c.replies);
    errno = 0;
    char *setting = GetMuxPad("pad3");
    if (c.setting) {
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(std::string(setting), *c.setting);
    } else {
        EXPECT_EQ(setting, nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
    // Also reached with a null pointer in the rows that expect no answer, where free does nothing.
    std::free(setting);
    EXPECT_EQ(server_.write_record(), Record{"mux.pad3?\n"});
}

// Only the blanks around key and value are trimmed, so "uart tx" keeps its inner one. In
// KeyIsTheBarePad neither "mux.pad3" nor "pad3?" equals "pad3", so the query ends with ENOENT
// although two lines came back.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetMuxPadReplies,
    ::testing::Values(PadCase{"Plain", "pad3=gpio\n", "gpio"}, PadCase{"EmptyValue", "pad3=\n", ""},
                      PadCase{"FirstMatchWins", "pad2=x\npad3=first\npad3=second\n", "first"},
                      PadCase{"NumberNotNeeded", "pad3=abc\n", "abc"},
                      PadCase{"Trimmed", " pad3 = uart tx \r\n", "uart tx"},
                      PadCase{"KeyIsTheBarePad", "mux.pad3=x\npad3?=y\n", std::nullopt},
                      PadCase{"KeyIsCaseSensitive", "PAD3=x\n", std::nullopt},
                      PadCase{"NoReply", "", std::nullopt},
                      PadCase{"LongLineReadInPieces", kPiece + "pad3=spi\n", "spi"}),
    row_name);

// ---------------------------------------------------------------------------
// The simulator's own reply modes: noise around the answer, or none at all.

struct ModeCase {
    const char *name;
    ReplyMode mode;
    // False means both queries must fail with ENOENT and the variable must keep its marker value.
    bool answered;
};

class ReplyModes : public ControlChannel, public ::testing::WithParamInterface<ModeCase> {};

// Unlike the scripted suites, the replies here are produced by the driver from its stored variable
// and pad setting; the mode only changes what surrounds them.
TEST_P(ReplyModes, QueriesFindTheirLine) {
    const ModeCase &c = GetParam();
    server_.driver().set_variable("speed", 0x4321);
    server_.driver().set_mux_pad("pad3", "gpio");
    server_.driver().set_reply_mode(c.mode);

    uint32_t value = kUntouched;
    errno = 0;
    EXPECT_EQ(ReadVariable("speed", &value), c.answered ? 1 : 0);
    EXPECT_EQ(value, c.answered ? 0x4321U : kUntouched);
    if (!c.answered) {
        EXPECT_EQ(errno, ENOENT);
    }

    // Cleared again because a failed ReadVariable has just left ENOENT, the very value expected
    // from GetMuxPad.
    errno = 0;
    char *setting = GetMuxPad("pad3");
    if (c.answered) {
        ASSERT_NE(setting, nullptr);
        EXPECT_STREQ(setting, "gpio");
    } else {
        EXPECT_EQ(setting, nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
    std::free(setting);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplyModes,
                         ::testing::Values(ModeCase{"Normal", ReplyMode::kNormal, true},
                                           ModeCase{"Extra", ReplyMode::kExtraLines, true},
                                           ModeCase{"Duplicate", ReplyMode::kDuplicateLines, true},
                                           ModeCase{"Long", ReplyMode::kLongLines, true},
                                           ModeCase{"None", ReplyMode::kNone, false}),
                         row_name);

// ---------------------------------------------------------------------------
// Statistics: the lines with one of the four prefixes, in file order.

std::string read_stream(FILE *stream) {
    // The stream was last written to, and C requires a reposition or flush before it may be read;
    // rewinding does this and goes back to the first byte.
    std::rewind(stream);
    std::string text;
    // The result stays an int until it has been compared with EOF, so a 0xff byte in the text does
    // not end the loop early.
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

class Statistics : public ControlChannel {
  protected:
    void SetUp() override {
        // This override replaces the base version, so the base must be called here or the server
        // would never start.
        ControlChannel::SetUp();
        server_.driver().set_parameter_lines({"base=0x10000", "size=4096", "mod_size=64"});
        // Five of the ten lines are near misses: another word before the colon, a leading blank,
        // "gpiox" and "stat_io" without a colon, and "Legend:" with a capital. The parameter lines
        // above match no prefix either, so none of them may reach the output.
        server_.driver().set_stats_lines({"gpio: in 3 out 5", "other: 1", " gpio: indented",
                                          "stm32: v1.2", "gpio:", "stat_io: cycles=10", "gpiox",
                                          "legend: in/out", "Legend: no", "stat_io"});
    }

    static constexpr const char *kExpected =
        "gpio: in 3 out 5\nstm32: v1.2\ngpio:\nstat_io: cycles=10\nlegend: in/out\n";
};

TEST_F(Statistics, CopiesPrefixedLinesToTheStream) {
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int descriptors = settled_descriptor_count();
    EXPECT_EQ(zelkio_show_stats(out), 0);
    EXPECT_EQ(read_stream(out), kExpected);
    static_cast<void>(std::fclose(out));
    // The baseline was taken with the temporary file open, and that file is now closed, so one
    // descriptor fewer is expected.
    EXPECT_EQ(settled_descriptor_count(), descriptors - 1);
    // Statistics are only read from the control file; no command or query goes out.
    EXPECT_TRUE(server_.write_record().empty());
}

TEST_F(Statistics, NullStreamMeansStandardOutput) {
    ::testing::internal::CaptureStdout();
    // The result is kept and checked after the capture has ended, so the text of a failed
    // assertion is not swallowed by the captured output.
    const int result = zelkio_show_stats(nullptr);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, kExpected);
}

// A line longer than one read is copied piece by piece: the first piece
// carries the prefix, the rest do not.
TEST_F(Statistics, LongLineCopiedInPieces) {
    const std::string long_line = "gpio:" + std::string(1500, 'x');
    server_.driver().set_stats_lines({long_line, "stm32: after"});
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(zelkio_show_stats(out), 0);
    // The line is 5 + 1500 = 1505 bytes. The first 1022 are copied; the remaining 483 and their
    // line feed form a piece without a prefix and are dropped, so "stm32: after" follows with no
    // line break between.
    EXPECT_EQ(read_stream(out), long_line.substr(0, 1022) + "stm32: after\n");
    static_cast<void>(std::fclose(out));
}

TEST_F(Statistics, UnopenableFileGivesEofAndPrintsNothing) {
    struct Refusal {
        std::function<void()> make;
        std::function<void()> undo;
        int error;
    };
    // Each refusal is paired with its undo, so the second one is tested on a file that is present
    // again and the two error numbers cannot mix.
    const Refusal refusals[] = {
        {[this] { server_.set_present(false); }, [this] { server_.set_present(true); }, ENOENT},
        {[this] { root_.deny("/proc/zelk-io", EACCES); }, [this] { root_.allow("/proc/zelk-io"); },
         EACCES},
    };
    for (const Refusal &refusal : refusals) {
        refusal.make();
        FILE *out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // Cleared after tmpfile, which may itself set errno.
        errno = 0;
        EXPECT_EQ(zelkio_show_stats(out), EOF);
        EXPECT_EQ(errno, refusal.error);
        EXPECT_EQ(read_stream(out), "");
        static_cast<void>(std::fclose(out));
        refusal.undo();
    }
}

// ---------------------------------------------------------------------------
// Every call on each failure path: result, errno, and no descriptor left.

struct Call {
    const char *name;
    // 1 for success, 0 for failure; queries check that a failure stored
    // nothing.
    std::function<int(const char *text)> run;
    // When false, run ignores its argument and the test for refused text is skipped.
    bool takes_text;
    // The text is a variable or pad name, which the driver takes as the key
    // before the line's first '='.
    bool names_a_key;
};

int run_read_variable(const char *name) {
    uint32_t value = kUntouched;
    const int result = ReadVariable(name, &value);
    if (result == 0) {
        // The caller checks errno after this returns, and the assertion in between could change
        // it, so it is saved and put back.
        const int error = errno;
        EXPECT_EQ(value, kUntouched) << "a failed read stored a value";
        errno = error;
    }
    return result;
}

int run_get_mux_pad(const char *pad) {
    char *setting = GetMuxPad(pad);
    // On failure this is free of a null pointer, which does nothing, so the errno set by GetMuxPad
    // is still there for the caller to check.
    std::free(setting);
    return setting != nullptr ? 1 : 0;
}

// SetMuxPad takes text but does not name a key, because an '=' is a normal part of its argument;
// the test for names with '=' therefore skips it.
const Call kCalls[] = {
    {"StartIO", [](const char *) { return StartIO(); }, false, false},
    {"StopIO", [](const char *) { return StopIO(); }, false, false},
    {"SetMuxPad", [](const char *text) { return SetMuxPad(text); }, true, false},
    {"WriteVariable", [](const char *text) { return WriteVariable(text, 1); }, true, true},
    {"ReadVariable", run_read_variable, true, true},
    {"GetMuxPad", run_get_mux_pad, true, true},
};

class EveryCall : public ControlChannel, public ::testing::WithParamInterface<Call> {
  protected:
    void SetUp() override {
        ControlChannel::SetUp();
        // The variable and the pad share the name "v", so one argument suits every row of the call
        // table.
        server_.driver().set_variable("v", 1);
        server_.driver().set_mux_pad("v", "gpio");
        descriptors_ = settled_descriptor_count();
    }
    // Putting the check here applies it to every test of the suite, on success, refusal and write
    // error alike.
    void TearDown() override { EXPECT_EQ(settled_descriptor_count(), descriptors_); }

    // Runs the call, expecting failure with `error`.
    void expect_failure(const char *text, int error) {
        errno = 0;
        EXPECT_EQ(GetParam().run(text), 0);
        EXPECT_EQ(errno, error);
    }

    int descriptors_ = 0;
};

TEST_P(EveryCall, SucceedsOnTheSimulator) {
    // SetMuxPad sends "mux.v" here, without any '=', and still returns 1: the form of a setting is
    // not checked before it is sent.
    EXPECT_EQ(GetParam().run("v"), 1);
}

TEST_P(EveryCall, AbsentControlFile) {
    root_.remove("/proc/zelk-io");
    expect_failure("v", ENOENT);
    EXPECT_TRUE(server_.write_record().empty());
}

TEST_P(EveryCall, RefusedOpenKeepsItsError) {
    root_.deny("/proc/zelk-io", EACCES);
    expect_failure("v", EACCES);
    // The refusal happens before the server sees an open, so its count stays at zero.
    EXPECT_EQ(server_.open_count(), 0U);
}

TEST_P(EveryCall, WriteErrorSeenAfterTheClose) {
    for (const int error : {EIO, ENOSPC, EPERM}) {
        server_.clear_write_record();
        server_.driver().set_write_error(error);
        // The driver's error number must still be in errno when the call returns, after the file
        // has been closed.
        expect_failure("v", error);
        // The failed write is in the record too, so a size of one shows that the call did not try
        // again.
        EXPECT_EQ(server_.write_record().size(), 1U) << "one write attempted";
    }
}

TEST_P(EveryCall, RefusesTextWithLineFeed) {
    if (!GetParam().takes_text) {
        GTEST_SKIP() << "no text argument";
    }
    // A line feed is refused in the middle, alone and at the end, so a text cannot carry a second
    // command such as "stop" and a trailing one is not quietly stripped.
    for (const char *text : {"v\nstop", "\n", "v\n"}) {
        expect_failure(text, EINVAL);
    }
    EXPECT_EQ(server_.open_count(), 0U);
}

// "watchdog=5" would go out as "watchdog=5=?", which the driver takes as a
// write of "5=?" to watchdog; an empty name names nothing.
TEST_P(EveryCall, RefusesEmptyNameOrNameWithEquals) {
    if (!GetParam().names_a_key) {
        GTEST_SKIP() << "no name argument";
    }
    for (const char *name : {"", "watchdog=5", "speed=9", "P9_12=x", "=", "=v", "v="}) {
        SCOPED_TRACE(name);
        expect_failure(name, EINVAL);
    }
    // The name is checked before the control file is opened, so a refused name causes no open at
    // all.
    EXPECT_EQ(server_.open_count(), 0U);
    EXPECT_TRUE(server_.write_record().empty());
}

// A multiplexer setting is "PAD=MODE": its '=' belongs to the command.
TEST_F(ControlChannel, MuxSettingKeepsItsEquals) {
    for (const char *setting : {"P9_12=x", "=", "pad=mode=2"}) {
        server_.clear_write_record();
        EXPECT_EQ(SetMuxPad(setting), 1) << setting;
        // The setting is passed on as it stands: "=" goes out as "mux.=" and "pad=mode=2" keeps
        // both signs.
        EXPECT_EQ(server_.write_record(), Record{std::string("mux.") + setting + "\n"});
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryCall, ::testing::ValuesIn(kCalls), row_name);

// ---------------------------------------------------------------------------
// The 1023-byte limit: a text that makes the command exactly 1023 bytes long
// goes out whole; one byte more is refused before anything is opened.

struct LimitCase {
    const char *name;
    std::function<int(const char *text)> run;
    // Must equal the combined length of prefix and suffix: 4 + 1 = 5 for SetMuxPad, 4 + 2 = 6 for
    // GetMuxPad.
    size_t overhead;  // bytes the command adds to the text
    std::string prefix;
    std::string suffix;
};

class CommandLimit : public ControlChannel, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CommandLimit, LongestCommandSentWholeLongerRefused) {
    const LimitCase &c = GetParam();
    // For SetMuxPad this is 1023 - 5 = 1018 letters, and "mux." plus the line feed bring the
    // command to exactly 1023 bytes.
    const std::string longest(1023 - c.overhead, 'n');
    server_.driver().set_reply_mode(ReplyMode::kNone);
    // The result is not checked because it differs by call: with replies turned off the two
    // queries find nothing, while the commands need no reply.
    c.run(longest.c_str());
    EXPECT_EQ(server_.write_record(), Record{c.prefix + longest + c.suffix});

    server_.clear_write_record();
    // Both counters are reset so that the zeros expected below speak only for the call that is too
    // long.
    server_.clear_open_count();
    const std::string too_long = longest + "n";
    errno = 0;
    EXPECT_EQ(c.run(too_long.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(server_.open_count(), 0U);
    EXPECT_TRUE(server_.write_record().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CommandLimit,
    ::testing::Values(
        LimitCase{"SetMuxPad", [](const char *text) { return SetMuxPad(text); }, 5, "mux.", "\n"},
        LimitCase{"WriteVariable", [](const char *text) { return WriteVariable(text, 0xabc); }, 7,
                  "", "=0xabc\n"},
        LimitCase{"ReadVariable", run_read_variable, 3, "", "=?\n"},
        LimitCase{"GetMuxPad", run_get_mux_pad, 6, "mux.", "?\n"}),
    row_name);

}  // namespace
}  // namespace zelkio::test
