// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The zelkio-sim command line: help and version, exit statuses, model
// errors, the environment and signals of `run`, `serve`, `factory-image`.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/descriptor.h"
#include "launch.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelkio::test::Finished;
using zelkio::test::Process;
using zelkio::test::run_process;
using zelkio::test::sim_command;

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string rather than an error, so a caller notices it through the comparison that follows.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch directory per test.
class Scratch {
  public:
    Scratch() {
        // mkdtemp() writes the chosen name over the six X's in place, so it needs a writable
        // string. The pointer it returns leads into `pattern`, and path_ keeps its own copy.
        std::string pattern = (fs::temp_directory_path() / "zelkio-cli-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // Removes the whole tree, so tests may leave images, FIFOs and links behind. A symbolic link
    // is removed itself, not what it points to.
    ~Scratch() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }
    fs::path write(const std::string &name, const std::string &text) const {
        // The stream is a temporary, closed at the end of this statement: the text is on file
        // before the path is returned, and a child started next reads all of it. An existing file
        // of that name is replaced.
        std::ofstream(path_ / name, std::ios::binary) << text;
        return path_ / name;
    }

  private:
    fs::path path_;
};

// Generous: each run takes well under a second; under emulation, seconds.
constexpr auto kBound = 60s;

// Waits (generously) until standard output holds `text`.
bool wait_for_output(Process &p, const std::string &text) {
    // False when the text has not come in time. Tests assert on the result before they send a
    // signal or look at the root, as doing either earlier would race with the child's start.
    return p.collect_until(
        [&](const std::string &out) { return out.find(text) != std::string::npos; }, 10s);
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty scratch
// directory and shares no output with another.
class CliTest : public ::testing::Test {
  protected:
    // Runs zelkio-sim to its end.
    int run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        const Finished f = run_process(sim_command(args), env, kBound);
        // Overwritten by the next run: out_ and err_ describe the latest one, so they have to be
        // checked before run() is called again.
        out_ = f.out;
        err_ = f.err;
        // One number for both ways to end, as in a shell: the tests compare it with plain exit
        // statuses and with 128 plus a signal number.
        return f.shell_status();
    }

    Scratch scratch_;
    std::string out_;
    std::string err_;
};

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    for (const char *flag : {"--version", "-V"}) {
        EXPECT_EQ(run({flag}), 0);
        EXPECT_EQ(out_, "zelkio-sim 2.0.9\n") << flag;
    }
    EXPECT_EQ(run({"--help"}), 0);
    for (const char *word : {"run", "serve", "factory-image"}) {
        EXPECT_NE(out_.find(word), std::string::npos) << out_;
    }
    EXPECT_EQ(err_, "");
    EXPECT_EQ(run({"run", "--help"}), 0);
    EXPECT_NE(out_.find("--model"), std::string::npos);
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
    constexpr char kFull[] = "/dev/full";  // every write fails with ENOSPC
    // /dev/full is not there on every system; without it the failure cannot be provoked, so the
    // test is skipped rather than failed.
    if (access(kFull, W_OK) != 0) {
        GTEST_SKIP() << "no " << kFull;
    }
    for (const char *flag : {"--help", "--version"}) {
        // Built directly rather than through run(), which captures standard output: here the
        // child's output goes to the full device, and standard error stays captured for the
        // message.
        Process sim(sim_command({flag}), {}, {}, kFull);
        const Finished f = sim.wait(kBound);
        // Buffered text may reach the device only at the last flush, so a program that ignores the
        // result of that flush would exit 0 here.
        EXPECT_EQ(f.shell_status(), 1) << flag;
        EXPECT_EQ(f.err, "zelkio-sim: write error: No space left on device\n") << flag;
    }
}

TEST_F(CliTest, UsageErrorsExitTwoWithOneMessage) {
    // In turn: no arguments at all, run without a program, an unknown subcommand, factory-image
    // without --size, serve without a root, and a model file that does not exist.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {},
             {"run"},
             {"frobnicate"},
             {"factory-image", "x.xml", "-o", "img"},
             {"serve"},
             {"run", "--model", "/nonexistent.toml", "--", "true"}}) {
        EXPECT_EQ(run(args), 2) << args.size();
        // rfind() with position 0 can match at the very start only, so 0 means "begins with" and
        // anything else fails. The other prefix checks below work the same way.
        EXPECT_EQ(err_.rfind("zelkio-sim: ", 0), 0U) << err_;
        EXPECT_EQ(out_, "");
    }
}

