// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Real programs under `zelkio-sim run`: a shell, cat, grep, Python and a
// small C client reach the simulated controller however they name and open
// its files, and what they did shows in the driver's state afterwards
// (read back through the control file in the same run). Each run is bounded,
// so that a read that waits for ever fails the case instead of the suite.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launch.h"
#include "process.h"
#include "rows.h"

namespace {

using namespace std::chrono_literals;
using zelkio::test::Finished;
using zelkio::test::PrintTo;

// Generous: each run takes well under a second; under emulation, seconds.
constexpr auto kBound = 60s;
// The longest an exchange waits for a stopped server (docs/sim-model.md).
constexpr auto kExchangeBound = 5s;

// `script` in sh under zelkio-sim run, with $CLIENT naming the C client.
Finished run_script(const std::string &script) {
    const std::string client = zelkio::test::build_setting("ZELKIO_CONTROL_CLIENT");
    if (client.empty()) {
        ADD_FAILURE() << "ZELKIO_CONTROL_CLIENT must be set";
        return {};
    }
    // A sanitized build's runtime reaches the host's programs too, whose
    // own leaks at exit are not this project's.
    return zelkio::test::run_process(zelkio::test::in_sim({"sh", "-c", script}),
                                     {"CLIENT=" + client, "ASAN_OPTIONS=detect_leaks=0"}, kBound);
}

struct ProgramCase {
    const char *name;
    const char *script;
    std::vector<std::string> expected;  // in this order in the output
};

class Programs : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Programs, ReachTheSimulatedDriver) {
    if (zelkio::test::emulated()) {
        GTEST_SKIP() << "host programs cannot take an emulated build's preload";
    }
    const Finished run = run_script(GetParam().script);
    ASSERT_EQ(run.shell_status(), 0)
        << (run.timed_out ? "timed out: " : "failed: ") << run.out << run.err;
    size_t at = 0;
    for (const std::string &expected : GetParam().expected) {
        const size_t found = run.out.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "no \"" << expected << "\" in:\n"
                                            << run.out << run.err;
        at = found + expected.size();
    }
}

const char kPythonReadWrite[] = R"(python3 -c '
import os
fd = os.open("/proc/zelk-io", os.O_RDWR)
os.write(fd, b"watchdog=0x1\n")
text = b""
while True:
    chunk = os.read(fd, 7)
    if not chunk:
        break
    text += chunk
print("text", text.startswith(b"base=0x10000\n"), b"stm32: state=running" in text)
print("again", os.read(fd, 100))
'; $CLIENT read-variable watchdog)";

const char kPythonPaths[] = R"(python3 -c '
import os, stat, tempfile
def first(path, **kw):
    fd = os.open(path, os.O_RDONLY, **kw)
    data = os.read(fd, 4096)
    os.close(fd)
    return b"\"factory\"" in data
print("slashes", first("/proc//mtd"), "dot", first("/proc/./mtd"), "dotdot", first("/proc/../proc/mtd"))
os.chdir("/proc")
print("relative", first("mtd"))
proc = os.open("/proc", os.O_RDONLY | os.O_DIRECTORY)
print("dirfd", first("mtd", dir_fd=proc))
scratch = tempfile.TemporaryDirectory()
link = os.path.join(scratch.name, "table")
os.symlink("/proc/mtd", link)
print("symlink", first(link))
mem = os.path.join(os.path.dirname(link), "mem")
os.symlink("/dev/mem", mem)
print("stat", stat.S_ISCHR(os.stat("/dev/mem").st_mode), stat.S_ISCHR(os.stat(mem).st_mode),
      stat.S_ISLNK(os.lstat(mem).st_mode))
print("access", os.access("/dev/mem", os.R_OK | os.W_OK), os.access("/dev/mtd9", os.F_OK))
scratch.cleanup()
')";

