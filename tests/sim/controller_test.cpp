// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulated controller as a program under the preload sees it: its
// root, the I/O cycle in real time (generous bounds), and every fault the
// model or the API can switch on.
#include "controller.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "child.h"
#include "rows.h"
#include "zelkio.h"

namespace zelkio::sim {
namespace {

using zelkio::test::PrintTo;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the modelled delays are micro- to milliseconds, and what the
// models below make happen later happens 2 s after the controller starts.
// That is twenty times the 100 ms that starting a controller and a child
// took under qemu-arm beside a busy loop on every processor, so a program
// still sees what comes before.
constexpr auto kPatience = 10s;

// Tests the condition before looking at the clock, so it runs at least once whatever the limit,
// and a change during the last sleep still counts. The condition is called many times and must
// bear repeating.
bool eventually(const std::function<bool()> &condition, Clock::duration limit = kPatience,
                Clock::duration poll = 200us) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

Model model(const std::string &toml) {
    return parse_model_text(toml, "test.toml", "/nowhere");
}

// A file that cannot be opened gives an empty string, just as an empty file does. Comparing with
// non-empty text therefore also checks that the file is there.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The control file's text, read as the library reads it.
std::string control_text() {
    FILE *f = std::fopen("/proc/zelk-io", "rt");
    if (f == nullptr) {
        // The failure comes back as text, so a test that compares the contents prints the errno in
        // its message.
        return "<open failed: " + std::to_string(errno) + ">";
    }
    std::string text;
    // The buffer does not limit the length of a line: fgets hands over a longer one in pieces,
    // which are joined again here.
    char line[2048];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        text += line;
    }
    (void)std::fclose(f);
    return text;
}

// errno of open(path, flags), or 0 when it opened.
int open_error(const char *path, int flags = O_RDONLY) {
    // The mode matters only when flags contain O_CREAT; open ignores it otherwise.
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// The result of one write of `command` on the control file, and its errno.
std::pair<ssize_t, int> control_write(const std::string &command) {
    const int fd = ::open("/proc/zelk-io", O_RDWR);
    if (fd < 0) {
        // -2 keeps a failed open apart from a failed write, which gives -1.
        return {-2, errno};
    }
    // A successful write leaves errno as it was, so it is cleared first to make the second member
    // 0 on success.
    errno = 0;
    const ssize_t n = ::write(fd, command.data(), command.size());
    // Saved before close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    return {n, error};
}

// A query written with write(fileno(stream)) and its reply read with fgets.
std::string query(const std::string &text) {
    // Mode "w+" truncates and would create a missing file, so this open asks for more than a plain
    // O_RDWR does.
    FILE *f = std::fopen("/proc/zelk-io", "w+t");
    if (f == nullptr) {
        return "<open failed>";
    }
    std::string reply;
    // Writing to the descriptor passes by the stream's buffer, so the query goes out in one call.
    // After a failed or short write nothing is read and the reply stays empty.
    if (::write(fileno(f), text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        char line[4096];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            reply += line;
        }
    }
    (void)std::fclose(f);
    return reply;
}

// A controller whose root the preload in this process serves.
class SimulatorTest : public ::testing::Test {
  protected:
    void start(const std::string &toml) { start(model(toml)); }
    // The controller must exist before activate() is called on it. Tests that change the model in
    // code pass it here directly; the other overload parses TOML first.
    void start(Model m) {
        controller_ = std::make_unique<Controller>(std::move(m));
        controller_->activate();
    }
    // Destroys the controller before dropping the variable that names its root, so that neither
    // carries over into the next test. Resetting an empty pointer is harmless when a test started
    // none here.
    void TearDown() override {
        controller_.reset();
        ::unsetenv("ZELKIO_SIM_ROOT");
    }
    // Valid only after start(), since it dereferences the pointer unchecked. The object stays
    // usable for calls after stop(), until TearDown destroys it.
    Controller &sim() { return *controller_; }

    std::unique_ptr<Controller> controller_;
};

TEST_F(SimulatorTest, RootHoldsTheKernelsFilesAndGoesAway) {
    start(default_model());
    // A copy, because the path is still needed after stop() to check that the directory is gone.
    const auto root = sim().root();
    // The sizes are hexadecimal bytes: 00080000 is 512 KiB, or eight erase blocks of 00010000,
    // which is 64 KiB.
    EXPECT_EQ(read_file(root / "proc/mtd"),
              "dev:    size   erasesize  name\n"
              "mtd0: 00080000 00010000 \"u-boot\"\n"
              "mtd1: 00010000 00010000 \"factory\"\n");
    EXPECT_EQ(read_file(root / "dev/mtd1"), sim().model().partitions[1].content);
    struct stat st {};
    ASSERT_EQ(::stat((root / "dev/mem").c_str(), &st), 0);
    // 2 << 32 is 8 GiB. A base and a size of 32 bits are each below 4 GiB, so their sum always
    // falls inside the file. The 64-bit type keeps the shift from overflowing.
    EXPECT_EQ(st.st_size, int64_t{2} << 32) << "any 32-bit base and size map";
    // st_blocks counts units of 512 bytes whatever the file system's block size; the bound is 1
    // MiB.
    EXPECT_LE(st.st_blocks * 512, 1 << 20) << "sparse: only the table takes space";
    sim().stop();
    EXPECT_FALSE(std::filesystem::exists(root));
    // Reading a value after stop() must throw, not return a stale number.
    EXPECT_THROW(sim().value(0), std::logic_error);
}

TEST_F(SimulatorTest, LibrarySeesTheDefaultModelsModules) {
    // The second function captures nothing, so it reaches the controller only through the library,
    // as a separate program would.
    test::run_in_child_after([&] { start(default_model()); },
                             [] {
                                 test::LoadedLibrary lib;
                                 // A successful initialisation returns the number of modules.
                                 // Indices start at 0, so AI1 at index 4 below is the last of the
                                 // five.
                                 EXPECT_EQ(ZELKIO_SYM(lib, zelkio_lib_init)(), 5);
                                 ModuleType type{};
                                 ModuleDescriptor *di2 =
                                     ZELKIO_SYM(lib, GetModuleByName)("DI2", &type);
                                 ASSERT_NE(di2, nullptr);
                                 EXPECT_EQ(static_cast<int>(type), 1);
                                 EXPECT_EQ(ZELKIO_SYM(lib, GetModuleIndexByName)("AI1"), 4);
                                 EXPECT_STREQ(ZELKIO_SYM(lib, GetModuleName)(0), "DO1");
                             });
}

// A model without modules is a driver that exports none, which programs
// report as such, not a table they fail to map.
TEST_F(SimulatorTest, LibraryFindsNoModulesInAModelWithoutThem) {
    test::run_in_child_after([&] { start(""); },
                             [] {
                                 test::LoadedLibrary lib;
                                 // The return value 0 does not say why there are no modules; errno
                                 // does, and it is cleared so that an older error cannot pass for
                                 // the answer.
                                 errno = 0;
                                 EXPECT_EQ(ZELKIO_SYM(lib, zelkio_lib_init)(), 0);
                                 EXPECT_EQ(errno, EIO);
                             });
}

TEST_F(SimulatorTest, OutputsReachReadbackAndWiredInputsPlainAndInverted) {
    start(default_model());
    const uint32_t do1 = sim().module("DO1");
    const uint32_t di1 = sim().module("DI1");
    // Bits 0 to 2 follow their outputs and bit 3 is inverted, so outputs of 0 read as binary 1000.
    // The mask leaves out the lines above these four.
    EXPECT_EQ(sim().value(di1) & 0xF, 0x8U) << "the inverted line is high while its output is low";
    sim().write_value(do1, 0x9);
    EXPECT_TRUE(eventually([&] { return sim().readback(do1) == 0x9; }));
    // 0x9 raises outputs 0 and 3. Input 0 goes high and the inverted input 3 goes low, which
    // leaves 0x1.
    EXPECT_TRUE(eventually([&] { return (sim().value(di1) & 0xF) == 0x1; }));
    sim().write_value(do1, 0x0);
    EXPECT_TRUE(eventually([&] { return (sim().value(di1) & 0xF) == 0x8; }));
    EXPECT_EQ(sim().value(sim().module("DI2")) & 0xF0, 0xF0U) << "unwired lines keep their value";
}

TEST_F(SimulatorTest, NothingHappensBeforeItsModelledDelay) {
    // Long delays, so that a change seen too early cannot be a scheduling
    // accident: the driver never acts before its time.
    start(R"(
        [driver]
        cycle_us = 1000
        output_delay_us = 30000
        [[module]]
        type = "output"
        [[module]]
        type = "input"
        [[wire]]
        output = 0
        output_bit = 4
        input = 1
        input_bit = 9
        delay_us = 50000
    )");
    // Taken before the store, so the measured time can only be longer than the controller's own
    // delay. A slow test run therefore cannot break the lower bounds below.
    const auto stored = Clock::now();
    sim().write_value(0, 0x10);
    ASSERT_TRUE(eventually([&] { return sim().readback(0) == 0x10; }));
    EXPECT_GE(Clock::now() - stored, 30ms);
    // Output bit 4 (0x10) is wired to input bit 9, and 1 << 9 is 0x200.
    ASSERT_TRUE(eventually([&] { return sim().value(1) == 0x200; }));
    // The delays add up: 30 ms until the output changes, then 50 ms along the wire.
    EXPECT_GE(Clock::now() - stored, 80ms);
}

TEST_F(SimulatorTest, StuckBitsAndBrokenWiresHoldUntilRepaired) {
    start(R"(
        [[module]]
        name = "DO1"
        type = "output"
        stuck_bits = [1]
        [[module]]
        name = "DI1"
        type = "input"
        [[wire]]
        output = "DO1"
        output_bit = 0
        input = "DI1"
        input_bit = 0
        [[wire]]
        output = "DO1"
        output_bit = 1
        input = "DI1"
        input_bit = 1
        [[wire]]
        output = "DO1"
        output_bit = 2
        input = "DI1"
        input_bit = 2
        broken = true
    )");
    sim().write_value(0, 0x7);
    // Waiting for the healthy line first shows that the command has gone through. Only then does
    // the pause below give the two faulty lines a fair chance to move wrongly.
    ASSERT_TRUE(eventually([&] { return (sim().value(1) & 0x1) != 0; }));
    std::this_thread::sleep_for(100ms);  // a hundred cycles
    // The command 0x7 without bit 1 is 0x5. Of that, the broken third wire holds back bit 2, so
    // the input shows 0x1.
    EXPECT_EQ(sim().readback(0), 0x5U) << "the stuck bit never reaches readback";
    EXPECT_EQ(sim().value(1), 0x1U) << "neither the stuck line nor the broken wire follows";

    sim().set_stuck_bits(0, 0);
    // Wires are numbered from 0 in the order of the model, so 2 is the broken one.
    sim().set_wire_broken(2, false);
    // No new write is made: the command 0x7 still stands and the repaired lines take it up.
    EXPECT_TRUE(eventually([&] { return sim().readback(0) == 0x7 && sim().value(1) == 0x7; }));
    // A stuck line holds the level it has and is not forced low. Bit 0 is high at this moment, so
    // writing 0 clears bits 1 and 2 and leaves 0x1.
    sim().set_stuck_bits(0, 0x1);
    sim().write_value(0, 0x0);
    EXPECT_TRUE(eventually([&] { return sim().readback(0) == 0x1; }));
}

// A fault's change that needs no delay is in effect when the call returns
// (zelkio-sim fault answers only then): a freed line has caught up with its
// command, a mended wire carries its output again.
TEST_F(SimulatorTest, RepairsAreInEffectWhenTheCallReturns) {
    start(R"(
        [[module]]
        name = "DO1"
        type = "output"
        stuck_bits = [1]
        [[module]]
        name = "DI1"
        type = "input"
        [[wire]]
        output = "DO1"
        output_bit = 2
        input = "DI1"
        input_bit = 2
        broken = true
    )");
    sim().write_value(0, 0x6);
    // The command must have been carried out before the repairs. Otherwise the immediate checks
    // below would also be measuring the normal output delay.
    ASSERT_TRUE(eventually([&] { return sim().readback(0) == 0x4; }));
    sim().set_stuck_bits(0, 0);
    // Checked once without polling, since the point is that the change is complete on return.
    EXPECT_EQ(sim().readback(0), 0x6U) << "the freed line has caught up";
    sim().set_wire_broken(0, false);
    EXPECT_EQ(sim().value(1), 0x4U) << "the mended wire carries its output";
}

TEST_F(SimulatorTest, StopAndStartCommandsHaltAndResumeTheCycle) {
    start(default_model());
    EXPECT_EQ(control_write("stop\n"), std::make_pair(ssize_t{5}, 0));
    // The write's return does not show that the cycle has halted, so the state is polled. The
    // count is sampled only afterwards, when it can no longer move.
    ASSERT_TRUE(eventually([&] { return !sim().statistics().running; }));
    const uint64_t cycles = sim().statistics().cycles;
    sim().write_value(0, 0x1);
    // With the 1000 us cycle this is time for about fifty cycles, had the cycle still been
    // running.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sim().statistics().cycles, cycles);
    EXPECT_EQ(sim().readback(0), 0U);
    EXPECT_EQ(control_write("start\n"), std::make_pair(ssize_t{6}, 0));
    // The value stored during the halt is picked up on resuming, without a second write.
    EXPECT_TRUE(eventually([&] { return sim().readback(0) == 0x1; }));
}

TEST_F(SimulatorTest, StatisticsLinesAreLive) {
    start(std::string("[stats]\nlines = [\"gpio: spare\"]\n"));
    const auto cycles = [] {
        const std::string text = control_text();
        // The 16 added below is the length of this search text, so atol starts at the first digit
        // and stops at the first character that is not one.
        const size_t at = text.find("stat_io: cycles=");
        return at == std::string::npos ? -1L : std::atol(text.c_str() + at + 16);
    };
    const std::string text = control_text();
    // The leading newline makes each text match only at the start of a line. The last one comes
    // from the model and must appear beside the live lines.
    for (const char *prefix : {"\ngpio: outputs=0", "\nstm32: state=running cycle_us=1000",
                               "\nstat_io: cycles=", "\nlegend: ", "\ngpio: spare\n"}) {
        EXPECT_NE(text.find(prefix), std::string::npos) << prefix << " in\n" << text;
    }
    const long first = cycles();
    // cycles() opens the file again each time, so a rising number shows that the text is not fixed
    // when the controller starts.
    EXPECT_TRUE(eventually([&] { return cycles() > first; }));
}

TEST_F(SimulatorTest, FixedStatisticsLinesAlone) {
    start("[stats]\nlive = false\nlines = [\"stat_io: frozen\"]\n");
    // The whole file is compared, so a live line that slipped in would fail the test. mod_count is
    // 0 because the model defines no module.
    EXPECT_EQ(control_text(),
              "base=0x10000\nsize=0x1000\nmod_size=64\nmod_count=0\nstat_io: frozen\n");
}

TEST_F(SimulatorTest, VariablesAndPadsAnswerQueries) {
    start(default_model());
    // Numbers come back in hexadecimal: 0x3e8 is 1000.
    EXPECT_EQ(query("cycle_time=?\n"), "cycle_time=0x3e8\n");
    // A pad is asked for without an equals sign, and its reply leaves out the "mux." prefix.
    EXPECT_EQ(query("mux.P9_14?\n"), "P9_14=pwm\n");
    EXPECT_EQ(control_write("watchdog=0x7\n").first, 13);
    EXPECT_EQ(query("watchdog=?\n"), "watchdog=0x7\n");
    const std::vector<std::string> record = sim().control().write_record();
    // Must hold before back() is called, which is undefined on an empty vector.
    ASSERT_FALSE(record.empty());
    // Queries are recorded like other writes, with their newline, so the newest entry is the
    // question and not the assignment before it.
    EXPECT_EQ(record.back(), "watchdog=?\n");
}

// A controller runs for as long as its user likes: its memory of the writes
// must not grow with them, while their count stays exact.
TEST_F(SimulatorTest, ControlFileKeepsTheLatestWritesAndCountsThemAll) {
    start(default_model());
    ControlServer &control = sim().control();
    control.clear_write_record();
    // 44 writes more than the history holds, so commands 0 to 43 must drop out and the oldest one
    // kept is "watchdog=44".
    const size_t total = kWriteHistory + 44;
    const auto command = [](size_t i) { return "watchdog=" + std::to_string(i) + "\n"; };
    for (size_t i = 0; i < total - 1; ++i) {
        ASSERT_EQ(control_write(command(i)).second, 0) << i;
    }
    // The last write is made to fail to show that a refused write is also logged, with its error,
    // and counted both as a write and as a failure.
    control.driver().set_write_error(EIO);
    EXPECT_EQ(control_write(command(total - 1)), std::make_pair(ssize_t{-1}, EIO));
    control.driver().set_write_error(0);

    const std::vector<WriteEntry> log = control.write_log();
    ASSERT_EQ(log.size(), kWriteHistory);
    for (size_t k = 0; k < log.size(); ++k) {
        EXPECT_EQ(log[k].bytes, command(total - kWriteHistory + k)) << "oldest first, in order";
    }
    EXPECT_EQ(log.back().error, EIO);
    // The count covers the dropped entries too, so it is larger than the log.
    EXPECT_EQ(control.write_counts().writes, total);
    EXPECT_EQ(control.write_counts().failed, 1U);
    control.clear_write_record();
    EXPECT_TRUE(control.write_log().empty());
    EXPECT_EQ(control.write_counts().writes, 0U);
}

// One row per fault. The check uses only the free helpers above and no controller object, so it
// sees what a program would see.
struct ControlFault {
    const char *name;
    const char *toml;
    std::function<void()> check;
};

class ControlFaults : public SimulatorTest, public ::testing::WithParamInterface<ControlFault> {};

TEST_P(ControlFaults, AreWhatProgramsSee) {
    // The row's text is appended after the [variables] table, so it has to open a table of its
    // own. The value 16 is what the replies show as 0x10.
    start(std::string("[variables]\nspeed = 16\n") + GetParam().toml);
    GetParam().check();
}

// Error numbers in the models are plain errno values, 5 being EIO. In the duplicate case rfind
// with position 0 tests only how the reply begins.
INSTANTIATE_TEST_SUITE_P(
    Model, ControlFaults,
    ::testing::Values(
        ControlFault{"Absent", "[control]\npresent = false\n",
                     [] {
                         EXPECT_EQ(open_error("/proc/zelk-io"), ENOENT);
                         // The queries' fopen "w+" cannot make the driver's file.
                         errno = 0;
                         // Mode "w+" implies O_CREAT, which on an ordinary path would make the
                         // missing file and hide the fault.
                         EXPECT_EQ(std::fopen("/proc/zelk-io", "w+"), nullptr);
                         EXPECT_EQ(errno, ENOENT);
                         EXPECT_EQ(open_error("/proc/zelk-io", O_RDWR | O_CREAT), ENOENT);
                         EXPECT_EQ(open_error("/proc/zelk-io"), ENOENT) << "nothing made";
                     }},
        ControlFault{"AppearingLater", "[control]\nappear_after_ms = 2000\n",
                     [] {
                         EXPECT_EQ(open_error("/proc/zelk-io"), ENOENT);
                         EXPECT_TRUE(eventually([] { return open_error("/proc/zelk-io") == 0; }));
                     }},
        ControlFault{"WriteRefused", "[control]\nwrite_error = 5\n",
                     [] { EXPECT_EQ(control_write("start\n"), std::make_pair(ssize_t{-1}, EIO)); }},
        ControlFault{"ShortWrite", "[control]\nshort_write = 2\n",
                     [] { EXPECT_EQ(control_write("start\n").first, 2); }},
        ControlFault{"NoReply", "[control]\nreplies = \"none\"\n",
                     [] { EXPECT_EQ(query("speed=?\n"), ""); }},
        ControlFault{"DuplicateReply", "[control]\nreplies = \"duplicate\"\n",
                     [] { EXPECT_EQ(query("speed=?\n").rfind("speed=0x10\nspeed=", 0), 0U); }},
        ControlFault{"ScriptedReply", "[control.reply]\nspeed = \"speed=12kB\\n\"\n",
                     [] { EXPECT_EQ(query("speed=?\n"), "speed=12kB\n"); }},
        ControlFault{"LineLater",
                     "[parameters]\nsize = false\n[[parameters.later]]\nline = \"size=0x40\"\n"
                     "after_ms = 2000\n",
                     [] {
                         // The newline in front matters: without it the search would also find the
                         // end of "mod_size=".
                         EXPECT_EQ(control_text().find("\nsize="), std::string::npos);
                         EXPECT_TRUE(eventually([] {
                             return control_text().find("\nsize=0x40\n") != std::string::npos;
                         }));
                     }}),
    zelkio::test::row_name);

TEST_F(SimulatorTest, ControlFileComesAndGoesAtRunTime) {
    start(default_model());
    sim().control().set_present(false);
    EXPECT_EQ(open_error("/proc/zelk-io"), ENOENT);
    sim().control().set_present(true);
    // The model's own line is withdrawn by its key before a whole new line is published, so that
    // mod_count is not given twice.
    sim().control().driver().withdraw_line("mod_count");
    sim().control().driver().publish_line("mod_count=2");
    EXPECT_NE(control_text().find("mod_size=64\nmod_count=2\n"), std::string::npos);
    sim().control().driver().set_write_error(EPERM);
    EXPECT_EQ(control_write("stop\n"), std::make_pair(ssize_t{-1}, EPERM));
    // The write error is lifted first so that the query's own write succeeds and the empty reply
    // comes from the reply mode alone.
    sim().control().driver().set_write_error(0);
    sim().control().driver().set_reply_mode(ReplyMode::kNone);
    EXPECT_EQ(query("cycle_time=?\n"), "");
}

// What the library's initialisation makes of each memory and parameter
// fault: a fresh library per case, loaded in a child.
struct InitCase {
    const char *name;
    const char *toml;
    int32_t first;  // zelkio_lib_init at once
    int32_t later;  // and once the controller has done what it was told
};

class LibraryInit : public SimulatorTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(LibraryInit, GetsTheModelledOutcome) {
    const InitCase &c = GetParam();
    const auto start_controller = [&] {
        // Every case has these two modules, which is why a working initialisation returns 2.
        start(std::string("[[module]]\ntype = \"output\"\n[[module]]\ntype = \"input\"\n") +
              c.toml);
    };
    test::run_in_child_after(start_controller, [&] {
        test::LoadedLibrary lib;
        auto init = ZELKIO_SYM(lib, zelkio_lib_init);
        EXPECT_EQ(init(), c.first);
        // Each init() maps the table afresh: every 10 ms is soon enough.
        EXPECT_TRUE(eventually([&] { return init() == c.later; }, kPatience, 10ms))
            << "last " << init();
    });
}

// Memory and parameter errors come back as negative errno values, while a missing control file or
// module count gives 0. 0x10010 is refused because it is not a multiple of the page size. The
// oversized table still maps because the memory file is large enough.
INSTANTIATE_TEST_SUITE_P(
    Faults, LibraryInit,
    ::testing::Values(InitCase{"Healthy", "", 2, 2},
                      InitCase{"MemoryAbsent", "[memory]\npresent = false\n", -ENOENT, -ENOENT},
                      InitCase{"MemoryRefused", "[memory]\ndeny = 13\n", -EACCES, -EACCES},
                      InitCase{"UnalignedBase", "[parameters]\nbase = 0x10010\n", -EINVAL, -EINVAL},
                      InitCase{"SizeZero", "[parameters]\nsize = 0\n", -EINVAL, -EINVAL},
                      InitCase{"SizeBeyondTheTable", "[parameters]\nsize = 0x1000000\n", 2, 2},
                      InitCase{"ControlAbsent", "[control]\npresent = false\n", 0, 0},
                      InitCase{"ControlLater", "[control]\nappear_after_ms = 2000\n", 0, 2},
                      InitCase{"ModCountLater",
                               "[parameters]\nmod_count = false\n[[parameters.later]]\n"
                               "line = \"mod_count=2\"\nafter_ms = 2000\n",
                               0, 2}),
    zelkio::test::row_name);

TEST_F(SimulatorTest, MemoryFaultsSwitchAtRunTime) {
    start(default_model());
    sim().set_memory_present(false);
    EXPECT_EQ(open_error("/dev/mem", O_RDWR | O_SYNC), ENOENT);
    sim().set_memory_present(true);
    sim().deny_memory(EPERM);
    EXPECT_EQ(open_error("/dev/mem", O_RDWR | O_SYNC), EPERM);
    // An error of 0 lifts the denial.
    sim().deny_memory(0);
    // Back, and still the driver's table: a store through a program's own
    // mapping reaches the driver.
    const int fd = ::open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    // The offset is the base address that the control file publishes. The mapping stays valid
    // after the descriptor is closed.
    void *map = ::mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x10000);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    // Byte 12 from the start of the table is the word the driver takes as module 0's output, as
    // the readback below shows.
    auto *value = reinterpret_cast<uint32_t *>(static_cast<char *>(map) + 12);
    // An atomic store, because the driver reads this word concurrently and must see it whole.
    __atomic_store_n(value, 0x2U, __ATOMIC_RELEASE);
    EXPECT_TRUE(eventually([&] { return sim().readback(0) == 0x2; }));
    ::munmap(map, 0x1000);
}

// errno of the first read of a device, or 0 when it read.
int read_error(const char *path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        // Negative when the open failed and positive when the read failed, so tests can tell at
        // which step a fault struck.
        return -errno;
    }
    char byte = 0;
    // Only a negative result is an error, so reaching the end of an empty device counts as read.
    // errno is taken before close can change it.
    const int error = ::read(fd, &byte, 1) < 0 ? errno : 0;
    ::close(fd);
    return error;
}