TEST_F(CliTest, UnknownSubcommandIsNamed) {
    EXPECT_EQ(run({"bogus"}), 2);
    EXPECT_EQ(err_,
              "zelkio-sim: bogus is not a subcommand (run, serve, input, fault, factory-image)\n"
              "Try 'zelkio-sim --help' for more information.\n");
}

// What is no plain file is refused at once, with its reason: a FIFO or a
// device is never waited on nor read without end. And an image never
// overwrites its own document, however the two are named.
TEST_F(CliTest, FilesThatCannotBeReadSayWhy) {
    const std::string image = (scratch_.path() / "image.bin").string();
    const std::string xml = scratch_.write("info.xml", "<info/>\n").string();
    const std::string fifo = (scratch_.path() / "fifo").string();
    // Nothing ever writes to this FIFO, so a plain open for reading would block; a simulator that
    // tried it would hang until kBound instead of giving its message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string symlink = (scratch_.path() / "symlink.xml").string();
    fs::create_symlink(xml, symlink);
    const std::string hard_link = (scratch_.path() / "hard-link.xml").string();
    // A hard link is a second name for the same inode with no path to resolve, so comparing even
    // resolved names would miss it; the files' identity has to be compared.
    fs::create_hard_link(xml, hard_link);
    // 64 bytes hold the 8-byte document and a 4-byte checksum, so the size is never the reason for
    // a refusal in these cases.
    const auto factory_image = [](const std::string &info, const std::string &output) {
        return std::vector<std::string>{"factory-image", info, "--size", "64", "-o", output};
    };
    // The message names the output first and the document second, each as it was given on the
    // command line and not as resolved; hence the swapped order against factory_image.
    const auto overwrite = [](const std::string &output, const std::string &info) {
        return "zelkio-sim: -o " + output + " is the document " + info +
               " itself; write the image elsewhere\n";
    };
    // A document that cannot be read exits 1, while an unusable model file or an output that is
    // the document itself counts as a usage error and exits 2.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"Missing", factory_image("/nonexistent.xml", image), 1,
         "zelkio-sim: cannot read /nonexistent.xml: No such file or directory\n"},
        {"Device", factory_image("/dev/zero", image), 1,
         "zelkio-sim: cannot read /dev/zero: not a regular file\n"},
        {"Fifo", factory_image(fifo, image), 1,
         "zelkio-sim: cannot read " + fifo + ": not a regular file\n"},
        {"Directory", factory_image(scratch_.path().string(), image), 1,
         "zelkio-sim: cannot read " + scratch_.path().string() + ": not a regular file\n"},
        {"ModelDevice",
         {"run", "--model", "/dev/zero", "--", "true"},
         2,
         "zelkio-sim: /dev/zero: cannot read the model file: not a regular file\n"},
        {"ModelFifo",
         {"run", "--model", fifo, "--", "true"},
         2,
         "zelkio-sim: " + fifo + ": cannot read the model file: not a regular file\n"},
        {"OutputIsTheDocument", factory_image(xml, xml), 2, overwrite(xml, xml)},
        {"OutputIsASymlinkToIt", factory_image(xml, symlink), 2, overwrite(symlink, xml)},
        {"DocumentIsASymlinkToTheOutput", factory_image(symlink, xml), 2, overwrite(xml, symlink)},
        {"OutputIsAHardLinkToIt", factory_image(xml, hard_link), 2, overwrite(hard_link, xml)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.name;
        EXPECT_EQ(err_, c.err) << c.name;
    }
    // Checked once after the loop: had one of the four overwrite cases truncated the document
    // through any of its names, the text would differ here.
    EXPECT_EQ(read_file(xml), "<info/>\n") << "the document is kept";
    EXPECT_FALSE(fs::exists(image));
}

