#include "sim_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zelkio::test {
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path &path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void put_word(std::string &bytes, size_t offset, uint32_t word) {
    std::memcpy(bytes.data() + offset, &word, sizeof word);
}

}  // namespace

SimRoot::SimRoot() {
    std::string pattern = (fs::temp_directory_path() / "zelkio-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
}

SimRoot::~SimRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

fs::path SimRoot::file(std::string_view managed_path) const {
    return root_ / fs::path(managed_path).relative_path();
}

void SimRoot::activate() const {
    setenv("ZELKIO_SIM_ROOT", root_.c_str(), 1);
}

void SimRoot::write_control(std::string_view text) const {
    write_file(file("/proc/zelk-io"), text);
}

void SimRoot::publish_table(uint32_t base, uint32_t descriptor_size,
                            const std::vector<FakeModule> &modules, uint32_t size) const {
    if (size == 0) {
        size = descriptor_size * static_cast<uint32_t>(modules.size());
    }
    write_control("base=0x" +
                  [&] {
                      char hex[16];
                      (void)std::snprintf(hex, sizeof hex, "%x", base);
                      return std::string(hex);
                  }() +
                  "\nsize=" + std::to_string(size) +
                  "\nmod_size=" + std::to_string(descriptor_size) +
                  "\nmod_count=" + std::to_string(modules.size()) + "\n");
    write_memory(base, descriptor_size, modules, size);
}

void SimRoot::write_memory(uint32_t base, uint32_t descriptor_size,
                           const std::vector<FakeModule> &modules, uint32_t size) const {
    std::string table(std::max<size_t>(size, descriptor_size * modules.size()), '\0');
    for (size_t i = 0; i < modules.size(); ++i) {
        const size_t at = i * descriptor_size;
        put_word(table, at + 12, modules[i].value);
        put_word(table, at + 16, modules[i].readback);
        put_word(table, at + 28, modules[i].type);
        if (descriptor_size > 32) {
            const size_t room = descriptor_size - 32;
            std::memcpy(table.data() + at + 32, modules[i].name.data(),
                        std::min(room, modules[i].name.size()));
        }
    }
    const fs::path mem = file("/dev/mem");
    write_file(mem, "");
    poke_memory(base, table);
}

void SimRoot::poke_memory(uint64_t offset, std::string_view bytes) const {
    const int fd = ::open(file("/dev/mem").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                      static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write the memory file");
    }
    ::close(fd);
}

void SimRoot::write_partitions(const std::vector<Partition> &partitions) const {
    std::string table = "dev:    size   erasesize  name\n";
    for (size_t i = 0; i < partitions.size(); ++i) {
        char line[256];
        (void)std::snprintf(line, sizeof line, "mtd%zu: %08zx 00010000 \"%s\"\n", i,
                            partitions[i].bytes.size(), partitions[i].name.c_str());
        table += line;
        write_device("/dev/mtd" + std::to_string(i), partitions[i].bytes);
    }
    write_mtd_table(table);
}

void SimRoot::write_mtd_table(std::string_view text) const {
    write_file(file("/proc/mtd"), text);
}

void SimRoot::write_device(std::string_view device_path, std::string_view bytes) const {
    write_file(file(device_path), bytes);
}

void SimRoot::deny(std::string_view managed_path, int error) const {
    write_file(root_ / "deny" / fs::path(managed_path).relative_path(), std::to_string(error));
}

void SimRoot::allow(std::string_view managed_path) const {
    fs::remove(root_ / "deny" / fs::path(managed_path).relative_path());
}

void SimRoot::remove(std::string_view managed_path) const {
    fs::remove(file(managed_path));
}

int open_descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace zelkio::test