TEST_F(SimulatorTest, FlashFaultsFromTheModel) {
    // Partitions are numbered in model order: "closed" is mtd0 and "factory" is mtd1. The denied
    // table does not affect the devices, which fail with their own errors.
    start(R"(
        [mtd]
        deny = 5
        [[partition]]
        name = "closed"
        deny = 13
        [[partition]]
        name = "factory"
        unreadable = true
    )");
    EXPECT_EQ(open_error("/proc/mtd"), EIO);
    EXPECT_EQ(read_error("/dev/mtd0"), -EACCES);
    EXPECT_EQ(read_error("/dev/mtd1"), EISDIR) << "opens, but its read fails";
}

TEST_F(SimulatorTest, FlashFaultsSwitchAtRunTime) {
    start(default_model());
    EXPECT_EQ(read_error("/dev/mtd1"), 0);
    sim().set_mtd_present(false);
    EXPECT_EQ(open_error("/proc/mtd"), ENOENT);
    sim().set_mtd_present(true);
    sim().set_partition_unreadable(1, true);
    EXPECT_EQ(read_error("/dev/mtd1"), EISDIR);
    // Each fault is lifted before the next is set, so every expected error has a single cause.
    sim().set_partition_unreadable(1, false);
    sim().deny_partition(1, ENXIO);
    EXPECT_EQ(read_error("/dev/mtd1"), -ENXIO);
    sim().deny_partition(1, 0);
    sim().write_partition(1, "raw");
    // The new content replaces the old entirely, with no padding to the partition's size.
    EXPECT_EQ(read_file(sim().root() / "dev/mtd1"), "raw");
    // The table is served exactly as given, here with no entries, although the partitions still
    // exist.
    sim().set_mtd_table("dev:    size   erasesize  name\n");
    EXPECT_EQ(read_file(sim().root() / "proc/mtd"), "dev:    size   erasesize  name\n");
}