TEST_F(CliTest, FactoryImageSizesTakeSuffixesAndHex) {
    const fs::path xml = scratch_.write("info.xml", "<info/>\n");
    const fs::path image = scratch_.path() / "image.bin";
    // The suffixes count in 1024s: 64k is 64 * 1024 = 65536 and 1M is 1048576. The sizes also
    // shrink, from 1M to 0x100, so an image that kept the tail of the one before would show a
    // wrong size.
    for (const auto &[text, bytes] : std::vector<std::pair<std::string, size_t>>{
             {"64k", 65536}, {"64K", 65536}, {"1M", 1 << 20}, {"0x100", 256}, {"4096", 4096}}) {
        ASSERT_EQ(run({"factory-image", xml.string(), "--size", text, "-o", image.string()}), 0)
            << text << err_;
        EXPECT_EQ(fs::file_size(image), bytes) << text;
    }
}

TEST_F(CliTest, FactoryImageRefusesBrokenXmlUnlessRaw) {
    const fs::path xml = scratch_.write("broken.xml", "<info><unclosed></info>");
    const fs::path image = scratch_.path() / "image.bin";
    EXPECT_EQ(run({"factory-image", xml.string(), "--size", "1k", "-o", image.string()}), 2);
    // The prefix stops after the line number, which leaves the wording of the parser's own reason
    // free.
    EXPECT_EQ(err_.rfind("zelkio-sim: " + xml.string() + ": not well-formed XML (line 1: ", 0), 0U)
        << err_;
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(run({"factory-image", xml.string(), "--size", "1k", "--raw", "-o", image.string()}),
              0)
        << err_;
    // 23 is the length of the broken text (6 + 10 + 7): with --raw it goes into the image
    // unchanged, at its start.
    EXPECT_EQ(read_file(image).substr(0, 23), "<info><unclosed></info>");
}

TEST_F(CliTest, BadModelsNameFileAndLine) {
    const struct {
        const char *toml;
        const char *message;
    } cases[] = {
        {"[driver]\ncycle_us = 1000\nperiod = 3\n", ":3: [driver]: unknown key period\n"},
        {"[[module]]\ntype = \"output\"\n[[wire]]\noutput = 0\noutput_bit = 0\ninput = \"DI1\"\n"
         "input_bit = 0\n",
         ":6: wire 0: input module \"DI1\" does not exist\n"},
        {"[[module]]\ntype = \"output\"\nstuck_bits = [32]\n",
         ":3: module 0: stuck_bits item = 32"},
        {"[table\n", ":1: "},
    };
    for (const auto &c : cases) {
        const fs::path model = scratch_.write("bad.toml", c.toml);
        EXPECT_EQ(run({"run", "--model", model.string(), "--", "true"}), 2);
        EXPECT_EQ(err_.rfind("zelkio-sim: " + model.string() + c.message, 0), 0U) << err_;
        // One newline means one message: the simulator stops at the first error and prints no
        // usage text after it.
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    }
}

// The program these tests run: built for the simulator's machine, so that
// it takes the preload however the tests run (see probe.cpp).
std::string probe() {
    // getenv() gives null for an unset variable, from which no std::string may be made, so that
    // case falls back to a bare name.
    const char *path = std::getenv("ZELKIO_TEST_PROBE");
    return path != nullptr ? path : "probe";
}

TEST_F(CliTest, RunExitsWithTheProgramsStatus) {
    EXPECT_EQ(run({"run", "--", probe(), "exit", "3"}), 3);
    // The program dies of SIGTERM, and run reports it the way a shell does: 128 + 15 = 143.
    EXPECT_EQ(run({"run", "--", probe(), "kill"}), 128 + SIGTERM);
}

// As env, timeout and nohup exit: 127 for a program that is not found, 126
// for one that cannot be executed; with the reason.
TEST_F(CliTest, RunSaysWhyAProgramCannotStart) {
    // A file made through a stream gets no execute permission, so executing it fails with EACCES
    // even though it has a valid first line.
    const std::string not_executable = scratch_.write("not-executable", "#!/bin/sh\n").string();
    // The status follows the error: "No such file or directory" gives 127, "Permission denied"
    // gives 126. A directory exists but cannot be executed, so it belongs to the second group.
    const struct {
        const char *name;
        std::string program;
        int status;
        const char *reason;
    } cases[] = {
        {"Missing", "/nonexistent/program", 127, "No such file or directory"},
        {"NotOnPath", "zelkio-sim-no-such-program", 127, "No such file or directory"},
        {"NotExecutable", not_executable, 126, "Permission denied"},
        {"Directory", scratch_.path().string(), 126, "Permission denied"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run({"run", "--", c.program}), c.status) << c.name;
        EXPECT_EQ(err_, "zelkio-sim: cannot run " + c.program + ": " + c.reason + "\n") << c.name;
    }
}

