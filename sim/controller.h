// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A simulated controller: the driver's control file, descriptor table, I/O
// cycle and flash, brought up from a model in a root directory. Programs
// join it through the preload (environment()). The command line and the
// tests both drive it through this class.
#ifndef ZELKIO_SIM_CONTROLLER_H
#define ZELKIO_SIM_CONTROLLER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_server.h"
#include "driver/io_driver.h"
#include "model/model.h"

namespace zelkio::sim {

class Controller {
  public:
    // Brings the controller up in `root`, or in a fresh temporary directory
    // when `root` is empty (see RootDirectory). Throws on failure.
    explicit Controller(Model model, const std::filesystem::path &root = {});
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Tears everything down and removes what was put into the root. Every
    // other call afterwards throws std::logic_error.
    void stop();

    const Model &model() const { return model_; }
    const std::filesystem::path &root() const;

    // "LD_PRELOAD=..." (after `inherited_preload`, see preload_value) and
    // "ZELKIO_SIM_ROOT=...": what a child process needs to join.
    std::vector<std::string> environment(std::string_view inherited_preload = {}) const;
    // Points this process's preload (when loaded) at the root.
    void activate() const;

    // --- Descriptors. `module` is an index; module(name) finds one by name.
    uint32_t module(std::string_view name) const;
    uint32_t value(uint32_t module) const;     // commanded outputs / input states
    uint32_t readback(uint32_t module) const;  // outputs as applied
    // Stores the value word as a program does (commands an output).
    void write_value(uint32_t module, uint32_t value);
    // Sets the `mask` bits of an input to those of `bits` (a wire that drives
    // one of them overrides it at its next change).
    void set_input_bits(uint32_t module, uint32_t mask, uint32_t bits);
    void set_input(uint32_t module, uint32_t bit, bool level);
    // The bits of an input that a wire drives (broken or not).
    uint32_t driven_bits(uint32_t module) const;

    // --- Driver.
    void set_running(bool running);  // as "start"/"stop" do
    // Waits until the plant has settled (IoDriver::wait_settled): what a
    // program that joins now should find.
    void wait_settled() const;
    CycleStatistics statistics() const;
    void set_stuck_bits(uint32_t module, uint32_t mask);
    // One line of an output stuck or freed, the others left as they are.
    void set_stuck_bit(uint32_t module, uint32_t bit, bool stuck);
    uint32_t stuck_bits(uint32_t module) const;
    void set_wire_broken(size_t wire, bool broken);
    bool wire_broken(size_t wire) const;
    void set_wire_delay(size_t wire, uint32_t delay_us);
    void set_output_delay(uint32_t delay_us);
    uint32_t output_delay() const;

    // --- Control file: its presence, lines, faults and record.
    ControlServer &control();
    const ControlServer &control() const;

    // --- "/dev/mem".
    void set_memory_present(bool present);
    void deny_memory(int error);  // 0: allowed again

    // --- Flash.
    void set_mtd_present(bool present);
    void set_mtd_table(std::string text);
    void deny_mtd(int error);
    void deny_partition(size_t partition, int error);
    void set_partition_unreadable(size_t partition, bool unreadable);
    void write_partition(size_t partition, std::string bytes);

    // Any managed path ("/proc/zelk-io", "/dev/mtd3"...) refused with `error`.
    void deny(std::string_view managed_path, int error);
    // The errno opens of a managed path fail with, 0 when allowed.
    int denied(std::string_view managed_path) const;
    // Whether "/dev/mem", "/proc/mtd" or the control file exists now.
    bool present(std::string_view managed_path) const;
    // The managed paths: the control file, "/dev/mem", "/proc/mtd" and
    // each partition's device, in that order.
    std::vector<std::string> managed_paths() const;

  private:
    struct Parts;
    Parts &parts() const;
    // Throws std::out_of_range unless `module` is a digital output.
    void check_output(uint32_t module) const;

    Model model_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace zelkio::sim

#endif