INSTANTIATE_TEST_SUITE_P(
    UnderZelkioSimRun, Programs,
    ::testing::Values(
        ProgramCase{"ShellRedirectionIsACommand",
                    "echo stop > /proc/zelk-io; grep stm32 /proc/zelk-io",
                    {"stm32: state=stopped"}},
        ProgramCase{"DescriptorInheritedAcrossExec",
                    "exec 3>/proc/zelk-io; env printf 'watchdog=0x3\\n' >&3; exec 3>&-;"
                    " $CLIENT read-variable watchdog",
                    {"result=1 value=0x3"}},
        ProgramCase{"StdioStreamClosedIsACommand",
                    "$CLIENT fprintf-close stop && grep stm32 /proc/zelk-io",
                    {"fclose=0", "stm32: state=stopped"}},
        ProgramCase{
            "EveryDuplicateWritesACommand",
            "$CLIENT descriptors watchdog=0x7 && $CLIENT read-variable watchdog",
            {"dup=12 dup2=12 dup3=12 fcntl=12 writev=12 pwrite=12 fork=12", "result=1 value=0x7"}},
        ProgramCase{"PythonReadAfterWriteGetsTheText",
                    kPythonReadWrite,
                    {"text True True", "again b''", "result=1 value=0x1"}},
        ProgramCase{"QueryHoldingEqualsChangesNothing",
                    "$CLIENT read-variable watchdog=5; $CLIENT read-variable watchdog",
                    // The library refuses the name before anything is sent.
                    {"result=0 value=0xdead errno=Invalid argument", "result=1 value=0x0"}},
        ProgramCase{
            "QueriesWithoutAnswerEndAtOnce",
            "$CLIENT read-variable ''; $CLIENT read-variable mux.P9_14;"
            " $CLIENT get-mux P9_12=evil; $CLIENT get-mux P9_12; $CLIENT get-mux P9_14",
            // An empty name and one holding '=' are refused before anything is sent.
            {"result=0 value=0xdead errno=Invalid argument", "result=0 value=0xdead errno=No such",
             "setting=(null) errno=Invalid argument", "setting=gpio", "setting=pwm"}},
        ProgramCase{"CatAndGrepReadTheFiles",
                    "cat /proc/zelk-io | grep -c '^base='; grep -c factory /proc/mtd",
                    {"1\n1\n"}},
        ProgramCase{"PathsAsTheKernelResolvesThem",
                    kPythonPaths,
                    {"slashes True dot True dotdot True", "relative True", "dirfd True",
                     "symlink True", "stat True True True", "access True False"}},
        ProgramCase{"StatxOpenat2AndFreopen",
                    "$CLIENT statx /dev/mem; $CLIENT openat2 /proc/mtd;"
                    " $CLIENT freopen /proc//zelk-io",
                    {"type=char size=0", "dev:    size   erasesize  name", "base=0x10000"}}),
    zelkio::test::row_name);

// A server stopped from its shell (Ctrl-Z) leaves no client hanging: the
// library loads, and its query gives up with EIO once the preload's bound
// has passed; once the server runs again, the next client is served.
// What a failed case shows of the server: what it printed on standard
// error, and whether its control socket is still there.
std::string server_state(zelkio::test::ServedSim &served) {
    served.server().collect_for(100ms);
    std::error_code error;
    const bool socket = std::filesystem::is_socket(served.root() / "proc/zelk-io", error);
    return "\nserver (" + served.root().string() + ", control socket " +
           (socket ? "present" : "missing") + "): " + served.server().errors_so_far();
}