TEST_F(SimulatorTest, EnvironmentKeepsInheritedPreloadsFirst) {
    start(default_model());
    const std::vector<std::string> env = sim().environment("/lib/first.so:/lib/second.so");
    ASSERT_EQ(env.size(), 2U);
    // (A sanitized build may put its runtime in front of them.)
    const size_t first = env[0].find(":/lib/first.so:/lib/second.so:");
    const size_t preload = env[0].find("libzelkio-sim-preload.so");
    EXPECT_TRUE(env[0].rfind("LD_PRELOAD=/lib/first.so:", 0) == 0 || first != std::string::npos)
        << env[0];
    EXPECT_GT(preload, env[0].find("/lib/second.so")) << env[0];
    // Needed beside the comparison above: npos is the largest size_t, so a missing preload would
    // pass as coming later.
    EXPECT_NE(preload, std::string::npos);
    EXPECT_EQ(env[1], "ZELKIO_SIM_ROOT=" + sim().root().string());
    // 11 is the length of "LD_PRELOAD=". The remaining value is fed back as the inherited list and
    // must come out unchanged.
    const std::string once = sim().environment("")[0].substr(11);
    EXPECT_EQ(sim().environment(once)[0].substr(11), once) << "the preload is not added twice";
}

}  // namespace
}  // namespace zelkio::sim