TEST_F(CliTest, RunPassesTheProgramsArgumentsWordForWord) {
    // Each word is a trap for an option parser: "[1, 2]" and "a,b" could be split as lists, and
    // the second "--" and "--model" could be taken for the simulator's own. After the first "--"
    // all of them must reach the program untouched.
    ASSERT_EQ(run({"run", "--", probe(), "echo", "[1, 2]", "echo", "a,b", "echo", "--", "echo",
                   "--model"}),
              0)
        << err_;
    EXPECT_EQ(out_, "[1, 2]\na,b\n--\n--model\n");
    EXPECT_EQ(run({"run", "--"}), 2);
    EXPECT_EQ(err_, "zelkio-sim: run: PROGRAM is required (see --help)\n");
}

TEST_F(CliTest, RunGivesTheProgramTheControllerAndCleansUp) {
    const char *given = std::getenv("ZELKIO_TEST_INHERITED_PRELOAD");
    // Fails rather than skips when the variable is missing: whoever runs the tests has to set it,
    // and the next line may not be given null.
    ASSERT_NE(given, nullptr);
    const std::string inherited = given;
    // One probe run does three things in order, and the parsing below relies on it: the first line
    // of output is LD_PRELOAD, the second is the root, and the text of /proc/zelk-io follows.
    ASSERT_EQ(run({"run", "--", probe(), "env", "LD_PRELOAD", "env", "ZELKIO_SIM_ROOT", "cat",
                   "/proc/zelk-io"},
                  {"LD_PRELOAD=" + inherited}),
              0)
        << err_;
    const size_t eol = out_.find('\n');
    const std::string preload = out_.substr(0, eol);
    const size_t own = preload.find("libzelkio-sim-preload.so");
    EXPECT_LT(preload.find(inherited), own) << "inherited entries stay in front: " << preload;
    // The simulator's library ends exactly where the value ends, so it is the last entry.
    EXPECT_EQ(own + std::string("libzelkio-sim-preload.so").size(), preload.size());
    // The search starts one past the first occurrence, where a repeated entry would follow a
    // colon: finding none shows that the inherited library was not added twice.
    EXPECT_EQ(preload.find(':' + inherited, preload.find(inherited) + 1), std::string::npos);
    // The second line, without its newline: with line ends at 10 and 30, this takes 19 characters
    // from position 11.
    const fs::path root = out_.substr(eol + 1, out_.find('\n', eol + 1) - eol - 1);
    EXPECT_EQ(root.string().rfind(fs::temp_directory_path().string(), 0), 0U) << root;
    EXPECT_FALSE(fs::exists(root)) << "the root goes with the controller";
    EXPECT_NE(out_.find("\nmod_count=5\n"), std::string::npos) << "the default model: " << out_;
}