TEST(StoppedServer, ClientsGiveUpWithEioThenAreServedWhenItContinues) {
    const std::string client = zelkio::test::build_setting("ZELKIO_CONTROL_CLIENT");
    ASSERT_FALSE(client.empty()) << "ZELKIO_CONTROL_CLIENT must be set";
    zelkio::test::ServedSim served("");
    ASSERT_TRUE(served.up());
    served.send(SIGSTOP);
    const Finished stopped =
        zelkio::test::run_process({client, "read-variable", "watchdog"}, served.env(), kBound);
    served.send(SIGCONT);
    EXPECT_FALSE(stopped.timed_out) << "the client waited for ever";
    EXPECT_NE(stopped.out.find("result=0 value=0xdead errno=Input/output error"), std::string::npos)
        << stopped.out << stopped.err << server_state(served);
    const Finished resumed =
        zelkio::test::run_process({client, "read-variable", "watchdog"}, served.env(), kBound);
    EXPECT_NE(resumed.out.find("result=1 value=0x0"), std::string::npos)
        << resumed.out << resumed.err << server_state(served);
}

// Connections that a stopped server never accepts fill its listen queue:
// the next client still gives up with EIO within the bound (a blocking
// connect to a full queue waits for ever), and once the server runs again
// it takes them all and serves the next.
TEST(StoppedServer, ClientsGiveUpWhenItsQueueOfConnectionsIsFull) {
    const std::string client = zelkio::test::build_setting("ZELKIO_CONTROL_CLIENT");
    ASSERT_FALSE(client.empty()) << "ZELKIO_CONTROL_CLIENT must be set";
    const zelkio::test::ServedSim served("");
    ASSERT_TRUE(served.up());
    served.send(SIGSTOP);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (served.root() / "proc/zelk-io").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::vector<int> queued;
    bool full = false;
    while (!full && queued.size() < 10000) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        queued.push_back(fd);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            full = true;
        }
    }
    ASSERT_TRUE(full) << "the queue took " << queued.size() << " connections";
    const Finished stopped =
        zelkio::test::run_process({client, "read-variable", "watchdog"}, served.env(), kBound);
    served.send(SIGCONT);
    for (const int fd : queued) {
        close(fd);
    }
    EXPECT_FALSE(stopped.timed_out) << "the client waited for ever";
    EXPECT_NE(stopped.out.find("result=0 value=0xdead errno=Input/output error"), std::string::npos)
        << stopped.out << stopped.err;
    const Finished resumed =
        zelkio::test::run_process({client, "read-variable", "watchdog"}, served.env(), kBound);
    EXPECT_NE(resumed.out.find("result=1 value=0x0"), std::string::npos)
        << resumed.out << resumed.err;
}

// The bound is one per call a program makes, not one per exchange: zelkio's
// commands reach the file twice (the library's load-time initialisation,
// then the command's own call, or a second initialisation), and still give
// up after about one bound. One bound per exchange would take two: judged
// well short of that, however busy the machine.
TEST(StoppedServer, ACommandGivesUpAfterOneBoundNotOnePerExchange) {
    const std::string zelkio = zelkio::test::build_setting("ZELKIO_PATH");
    ASSERT_FALSE(zelkio.empty()) << "ZELKIO_PATH must be set";
    const zelkio::test::ServedSim served("");
    ASSERT_TRUE(served.up());
    served.send(SIGSTOP);
    const struct {
        std::vector<std::string> args;
        const char *error;
    } commands[] = {
        {{"var", "watchdog"}, "cannot read variable watchdog: Input/output error"},
        {{"list"}, "no modules exported by zelk-io"},
    };
    for (const auto &command : commands) {
        std::vector<std::string> argv = {zelkio};
        argv.insert(argv.end(), command.args.begin(), command.args.end());
        const auto start = std::chrono::steady_clock::now();
        const Finished stopped = zelkio::test::run_process(argv, served.env(), kBound);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(stopped.status, 1) << command.args.front() << ": " << stopped.err;
        EXPECT_NE(stopped.err.find(command.error), std::string::npos) << stopped.err;
        EXPECT_LT(took, 2 * kExchangeBound - 1s) << command.args.front();
    }
    served.send(SIGCONT);
    const Finished resumed = zelkio::test::run_process({zelkio, "var", "watchdog"}, served.env());
    EXPECT_EQ(resumed.out, "0\n") << resumed.err;
}

}  // namespace
