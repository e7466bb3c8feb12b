// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Runs a fuzz target without libFuzzer: over every file named on the command
// line (or in the directories named), then over pseudo-random inputs from a
// fixed seed. Built with any compiler, so the targets run in every test run;
// with clang and ZELKIO_FUZZ=ON the same targets link against libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void run_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Inputs drawn from bytes that the parsers care about, so that random runs
// reach past the first check.
void run_random(unsigned count) {
    static const char kAlphabet[] = "=:-+0x19afAFgz \t\r\n\v\f\"<>/?.\\\xff";
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<size_t> length(0, 2100);
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::vector<uint8_t> input;
    for (unsigned i = 0; i < count; ++i) {
        input.resize(length(rng) % (i % 16 == 0 ? 2100 : 40));
        for (uint8_t &byte : input) {
            byte = static_cast<uint8_t>(kAlphabet[pick(rng)]);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace

int main(int argc, char **argv) {
    unsigned files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path)) {
                run_file(entry.path());
                ++files;
            }
        } else {
            run_file(path);
            ++files;
        }
    }
    run_random(20000);
    std::printf("replayed %u files and 20000 generated inputs\n", files);
    return 0;
}