TEST_F(CliTest, RunPassesInterruptAndTerminateOn) {
    {
        // The probe carries out its words in order, so the handler must come before "ready": once
        // that text is seen, SIGINT can no longer arrive ahead of the handler.
        Process p(sim_command({"run", "--", probe(), "int-exits", "42", "ready", "sleep", "30"}),
                  {});
        ASSERT_TRUE(wait_for_output(p, "ready"));
        p.send(SIGINT);
        // Without the handler, the program would die of the signal and the status would be 128 + 2
        // = 130.
        EXPECT_EQ(p.wait(kBound).shell_status(), 42) << "the program's own handler ran";
    }
    {
        Process p(sim_command({"run", "--", probe(), "ready", "sleep", "30"}), {});
        ASSERT_TRUE(wait_for_output(p, "ready"));
        const auto sent = std::chrono::steady_clock::now();
        p.send(SIGTERM);
        EXPECT_EQ(p.wait(kBound).shell_status(), 128 + SIGTERM);
        // The program would sleep for 30 s, so an end within 10 s shows that the signal stopped it
        // and that run did not sit out the sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    }
}

// The first bytes of a 32-bit little-endian ARM executable: all that `run`
// reads to choose the emulator.
std::string arm_elf_header() {
    // 52 bytes is the size of a 32-bit ELF header; the fields not set below stay zero.
    std::string header(52, '\0');
    // The literal is in two pieces because E is a hex digit: written as one, the escape would
    // swallow it and read \x7fE.
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    header[4] = 1;    // ELFCLASS32
    header[5] = 1;    // ELFDATA2LSB
    header[6] = 1;    // EV_CURRENT
    // The type at 16 and the machine at 18 are two-byte fields; in little-endian order the low
    // byte comes first, and the high byte stays zero.
    header[16] = 2;   // ET_EXEC
    header[18] = 40;  // EM_ARM
    return header;
}

fs::path executable(const Scratch &scratch, const std::string &name, const std::string &text) {
    fs::path path = scratch.write(name, text);
    // Replaces the mode with 0700, as a file written through a stream has no execute permission
    // and could not be started.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST_F(CliTest, ArmProgramsRunInTheEmulatorWithTheArmPreloadInsideOnly) {
    // Just a header with no code behind it: enough to be recognised as an ARM program, and never
    // executed, since the script below takes the emulator's place.
    const fs::path program = executable(scratch_, "controller-program", arm_elf_header());
    // Stands in for qemu-arm: shows its own LD_PRELOAD, then its arguments.
    const fs::path emulator = executable(
        scratch_, "emulator", "#!/bin/sh\nprintf '%s\\n' \"LD_PRELOAD=$LD_PRELOAD\" \"$@\"\n");
    // The emulator option carries arguments of its own, separated by spaces: "-L /" has to arrive
    // as two words, ahead of those the simulator adds.
    const int status = run(
        {"run", "--emulator", emulator.string() + " -L /", "--", program.string(), "DO1:0=DI1:0"});
    // Only this one reason skips the test; another failure with status 1 goes on to the assertion
    // and is reported.
    if (status == 1 && err_.find("no armhf preload") != std::string::npos) {
        GTEST_SKIP() << err_;
    }
    ASSERT_EQ(status, 0) << err_;
    std::vector<std::string> args;
    std::istringstream lines(out_);
    for (std::string line; std::getline(lines, line);) {
        args.push_back(line);
    }
    // One line for LD_PRELOAD, two for "-L /", two for each of the two -E variables, then the
    // program and its argument: 1 + 2 + 4 + 2 = 9. It is an assertion because the checks below
    // index up to 8.
    ASSERT_EQ(args.size(), 9U) << out_;
    EXPECT_EQ(args[0], "LD_PRELOAD=") << "the emulator, a host program, loads no preload";
    EXPECT_EQ(args[1], "-L");
    EXPECT_EQ(args[2], "/");
    EXPECT_EQ(args[3], "-E");
    EXPECT_EQ(args[4].rfind("LD_PRELOAD=", 0), 0U);
    // filename() takes what follows the last slash, so the "LD_PRELOAD=" in front does not matter
    // here; the next check needs the real path and cuts it off.
    EXPECT_EQ(fs::path(args[4]).filename(), "libzelkio-sim-preload.so") << args[4];
    EXPECT_TRUE(fs::exists(args[4].substr(args[4].find('=') + 1))) << args[4];
    EXPECT_EQ(args[5], "-E");
    EXPECT_EQ(args[6].rfind("ZELKIO_SIM_ROOT=/", 0), 0U) << args[6];
    EXPECT_EQ(args[7], program.string());
    EXPECT_EQ(args[8], "DO1:0=DI1:0");
}

TEST_F(CliTest, ArmProgramWithoutAnEmulatorSaysWhatToInstall) {
    if (zelkio::test::emulated()) {
        GTEST_SKIP() << "an ARM simulator runs ARM programs itself";
    }
    const fs::path program = executable(scratch_, "controller-program", arm_elf_header());
    // The PATH leads nowhere, so a qemu-arm installed on the machine running the test cannot be
    // found.
    EXPECT_EQ(run({"run", "--", program.string()}, {"PATH=/nonexistent", "ZELKIO_SIM_EMULATOR="}),
              1);
    EXPECT_EQ(err_, "zelkio-sim: " + program.string() +
                        " is a 32-bit ARM program and qemu-arm is not on PATH (install qemu-user, "
                        "or name an emulator with --emulator)\n");
}

TEST_F(CliTest, ServeKeepsTheControllerUpAndPrintsHowToJoin) {
    const fs::path root = scratch_.path() / "root";
    Process p(sim_command({"serve", "--root", root.string()}), {});
    ASSERT_TRUE(wait_for_output(p, "export ZELKIO_SIM_ROOT="));
    const std::string out = p.output_so_far();
    EXPECT_NE(out.find("export ZELKIO_SIM_ROOT='" + root.string() + "'\n"), std::string::npos)
        << out;
    // The LD_PRELOAD line comes first in the output, so waiting for the ZELKIO_SIM_ROOT line above
    // covers both.
    EXPECT_EQ(out.rfind("export LD_PRELOAD='", 0), 0U) << out;
    EXPECT_TRUE(fs::is_socket(root / "proc/zelk-io"));
    EXPECT_TRUE(fs::exists(root / "dev/mem"));
    p.send(SIGTERM);
    // SIGTERM is the normal way to end serve, so it cleans up and exits 0, where run reports 128 +
    // SIGTERM for a program that died of it.
    EXPECT_EQ(p.wait(kBound).shell_status(), 0);
    EXPECT_FALSE(fs::exists(root)) << "made by serve, so removed by it";

    // The root is gone by now, so it is made again, this time by the test and with something in
    // it: serve must not take over a directory that holds files of others.
    fs::create_directory(root);
    fs::create_directory(root / "stray");
    const Finished refused =
        run_process(sim_command({"serve", "--root", root.string()}), {}, kBound);
    EXPECT_EQ(refused.shell_status(), 1);
    EXPECT_NE(refused.err.find("is not empty"), std::string::npos) << refused.err;
}

// The simulator writes the driver's files into its root, perhaps as root:
// one that others could change, sticky or not, is refused before anything
// is written, and a root it made for the purpose goes again.
TEST_F(CliTest, ServeRefusesARootOthersCanWrite) {
    struct Case {
        std::string root;  // in the scratch directory
        std::string made;  // made beforehand, with `mode`
        mode_t mode;
        std::string faulty;  // the directory named
        std::string why;
    };
    // In the first three cases the root itself is at fault, and the sticky bit does not help it.
    // In the last the root does not exist yet and its parent is named, with a message that also
    // speaks of the missing sticky bit.
    const Case cases[] = {
        {"open", "open", 0777, "open", " is writable by others (mode 0777): only its owner"},
        {"sticky", "sticky", 01777, "sticky", " is writable by others (mode 1777): only its owner"},
        {"group", "group", 0770, "group", " is writable by others (mode 0770): only its owner"},
        {"open/root", "open", 0777, "open", " is writable by others (mode 0777) and not sticky"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        const fs::path made = scratch_.path() / c.made;
        // The last case uses "open" again; create_directory() on an existing directory is no
        // error, so the one left by the first case serves.
        fs::create_directory(made);
        // Set with chmod() because the umask would take write permissions away from a mode given
        // at creation.
        ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
        const fs::path root = scratch_.path() / c.root;
        const Finished refused =
            run_process(sim_command({"serve", "--root", root.string()}), {}, kBound);
        EXPECT_EQ(refused.shell_status(), 2);
        EXPECT_EQ(
            refused.err.rfind("zelkio-sim: " + (scratch_.path() / c.faulty).string() + c.why, 0),
            0U)
            << refused.err;
        // No export lines may appear, as they invite programs to join.
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        // A root that was there before must remain, and below it must also be empty; in the last
        // case root and made differ, so the root must not exist.
        EXPECT_EQ(fs::exists(root), root == made) << "a root it made goes again";
        if (root == made) {
            EXPECT_TRUE(fs::is_empty(root));
        }
    }
}

// Its export lines are serve's readiness: a program that joins on them
// finds the plant settled. Here the first cycle makes DO1:0's readback
// follow its value and the wire carries it on, each a while later.
TEST_F(CliTest, ServeInvitesProgramsOnlyOnceThePlantHasSettled) {
    // These two repeat `base` and `mod_size` of the model text below and must change with it, or
    // the words are read from the wrong place.
    constexpr size_t kBase = 0x10000;
    constexpr size_t kModSize = 64;
    // The bit needs 300 ms to reach DO1's readback and another 300 ms along the wire, so DI1 shows
    // it no sooner than about 600 ms after the start. Export lines printed at once would come well
    // before that.
    const fs::path model = scratch_.write("model.toml", R"([table]
base = 0x10000
mod_size = 64
[driver]
output_delay_us = 300000
[[module]]
name = "DO1"
type = "output"
value = 1
readback = 0
[[module]]
name = "DI1"
type = "input"
[[wire]]
output = "DO1"
output_bit = 0
input = "DI1"
input_bit = 0
delay_us = 300000
)");
    const fs::path root = scratch_.path() / "root";
    Process p(sim_command({"serve", "--model", model.string(), "--root", root.string()}), {});
    ASSERT_TRUE(wait_for_output(p, "export ZELKIO_SIM_ROOT="));
    // The words as any program maps them.
    std::ifstream mem(root / "dev/mem", std::ios::binary);
    // Offsets in dev/mem are the table's addresses, so the file is read from the base itself.
    mem.seekg(kBase);
    // Two module blocks in model order: DO1 at 0 and DI1 at 64. They are read once, with no retry,
    // since a later second look could hide a plant that had not settled.
    std::string table(2 * kModSize, '\0');
    ASSERT_TRUE(mem.read(table.data(), static_cast<std::streamsize>(table.size())));
    const auto word = [&](size_t module, size_t offset) {
        uint32_t value = 0;
        // Copied rather than cast, as the bytes of a string need not be aligned for a 32-bit word.
        std::memcpy(&value, table.data() + module * kModSize + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(word(0, zelkio::kReadbackOffset), 1U) << "DO1's readback follows its value";
    EXPECT_EQ(word(1, zelkio::kValueOffset), 1U) << "the wire has carried it to DI1";
    p.send(SIGTERM);
    EXPECT_EQ(p.wait(kBound).shell_status(), 0);
}

TEST_F(CliTest, FactoryImageHoldsDocumentCrcAndErasedTail) {
    const std::string doc = "<info><product><name>IO PCB</name></product></info>\n";
    const fs::path xml = scratch_.write("info.xml", doc);
    const fs::path image = scratch_.path() / "image.bin";
    ASSERT_EQ(run({"factory-image", xml.string(), "--size", "0x100", "-o", image.string()}), 0)
        << err_;
    const std::string bytes = read_file(image);
    ASSERT_EQ(bytes.size(), 0x100U);
    EXPECT_EQ(bytes.substr(0, doc.size()), doc);
    // The same CRC-32 as zlib's, over the document's bytes alone, without the tail.
    const auto crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef *>(doc.data()), static_cast<uInt>(doc.size())));
    for (size_t i = 0; i < 4; ++i) {
        // The checksum is stored low byte first: byte i is the value shifted right by 8 * i. The
        // cast matters where char is signed, as 0xF0 would otherwise compare as -16.
        EXPECT_EQ(static_cast<unsigned char>(bytes[doc.size() + i]), (crc >> (8 * i)) & 0xFFU);
    }
    // The document takes bytes 0 to 51 and the checksum 52 to 55; from 56 to 255 each byte must be
    // 0xFF, as in erased flash.
    EXPECT_EQ(bytes.find_first_not_of('\xff', doc.size() + 4), std::string::npos);

    // One byte too few: the document fits, but not with its 4-byte checksum.
    EXPECT_EQ(run({"factory-image", xml.string(), "--size", std::to_string(doc.size() + 3), "-o",
                   image.string()}),
              2);
    EXPECT_EQ(err_.rfind("zelkio-sim: " + xml.string() + ": the document", 0), 0U) << err_;

    // A size no partition can have is the caller's mistake, refused before
    // anything is made of it.
    fs::remove(image);
    // 0x100000000 would wrap to 0 in 32 bits, 0x4000001 is one byte more than 64 MiB, 65M is over
    // it by way of a suffix, 12q has an unknown suffix and k has no number.
    for (const char *size : {"-1", "0x100000000", "0x4000001", "65M", "12q", "k"}) {
        EXPECT_EQ(run({"factory-image", xml.string(), "--size", size, "-o", image.string()}), 2)
            << size;
        EXPECT_EQ(err_.rfind("zelkio-sim: --size: ", 0), 0U) << err_;
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
        EXPECT_FALSE(fs::exists(image)) << size;
    }
}

// The ARM preload named on the command line or in the environment is the
// one the emulated process gets, whatever this build would find itself.
TEST_F(CliTest, ArmPreloadNamedAtRunTimeGoesToTheEmulatedProcess) {
    const fs::path program = executable(scratch_, "controller-program", arm_elf_header());
    // Stands in for qemu-arm: shows its arguments, the -E variables among them.
    const fs::path emulator =
        executable(scratch_, "emulator", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    // Empty files will do: the script only prints the names, so nothing tries to load them.
    const std::string named = scratch_.write("libarm-preload.so", "").string();
    const std::string other = scratch_.write("libother-preload.so", "").string();
    const struct {
        const char *label;
        std::vector<std::string> options;
        std::vector<std::string> env;
    } cases[] = {
        {"option", {"--arm-preload", named}, {}},
        {"environment", {}, {"ZELKIO_SIM_ARM_PRELOAD=" + named}},
        {"option before environment",
         {"--arm-preload", named},
         {"ZELKIO_SIM_ARM_PRELOAD=" + other}},
    };
    for (const auto &c : cases) {
        // The options have to stand before "--", as what follows it belongs to the program.
        std::vector<std::string> args = {"run", "--emulator", emulator.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--", program.string()});
        ASSERT_EQ(run(args, c.env), 0) << c.label << ": " << err_;
        // The line break after -E ties the variable to that option, and the one after the path
        // rules out a longer value, such as a second library appended to it.
        EXPECT_NE(out_.find("-E\nLD_PRELOAD=" + named + "\n"), std::string::npos)
            << c.label << ": " << out_;
    }
    EXPECT_EQ(run({"run", "--arm-preload", "/nonexistent.so", "--", program.string()}), 2);
    EXPECT_EQ(err_, "zelkio-sim: --arm-preload: File does not exist: /nonexistent.so\n");
}

// A controller program of the armhf tree, run under qemu-arm with a copy of
// that tree's preload named: it sees the controller only through the copy.
TEST_F(CliTest, ArmProgramRunsWithTheArmPreloadNamed) {
    if (zelkio::test::emulated()) {
        GTEST_SKIP() << "an ARM simulator runs ARM programs itself";
    }
    const char *tree = std::getenv("ZELKIO_TEST_ARMHF_BUILD_DIR");
    const fs::path armhf = tree != nullptr ? tree : "";
    const fs::path arm_probe = armhf / "tests/sim/sim_probe";
    const fs::path arm_preload = armhf / "sim/preload/libzelkio-sim-preload.so";
    if (!fs::exists(arm_probe) || !fs::exists(arm_preload)) {
        GTEST_SKIP() << "no armhf build in " << armhf << " (cmake --preset armhf)";
    }
    const fs::path copy = scratch_.path() / "libzelkio-sim-preload.so";
    // The copy lies outside the build tree, so its path differs from any the simulator could find
    // there by itself.
    fs::copy_file(arm_preload, copy);
    const fs::path empty = scratch_.write("empty.so", "");
    const std::vector<std::string> probe_reads = {"--", arm_probe.string(), "cat", "/proc/zelk-io"};

    std::vector<std::string> args = {"run", "--arm-preload", copy.string()};
    args.insert(args.end(), probe_reads.begin(), probe_reads.end());
    ASSERT_EQ(run(args), 0) << err_;
    EXPECT_NE(out_.find("\nmod_count=5\n"), std::string::npos) << "the default model: " << out_;

    // The counterpart to the run above: an empty file passes the check that it exists but is no
    // library, so the loader complains and the probe runs without it. Its failure shows that the
    // first run saw the controller through the copy.
    args = {"run", "--arm-preload", empty.string()};
    args.insert(args.end(), probe_reads.begin(), probe_reads.end());
    EXPECT_EQ(run(args), 1) << "without a preload, /proc/zelk-io is not the controller's: " << out_;
    EXPECT_NE(err_.find(empty.string()), std::string::npos)
        << "the loader names the file: " << err_;
}

}  // namespace
