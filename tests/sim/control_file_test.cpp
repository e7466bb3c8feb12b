// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The live control file seen through plain libc calls under the preload:
// what reads yield, what each write returns and records, query replies in
// every mode, and the faults the server can be switched into.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child.h"
#include "control_file_client.h"
#include "control_server.h"
#include "rows.h"
#include "sim_root.h"

namespace zelkio::test {
namespace {

using sim::Command;
using sim::CommandKind;
using sim::ControlConfig;
using sim::ControlServer;
using sim::ReplyMode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zelkio::test::PrintTo;

constexpr int kUntouched = 4242;  // an errno no call here sets

ControlConfig standard_config() {
    ControlConfig config;
    config.parameter_lines = {"base=0x10000", "size=4096", "mod_size=64", "mod_count=2"};
    config.stats_lines = {"gpio: in=0x0 out=0x0", "stm32: fw=1.2", "stat_io: cycles=0",
                          "legend: in out"};
    config.variables = {{"speed", 0x10}};
    config.mux_pads = {{"pad3", "gpio"}};
    return config;
}

constexpr const char kStandardText[] =
    "base=0x10000\nsize=4096\nmod_size=64\nmod_count=2\n"
    "gpio: in=0x0 out=0x0\nstm32: fw=1.2\nstat_io: cycles=0\nlegend: in out\n";

// The rest of the file, in small reads or line by line.
std::string read_rest(int fd) {
    std::string text;
    char chunk[7];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

std::string read_rest(FILE *stream) {
    std::string text;
    char line[1024];
    while (std::fgets(line, kLineLimit, stream) != nullptr) {
        text += line;
    }
    return text;
}

class LiveControlFile : public ::testing::Test {
  protected:
    LiveControlFile() { root_.activate(); }

    ControlServer &serve(ControlConfig config = standard_config()) {
        server_ = std::make_unique<ControlServer>(root_.path(), std::move(config));
        server_->start();
        return *server_;
    }

    SimRoot root_;
    std::unique_ptr<ControlServer> server_;
};

// --- reading the file ---------------------------------------------------

TEST_F(LiveControlFile, ReadFromItsStartYieldsEveryLineThenEndOfFile) {
    serve();
    EXPECT_EQ(read_with_fopen("r"), kStandardText);
    EXPECT_EQ(read_with_fopen("rt"), kStandardText);
    EXPECT_EQ(read_with_open(), kStandardText);
    EXPECT_EQ(server_->open_count(), 3U);
    EXPECT_THAT(server_->write_record(), IsEmpty());
}

TEST_F(LiveControlFile, StatisticsComeLiveFromTheirSourceOnEveryRead) {
    ControlConfig config = standard_config();
    config.parameter_lines = {"base=0x1000"};
    std::atomic<int> cycles{0};
    config.stats_source = [&cycles] {
        return std::vector<std::string>{"stat_io: cycles=" + std::to_string(++cycles)};
    };
    serve(std::move(config));
    EXPECT_EQ(read_with_fopen("rt"), "base=0x1000\nstat_io: cycles=1\n");
    EXPECT_EQ(read_with_fopen("rt"), "base=0x1000\nstat_io: cycles=2\n");
    EXPECT_EQ(cycles.load(), 2);
}

TEST_F(LiveControlFile, LinesPublishedAndWithdrawnAtRunTime) {
    ControlConfig config;
    config.parameter_lines = {"base=0x1000", "sizeless=1"};
    serve(std::move(config));
    server_->driver().publish_line("size=64");
    EXPECT_EQ(read_with_fopen("r"), "base=0x1000\nsizeless=1\nsize=64\n");
    server_->driver().withdraw_line("size");  // every line that begins with it
    EXPECT_EQ(read_with_fopen("r"), "base=0x1000\n");
    server_->driver().withdraw_line("base=0x1000");
    EXPECT_EQ(read_with_fopen("r"), "");
}

// --- presence -----------------------------------------------------------

TEST_F(LiveControlFile, AbsentFileFailsEveryOpenWithEnoentUntilItAppears) {
    ControlConfig config = standard_config();
    config.present = false;
    serve(std::move(config));

    int open_error = 0;
    read_with_fopen("rt", &open_error);
    EXPECT_EQ(open_error, ENOENT);
    const WriteOutcome command = write_command("start\n");
    EXPECT_FALSE(command.opened);
    EXPECT_EQ(command.open_error, ENOENT);
    EXPECT_EQ(query("speed=?\n").write.open_error, ENOENT);

    server_->set_present(true);
    EXPECT_EQ(read_with_fopen("rt"), kStandardText);
    EXPECT_EQ(write_command("start\n").result, 6);
    EXPECT_THAT(server_->write_record(), ElementsAre("start\n"));
}

TEST_F(LiveControlFile, FileThatGoesAwayKeepsServingDescriptorsAlreadyOpen) {
    serve();
    const int fd = ::open(kControlPath, O_RDWR);
    ASSERT_GE(fd, 0);
    server_->set_present(false);
    EXPECT_EQ(::open(kControlPath, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(::write(fd, "stop\n", 5), 5);
    ::close(fd);
    EXPECT_THAT(server_->write_record(), ElementsAre("stop\n"));
}

TEST_F(LiveControlFile, StoppedServerLeavesNoFileBehind) {
    serve();
    server_->stop();
    EXPECT_FALSE(std::filesystem::exists(root_.file(kControlPath)));
    EXPECT_EQ(::open(kControlPath, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(LiveControlFile, DenyStillRefusesTheLiveFile) {
    serve();
    root_.deny(kControlPath, EACCES);
    EXPECT_EQ(write_command("start\n").open_error, EACCES);
    root_.allow(kControlPath);
    EXPECT_EQ(write_command("start\n").result, 6);
}

TEST_F(LiveControlFile, PlainFileInTheRootIsStillAPlainFile) {
    root_.write_control("base=0x2000\nsize=8\n");
    EXPECT_EQ(read_with_fopen("r"), "base=0x2000\nsize=8\n");
    EXPECT_EQ(write_command("start\n").result, 6);  // a plain write into the file
}

// --- commands -----------------------------------------------------------

struct CommandCase {
    std::string_view bytes;
    CommandKind kind;
    const char *name;
};

class CommandWrites : public LiveControlFile, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandWrites, OneWriteIsOneRecordOfExactlyItsBytes) {
    serve();
    std::mutex mutex;  // the callback runs on the server's thread
    std::vector<Command> seen;
    server_->on_command([&](const Command &command) {
        const std::lock_guard lock(mutex);
        seen.push_back(command);
    });
    const std::string bytes(GetParam().bytes);

    errno = kUntouched;
    const WriteOutcome outcome = write_command(bytes);
    EXPECT_EQ(errno, kUntouched);
    EXPECT_EQ(outcome.result, static_cast<ssize_t>(bytes.size()));
    EXPECT_THAT(server_->write_record(), ElementsAre(bytes));
    const std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].kind, GetParam().kind);
    EXPECT_EQ(seen[0].name, GetParam().name);
    EXPECT_EQ(seen[0].text, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandWrites,
    ::testing::Values(CommandCase{"start\n", CommandKind::kStart, ""},
                      CommandCase{"stop\n", CommandKind::kStop, ""},
                      CommandCase{"mux.pad3=uart\n", CommandKind::kMux, "pad3"},
                      CommandCase{"speed=0xff\n", CommandKind::kVariable, "speed"},
                      CommandCase{"speed=0x0\n", CommandKind::kVariable, "speed"},
                      CommandCase{"start", CommandKind::kStart, ""},
                      // One write is one command: a second line never runs.
                      CommandCase{"x\nstop\n", CommandKind::kUnknown, ""},
                      CommandCase{"start\n\n", CommandKind::kUnknown, ""},
                      CommandCase{std::string_view("stop\0\n", 6), CommandKind::kUnknown, ""},
                      CommandCase{"speed=abc\n", CommandKind::kUnknown, ""},
                      CommandCase{"mux.pad3\n", CommandKind::kUnknown, ""}));

TEST_F(LiveControlFile, CommandsChangeTheDriversState) {
    serve();
    EXPECT_EQ(write_command("speed=0xff\n").result, 11);
    EXPECT_EQ(server_->driver().variable("speed"), 0xffU);
    EXPECT_EQ(write_command("limit=0xffffffff\n").result, 17);
    EXPECT_EQ(server_->driver().variable("limit"), 0xffffffffU);
    EXPECT_EQ(write_command("mux.pad3=uart\n").result, 14);
    EXPECT_EQ(server_->driver().mux_pad("pad3"), "uart");
    EXPECT_EQ(server_->driver().mux_pad("pad9"), std::nullopt);
}

TEST_F(LiveControlFile, EveryWriteOnOneDescriptorIsItsOwnRecord) {
    serve();
    const int fd = ::open(kControlPath, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "stop\n", 5), 5);
    EXPECT_EQ(::write(fd, "st", 2), 2);
    EXPECT_EQ(::write(fd, "art\n", 4), 4);
    EXPECT_EQ(::write(fd, "", 0), 0);
    ::close(fd);
    EXPECT_THAT(server_->write_record(), ElementsAre("stop\n", "st", "art\n", ""));
}

TEST_F(LiveControlFile, WritesOnAReadOnlyDescriptorFailWithEbadf) {
    serve();
    const int fd = ::open(kControlPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "start\n", 6), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
    EXPECT_THAT(server_->write_record(), IsEmpty());
}

struct WriteFault {
    int error;                    // set_write_error
    std::optional<size_t> count;  // set_short_write
    ssize_t result;
    int result_errno;
    bool carried_out;
};

class WriteFaults : public LiveControlFile, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFaults, WriteReturnsTheDriversResult) {
    serve();
    std::atomic<int> commands{0};  // counted on the server's thread
    server_->on_command([&commands](const Command &) { ++commands; });
    server_->driver().set_write_error(GetParam().error);
    server_->driver().set_short_write(GetParam().count);

    errno = kUntouched;
    const WriteOutcome outcome = write_command("speed=0xff\n");
    EXPECT_EQ(outcome.result, GetParam().result);
    EXPECT_EQ(outcome.error, GetParam().result_errno);
    if (outcome.result >= 0) {
        EXPECT_EQ(errno, kUntouched);
    }
    EXPECT_EQ(server_->driver().variable("speed"), GetParam().carried_out ? 0xffU : 0x10U);
    EXPECT_EQ(commands.load(), GetParam().carried_out ? 1 : 0);
    // Refused or short, the write reached the driver and is on the record.
    ASSERT_EQ(server_->write_log().size(), 1U);
    EXPECT_EQ(server_->write_log()[0].bytes, "speed=0xff\n");
    EXPECT_EQ(server_->write_log()[0].result, GetParam().result);
    EXPECT_EQ(server_->write_log()[0].error, GetParam().result_errno);

    server_->driver().set_write_error(0);
    server_->driver().set_short_write(std::nullopt);
    EXPECT_EQ(write_command("stop\n").result, 5);
    // Also orders the callback's last write before this frame goes away.
    EXPECT_EQ(commands.load(), GetParam().carried_out ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaults,
                         ::testing::Values(WriteFault{EACCES, std::nullopt, -1, EACCES, false},
                                           WriteFault{EIO, std::nullopt, -1, EIO, false},
                                           WriteFault{ENOSPC, 3, -1, ENOSPC, false},
                                           WriteFault{0, 3, 3, 0, true},
                                           WriteFault{0, 0, 0, 0, true},
                                           WriteFault{0, 500, 11, 0, true}));

// --- queries ------------------------------------------------------------

struct ReplyCase {
    ReplyMode mode;
    const char *variable_reply;  // to "speed=?\n" with speed 0x10
    const char *pad_reply;       // to "mux.pad3?\n" with pad3 gpio
};

std::string filler() {
    return "filler=" + std::string(1500 - 8, 'x') + "\n";
}

class QueryReplies : public LiveControlFile, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(QueryReplies, ReadingTheQueryStreamYieldsTheRepliesThenEndOfFile) {
    ControlConfig config = standard_config();
    config.reply_mode = GetParam().mode;
    serve(std::move(config));
    auto expand = [](std::string text) {
        for (size_t at; (at = text.find("<filler>")) != std::string::npos;) {
            text.replace(at, 8, filler());
        }
        return text;
    };

    errno = kUntouched;
    const QueryOutcome variable = query("speed=?\n");
    EXPECT_EQ(errno, kUntouched);
    EXPECT_EQ(variable.write.result, 8);
    EXPECT_EQ(joined(variable.lines), expand(GetParam().variable_reply));
    for (const std::string &piece : variable.lines) {
        EXPECT_LE(piece.size(), 1022U);
    }
    const QueryOutcome pad = query("mux.pad3?\n");
    EXPECT_EQ(pad.write.result, 10);
    EXPECT_EQ(joined(pad.lines), expand(GetParam().pad_reply));
    EXPECT_THAT(server_->write_record(), ElementsAre("speed=?\n", "mux.pad3?\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, QueryReplies,
    ::testing::Values(ReplyCase{ReplyMode::kNormal, "speed=0x10\n", "pad3=gpio\n"},
                      ReplyCase{ReplyMode::kNone, "", ""},
                      ReplyCase{ReplyMode::kExtraLines,
                                "speed_extra=0x1\nno equals sign here\nspeed=0x10\ntrailer=0x2\n",
                                "pad3_extra=0x1\nno equals sign here\npad3=gpio\ntrailer=0x2\n"},
                      ReplyCase{ReplyMode::kDuplicateLines, "speed=0x10\nspeed=0xdeadbeef\n",
                                "pad3=gpio\npad3=duplicate\n"},
                      ReplyCase{ReplyMode::kLongLines, "<filler>speed=0x10\n<filler>",
                                "<filler>pad3=gpio\n<filler>"}));

TEST_F(LiveControlFile, UnknownNamesGetNoReplyLines) {
    serve();
    EXPECT_THAT(query("nosuch=?\n").lines, IsEmpty());
    EXPECT_THAT(query("mux.pad9?\n").lines, IsEmpty());
}

TEST_F(LiveControlFile, ScriptedRepliesAreServedByteForByte) {
    serve();
    server_->driver().script_reply("speed", "other=5\n  speed = 0x10 \n");
    server_->driver().script_reply("mux.pad3", "pad3=\n");
    server_->driver().set_reply_mode(ReplyMode::kNone);  // a script overrides the mode
    EXPECT_THAT(query("speed=?\n").lines, ElementsAre("other=5\n", "  speed = 0x10 \n"));
    EXPECT_THAT(query("mux.pad3?\n").lines, ElementsAre("pad3=\n"));
    server_->driver().clear_scripted_replies();
    EXPECT_THAT(query("speed=?\n").lines, IsEmpty());
}

TEST_F(LiveControlFile, RepliesFollowVariablesAsTheyChange) {
    serve();
    server_->driver().set_variable("speed", 0xffffffff);
    EXPECT_THAT(query("speed=?\n").lines, ElementsAre("speed=0xffffffff\n"));
    EXPECT_EQ(write_command("speed=0x0\n").result, 10);
    EXPECT_THAT(query("speed=?\n").lines, ElementsAre("speed=0x0\n"));
    EXPECT_EQ(write_command("mux.pad3=spi\n").result, 13);
    EXPECT_THAT(query("mux.pad3?\n").lines, ElementsAre("pad3=spi\n"));
}

TEST_F(LiveControlFile, RefusedQueryLeavesTheStreamOnTheFilesText) {
    serve();
    server_->driver().set_write_error(EAGAIN);
    FILE *stream = std::fopen(kControlPath, "w+t");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(::write(fileno(stream), "speed=?\n", 8), -1);
    EXPECT_EQ(errno, EAGAIN);
    std::string text;
    char line[1024];
    while (std::fgets(line, kLineLimit, stream) != nullptr) {
        text += line;
    }
    EXPECT_EQ(text, kStandardText);  // no reply pending: the file, then end of file
    EXPECT_EQ(std::fclose(stream), 0);
}

TEST_F(LiveControlFile, ShortQueryWriteStillGetsItsReply) {
    serve();
    server_->driver().set_short_write(0);
    const QueryOutcome outcome = query("speed=?\n");
    EXPECT_EQ(outcome.write.result, 0);
    EXPECT_THAT(outcome.lines, ElementsAre("speed=0x10\n"));
}

// The position of one open file follows its writes, as procfs keeps it:
// the text after the open and after a command, the replies after a query,
// nothing after what the driver does not understand; each then end of file.
TEST_F(LiveControlFile, ReadsFollowTheLastWriteOnTheSameFile) {
    serve();
    const int fd = ::open(kControlPath, O_RDWR);
    ASSERT_GE(fd, 0);
    const auto read_all = [fd] {
        std::string text;
        char chunk[5];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(got));
        }
        EXPECT_EQ(got, 0);
        return text;
    };
    EXPECT_EQ(read_all(), kStandardText);
    EXPECT_EQ(read_all(), "") << "end of file stays until the next write";
    EXPECT_EQ(::write(fd, "speed=?\n", 8), 8);
    EXPECT_EQ(read_all(), "speed=0x10\n");
    EXPECT_EQ(::write(fd, "speed=0x11\n", 11), 11);
    EXPECT_EQ(read_all(), kStandardText);
    EXPECT_EQ(::write(fd, "mux.pad3?\n", 10), 10);
    EXPECT_EQ(read_all(), "pad3=gpio\n");
    EXPECT_EQ(::write(fd, "speed=5=?\n", 10), 10);
    EXPECT_EQ(read_all(), "") << "a query of a variable the driver lacks";
    EXPECT_EQ(::write(fd, "bogus\n", 6), 6);
    EXPECT_EQ(read_all(), "");
    ::close(fd);
    EXPECT_EQ(server_->driver().variable("speed"), 0x11U);
}

TEST_F(LiveControlFile, WriteOnlyDescriptorRefusesReads) {
    serve();
    const int fd = ::open(kControlPath, O_WRONLY);
    ASSERT_GE(fd, 0);
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
}

// Bytes written past the preload (libc's own writes, a process without
// it) reach the driver too: each line is a command, and what a closing
// writer leaves without a line feed is one more.
TEST_F(LiveControlFile, RawBytesAreCommandsLineByLine) {
    serve();
    const int fd = ::open(kControlPath, O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string raw = std::string("stop\nmux.pad3=uart\n") + '\0' + "x\nspeed=0x2a";
    for (const char ch : raw) {  // a byte at a time: the lines are the server's to find
        ASSERT_EQ(syscall(SYS_write, fd, &ch, 1), 1);
    }
    ::close(fd);
    EXPECT_THAT(server_->write_record(),
                ElementsAre("stop\n", "mux.pad3=uart\n", std::string("\0x\n", 3), "speed=0x2a"));
    EXPECT_EQ(server_->driver().mux_pad("pad3"), "uart");
    EXPECT_EQ(server_->driver().variable("speed"), 0x2aU);
}

// Raw bytes before a descriptor's first exchange reach the server before its
// open does: the file still serves it as it was opened, its reads framed and
// nothing sent that it did not ask for.
TEST_F(LiveControlFile, RawBytesFirstLeaveTheOpenAsItWas) {
    serve();
    const int fd = ::open(kControlPath, O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string query = "speed=?\n";
    ASSERT_EQ(syscall(SYS_write, fd, query.data(), query.size()), static_cast<long>(query.size()));
    EXPECT_THAT(server_->write_record(), ElementsAre(query));
    EXPECT_EQ(read_rest(fd), "speed=0x10\n");
    ::close(fd);
}

TEST_F(LiveControlFile, StdioWritesAreCommandsWithTheDriversResult) {
    serve();
    FILE *stream = std::fopen(kControlPath, "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(std::fputs("stop\n", stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    server_->driver().set_write_error(EIO);
    stream = std::fopen(kControlPath, "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_GT(std::fprintf(stream, "start\n"), 0);
    errno = 0;
    EXPECT_EQ(std::fclose(stream), EOF) << "the refused command is not a success";
    EXPECT_EQ(errno, EIO);
    const std::vector<sim::WriteEntry> log = server_->write_log();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0].bytes, "stop\n");
    EXPECT_EQ(log[0].error, 0);
    EXPECT_EQ(log[1].error, EIO);
}

// --- descriptors and errno ----------------------------------------------

// The server shares the process; connection_count() waits until it has
// taken in every close, so its own side of the connections is gone too.
TEST_F(LiveControlFile, NoDescriptorOutlivesItsClose) {
    serve();
    const int before = open_descriptor_count();
    for (int i = 0; i < 20; ++i) {
        read_with_fopen("rt");
        read_with_open();
        write_command("start\n");
        query("speed=?\n");
        server_->driver().set_write_error(i % 2 == 0 ? EIO : 0);
    }
    EXPECT_EQ(server_->connection_count(), 0U);
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_EQ(server_->open_count(), 80U);

    server_->set_present(false);
    const int absent_before = open_descriptor_count();
    read_with_fopen("rt");
    write_command("start\n");
    query("speed=?\n");
    EXPECT_EQ(open_descriptor_count(), absent_before);
}

TEST_F(LiveControlFile, DescriptorReusedAfterFcloseIsNotTakenForTheControlFile) {
    serve();
    FILE *stream = std::fopen(kControlPath, "w+t");
    ASSERT_NE(stream, nullptr);
    const int control_fd = fileno(stream);
    EXPECT_EQ(std::fclose(stream), 0);  // libc's own close: the preload never sees it
    // The server shares the process: once it has let go of its side, the
    // lowest free number is the control file's again.
    ASSERT_EQ(server_->connection_count(), 0U);

    // A regular file that receives the same number gets a plain write.
    const std::filesystem::path plain = root_.path() / "plain";
    const int fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(fd, control_fd);
    errno = kUntouched;
    EXPECT_EQ(::write(fd, "start\n", 6), 6);
    EXPECT_EQ(errno, kUntouched);
    ::close(fd);

    // So does a socket that is not the server's.
    FILE *again = std::fopen(kControlPath, "w+t");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::fclose(again), 0);
    ASSERT_EQ(server_->connection_count(), 0U);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int reused = pair[0] == control_fd ? pair[0] : pair[1];
    ASSERT_EQ(std::min(pair[0], pair[1]), control_fd);
    EXPECT_EQ(::write(reused, "stop\n", 5), 5);
    char got[8] = {};
    EXPECT_EQ(::read(reused == pair[0] ? pair[1] : pair[0], got, sizeof got), 5);
    EXPECT_STREQ(got, "stop\n");
    ::close(pair[0]);
    ::close(pair[1]);

    EXPECT_THAT(server_->write_record(), IsEmpty());
}

TEST_F(LiveControlFile, CallsThatSucceedLeaveErrnoAlone) {
    serve();
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    errno = kUntouched;
    EXPECT_EQ(::write(pipe_fds[1], "x", 1), 1);
    const int fd = ::open(kControlPath, O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "start\n", 6), 6);
    FILE *stream = std::fopen(kControlPath, "rt");
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(errno, kUntouched);
    EXPECT_EQ(std::fclose(stream), 0);
    ::close(fd);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    // A failing plain write keeps its own errno.
    EXPECT_EQ(::write(-1, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(LiveControlFile, OpenFlagsThatCannotApplyFailAsOnAProcfsFile) {
    serve();
    EXPECT_EQ(::open(kControlPath, O_RDWR | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(::open(kControlPath, O_RDONLY | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(std::fopen(kControlPath, "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    const int fd = ::openat(AT_FDCWD, kControlPath, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(server_->open_count(), 1U);
}

// --- where the server runs ----------------------------------------------

TEST_F(LiveControlFile, ServesAnotherProcess) {
    run_in_child_after([&] { serve(); },
                       [] {
                           EXPECT_EQ(write_command("start\n").result, 6);
                           EXPECT_THAT(query("speed=?\n").lines, ElementsAre("speed=0x10\n"));
                       });
    EXPECT_THAT(server_->write_record(), ElementsAre("start\n", "speed=?\n"));
}

// --- what the files look like ---------------------------------------------

// The type and size one call of the stat family shows, or the errno it
// failed with.
struct Shown {
    mode_t type = 0;
    uint64_t size = 0;
    int error = 0;
};

// Called once the call has returned, with its result.
Shown shown(int result, mode_t mode, uint64_t size) {
    return result == 0 ? Shown{static_cast<mode_t>(mode & S_IFMT), size, 0} : Shown{0, 0, errno};
}

struct StatCall {
    const char *name;
    Shown (*call)(const char *path);
};

Shown on_descriptor(const char *path, Shown (*call)(int fd)) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        return {0, 0, errno};
    }
    const Shown result = call(fd);
    ::close(fd);
    return result;
}

const StatCall kStatCalls[] = {
    {"stat",
     [](const char *path) {
         struct stat st {};
         const int result = ::stat(path, &st);
         return shown(result, st.st_mode, st.st_size);
     }},
    {"lstat",
     [](const char *path) {
         struct stat st {};
         const int result = ::lstat(path, &st);
         return shown(result, st.st_mode, st.st_size);
     }},
    {"fstatat",
     [](const char *path) {
         struct stat st {};
         const int result = ::fstatat(AT_FDCWD, path, &st, 0);
         return shown(result, st.st_mode, st.st_size);
     }},
    {"statx",
     [](const char *path) {
         struct statx st {};
         const int result = ::statx(AT_FDCWD, path, 0, STATX_TYPE | STATX_SIZE, &st);
         return shown(result, st.stx_mode, st.stx_size);
     }},
    {"fstat",
     [](const char *path) {
         return on_descriptor(path, [](int fd) {
             struct stat st {};
             const int result = ::fstat(fd, &st);
             return shown(result, st.st_mode, st.st_size);
         });
     }},
    {"fstat of a dup",
     [](const char *path) {
         return on_descriptor(path, [](int fd) {
             const int copy = ::dup(fd);
             struct stat st {};
             const int stated = ::fstat(copy, &st);
             const Shown result = shown(stated, st.st_mode, st.st_size);
             ::close(copy);
             return result;
         });
     }},
    {"fstatat of the descriptor",
     [](const char *path) {
         return on_descriptor(path, [](int fd) {
             struct stat st {};
             const int result = ::fstatat(fd, "", &st, AT_EMPTY_PATH);
             return shown(result, st.st_mode, st.st_size);
         });
     }},
    {"statx of the descriptor",
     [](const char *path) {
         return on_descriptor(path, [](int fd) {
             struct statx st {};
             const int result = ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &st);
             return shown(result, st.stx_mode, st.stx_size);
         });
     }},
};

struct LookCase {
    const char *name;
    const char *path;
    mode_t type;  // what the driver's file is
};

class FilesLook : public LiveControlFile, public ::testing::WithParamInterface<LookCase> {};

// However a program states one of the driver's files, by name or by
// descriptor, it sees what the file stands for: the control file a regular
// empty file as procfs shows it, memory and flash character devices.
TEST_P(FilesLook, AsWhatTheyStandFor) {
    serve();
    root_.write_memory(0x10000, 64, {}, 4096);
    root_.write_device("/dev/mtd0", "flash");
    for (const StatCall &call : kStatCalls) {
        SCOPED_TRACE(call.name);
        errno = kUntouched;
        const Shown result = call.call(GetParam().path);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(errno, kUntouched);
        EXPECT_EQ(result.type, GetParam().type);
        EXPECT_EQ(result.size, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FilesLook,
                         ::testing::Values(LookCase{"ControlFile", kControlPath, S_IFREG},
                                           LookCase{"Memory", "/dev/mem", S_IFCHR},
                                           LookCase{"Flash", "/dev/mtd0", S_IFCHR}),
                         row_name);

TEST_F(LiveControlFile, MissingFilesStayMissingForTheStatFamily) {
    serve();
    server_->set_present(false);
    for (const char *path : {kControlPath, "/dev/mem", "/dev/mtd7"}) {
        for (const StatCall &call : kStatCalls) {
            SCOPED_TRACE(std::string(path) + " " + call.name);
            EXPECT_EQ(call.call(path).error, ENOENT);
        }
    }
}

// --- one descriptor in two processes -------------------------------------

// What each of two processes does on a descriptor they share.
// --- seeking ---------------------------------------------------------------

// lseek through the entry point of that name, as a program built with or
// without 64-bit offsets calls it.
int64_t lseek_named(const char *name, int fd, int64_t offset, int whence) {
    void *entry = dlsym(RTLD_DEFAULT, name);
    if (std::strcmp(name, "lseek") == 0) {
        using Lseek = long (*)(int, long, int);
        return reinterpret_cast<Lseek>(entry)(fd, static_cast<long>(offset), whence);
    }
    using Lseek64 = long long (*)(int, long long, int);
    return reinterpret_cast<Lseek64>(entry)(fd, offset, whence);
}

struct Rewinding {
    std::string first;
    int64_t sought = -1;
    int error = kUntouched;  // errno after the seek
    std::string again;
};

struct RewindCase {
    const char *name;
    const char *seek;   // "lseek", "lseek64", "rewind" or "fseek"
    const char *mode;   // a stream's fopen mode; null: a descriptor
    int flags;          // a descriptor's open flags
    const char *query;  // written first, or null
    const char *text;   // what both reads yield
};

Rewinding read_write(int fd, const RewindCase &c) {
    if (c.query != nullptr) {
        (void)::write(fd, c.query, std::strlen(c.query));
    }
    Rewinding r;
    r.first = read_rest(fd);
    errno = kUntouched;
    r.sought = lseek_named(c.seek, fd, 0, SEEK_SET);
    r.error = errno;
    r.again = read_rest(fd);
    return r;
}

Rewinding read_write(FILE *stream, const RewindCase &c) {
    if (c.query != nullptr) {
        (void)::write(fileno(stream), c.query, std::strlen(c.query));
    }
    Rewinding r;
    r.first = read_rest(stream);
    errno = kUntouched;
    if (std::strcmp(c.seek, "rewind") == 0) {
        std::rewind(stream);
        r.sought = 0;
    } else {
        r.sought = std::fseek(stream, 0, SEEK_SET);
    }
    r.error = errno;
    r.again = read_rest(stream);
    return r;
}

Rewinding rewound(const RewindCase &c) {
    if (c.mode != nullptr) {
        FILE *stream = std::fopen(kControlPath, c.mode);
        if (stream == nullptr) {
            return {};
        }
        Rewinding r = read_write(stream, c);
        (void)std::fclose(stream);
        return r;
    }
    const int fd = ::open(kControlPath, c.flags);
    if (fd < 0) {
        return {};
    }
    Rewinding r = read_write(fd, c);
    ::close(fd);
    return r;
}

class Rewinds : public LiveControlFile, public ::testing::WithParamInterface<RewindCase> {};

// Back at the start, the file reads as it did: its text, or a query's reply
// lines, as a procfs seq_file gives them again.
TEST_P(Rewinds, ReadTheFileAgain) {
    const RewindCase &c = GetParam();
    serve();
    const Rewinding r = rewound(c);
    EXPECT_EQ(r.first, c.text);
    EXPECT_EQ(r.sought, 0);
    EXPECT_EQ(r.error, kUntouched);
    EXPECT_EQ(r.again, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Rewinds,
    ::testing::Values(
        RewindCase{"LseekReadOnly", "lseek", nullptr, O_RDONLY, nullptr, kStandardText},
        RewindCase{"Lseek64ReadOnly", "lseek64", nullptr, O_RDONLY, nullptr, kStandardText},
        RewindCase{"LseekReadWrite", "lseek", nullptr, O_RDWR, nullptr, kStandardText},
        RewindCase{"Lseek64AfterQuery", "lseek64", nullptr, O_RDWR, "speed=?\n", "speed=0x10\n"},
        RewindCase{"RewindReadStream", "rewind", "r", 0, nullptr, kStandardText},
        RewindCase{"RewindQueryStream", "rewind", "w+t", 0, "speed=?\n", "speed=0x10\n"},
        RewindCase{"FseekReadWriteStream", "fseek", "r+", 0, nullptr, kStandardText},
        RewindCase{"FseekQueryStream", "fseek", "w+t", 0, "mux.pad3?\n", "pad3=gpio\n"}),
    zelkio::test::row_name);

// The text is taken afresh at the start, as a seq_file generates it again:
// a reader that rewinds sees the statistics move.
TEST_F(LiveControlFile, RewoundTextIsTakenAfresh) {
    ControlServer &server = serve();
    for (const int flags : {O_RDONLY, O_RDWR}) {
        server.driver().set_stats_lines({"stat_io: cycles=1"});
        const int fd = ::open(kControlPath, flags);
        ASSERT_GE(fd, 0);
        EXPECT_THAT(read_rest(fd), ::testing::EndsWith("stat_io: cycles=1\n"));
        server.driver().set_stats_lines({"stat_io: cycles=2"});
        EXPECT_EQ(lseek_named("lseek64", fd, 0, SEEK_SET), 0);
        EXPECT_THAT(read_rest(fd), ::testing::EndsWith("stat_io: cycles=2\n")) << flags;
        ::close(fd);
    }
}

struct SeekCase {
    const char *name;
    int flags;
    int64_t offset;
    int whence;
    int64_t result;  // what lseek returns
    int error;       // errno when it fails
    size_t from;     // where in the text reads go on
};

class Seeks : public LiveControlFile, public ::testing::WithParamInterface<SeekCase> {};

// Five bytes in, then a seek: a read-write descriptor seeks as a seq_file
// does; a read-only one, whose text came at its open, only goes back to the
// start. A refused seek leaves the position where it was.
TEST_P(Seeks, MoveThePositionAsProcfsDoes) {
    const SeekCase &c = GetParam();
    serve();
    const int fd = ::open(kControlPath, c.flags);
    ASSERT_GE(fd, 0);
    char start[5];
    ASSERT_EQ(::read(fd, start, sizeof start), static_cast<ssize_t>(sizeof start));
    errno = kUntouched;
    EXPECT_EQ(lseek_named("lseek64", fd, c.offset, c.whence), c.result);
    EXPECT_EQ(errno, c.result < 0 ? c.error : kUntouched);
    EXPECT_EQ(read_rest(fd), std::string(kStandardText).substr(c.from));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, Seeks,
    ::testing::Values(SeekCase{"WhereItIs", O_RDWR, 0, SEEK_CUR, 5, 0, 5},
                      SeekCase{"Back", O_RDWR, -3, SEEK_CUR, 2, 0, 2},
                      SeekCase{"Ahead", O_RDWR, 12, SEEK_SET, 12, 0, 12},
                      SeekCase{"FromTheEnd", O_RDWR, 0, SEEK_END, -1, EINVAL, 5},
                      SeekCase{"BeforeTheStart", O_RDWR, -6, SEEK_CUR, -1, EINVAL, 5},
                      SeekCase{"UnknownWhence", O_RDWR, 0, 7, -1, EINVAL, 5},
                      SeekCase{"ReadOnlyWhereItIs", O_RDONLY, 0, SEEK_CUR, -1, ESPIPE, 5},
                      SeekCase{"ReadOnlyAhead", O_RDONLY, 3, SEEK_SET, -1, ESPIPE, 5}),
    zelkio::test::row_name);

// A stream's query brings its reply with the write's answer; those bytes
// are still the file's, for any descriptor of it that reads them.
struct AheadCase {
    const char *name;
    bool fork_first;  // a child reads, or a duplicate after the stream is closed
};

class ReadAhead : public LiveControlFile, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(ReadAhead, StaysTheFilesForItsOtherReaders) {
    const AheadCase &c = GetParam();
    serve();
    FILE *stream = std::fopen(kControlPath, "w+t");
    ASSERT_NE(stream, nullptr);
    const int copy = ::dup(fileno(stream));
    ASSERT_EQ(::write(fileno(stream), "speed=?\n", 8), 8);
    if (c.fork_first) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(read_rest(copy) == "speed=0x10\n" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read otherwise";
        EXPECT_EQ(read_rest(stream), "");
        (void)std::fclose(stream);
    } else {
        (void)std::fclose(stream);
        EXPECT_EQ(read_rest(copy), "speed=0x10\n");
    }
    ::close(copy);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadAhead,
                         ::testing::Values(AheadCase{"ChildAfterFork", true},
                                           AheadCase{"DuplicateAfterFclose", false}),
                         zelkio::test::row_name);

struct SharedUse {
    const char *name;
    bool reads;    // a query, then reads to the end of the file, each round
    bool via_dup;  // the child works on its own dup of the descriptor
};

class SharedDescriptor : public LiveControlFile, public ::testing::WithParamInterface<SharedUse> {};

constexpr int kSharedRounds = 200;
// The whole case, both processes, is bounded by this; it takes well under
// a second.
constexpr unsigned kSharedBoundSeconds = 60;

// `rounds` rounds on `fd` of a command setting `variable`, and when `reads`
// a query of it with the reads that follow: the number of calls that failed
// or returned a short count.
int use_shared(int fd, const std::string &variable, bool reads) {
    int faults = 0;
    for (int round = 1; round <= kSharedRounds; ++round) {
        char value[16];
        (void)std::snprintf(value, sizeof value, "%x", static_cast<unsigned>(round));
        const std::string command = variable + "=0x" + value + "\n";
        faults +=
            ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size()) ? 0
                                                                                                : 1;
        if (!reads) {
            continue;
        }
        const std::string query = variable + "=?\n";
        faults +=
            ::write(fd, query.data(), query.size()) == static_cast<ssize_t>(query.size()) ? 0 : 1;
        // The other process's commands and queries move the one file's
        // position too, so what the reads yield may be cut anywhere; they
        // must end, with end of file.
        char chunk[64];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        }
        faults += got == 0 ? 0 : 1;
    }
    return faults;
}

// Two processes on one open file, at once: every write gets its own full
// count and every read an answer, as on the driver's procfs file.
TEST_P(SharedDescriptor, EachProcessGetsItsOwnAnswers) {
    const SharedUse use = GetParam();
    run_in_child_after([&] { serve(); },
                       [&] {
                           alarm(kSharedBoundSeconds);  // a hang fails the case
                           const int fd = ::open(kControlPath, O_RDWR);
                           ASSERT_GE(fd, 0);
                           const pid_t child = fork();
                           ASSERT_GE(child, 0);
                           if (child == 0) {
                               const int own = use.via_dup ? ::dup(fd) : fd;
                               _exit(std::min(use_shared(own, "vb", use.reads), 100));
                           }
                           EXPECT_EQ(use_shared(fd, "va", use.reads), 0);
                           int status = 0;
                           ASSERT_EQ(waitpid(child, &status, 0), child);
                           EXPECT_TRUE(WIFEXITED(status)) << "the child was killed";
                           EXPECT_EQ(WEXITSTATUS(status), 0) << "faults in the child";
                           ::close(fd);
                       });
    EXPECT_EQ(server_->driver().variable("va"), static_cast<uint32_t>(kSharedRounds));
    EXPECT_EQ(server_->driver().variable("vb"), static_cast<uint32_t>(kSharedRounds));
    EXPECT_EQ(server_->write_counts().writes,
              static_cast<uint64_t>((use.reads ? 4 : 2) * kSharedRounds));
}

INSTANTIATE_TEST_SUITE_P(Uses, SharedDescriptor,
                         ::testing::Values(SharedUse{"WritesOnly", false, false},
                                           SharedUse{"WritesAndReads", true, false},
                                           SharedUse{"DupInTheChild", true, true}),
                         row_name);

TEST_F(LiveControlFile, RootDeeperThanASocketPathCanNameIsServed) {
    std::filesystem::path deep = root_.path();
    for (int i = 0; i < 8; ++i) {
        deep /= "a-rather-long-directory-name";
    }
    std::filesystem::create_directories(deep);
    ASSERT_GT((deep / "proc/zelk-io").string().size(), 108U);
    setenv("ZELKIO_SIM_ROOT", deep.c_str(), 1);
    server_ = std::make_unique<ControlServer>(deep, standard_config());
    server_->start();
    EXPECT_EQ(read_with_fopen("rt"), kStandardText);
    EXPECT_EQ(write_command("stop\n").result, 5);
    server_->stop();
    EXPECT_FALSE(std::filesystem::exists(deep / "proc/zelk-io"));
}

}  // namespace
}  // namespace zelkio::test
