// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "module_source.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "common/monotonic_clock.h"
#include "library.h"

namespace zelkio::tool {
namespace {

using nlohmann::json;

// The mapping: every reading is live, every store the tool's own.
class DirectSource final : public ModuleSource {
  public:
    const quorb::ModuleLookup &lookup() const noexcept override { return library_lookup(); }
    void refresh() override {}
    void store(const std::vector<ModuleChange> &changes) override { apply(changes); }
    void follow(const std::vector<Operand> & /*operands*/) override {}
    int64_t seen_at_us() override { return quorb::time_of_day().now_us(); }
    void await_change(uint32_t period_us) override { (void)usleep(period_us); }
};

// The daemon's module table as `list` gave it, with the words of its last
// reading.
struct MirroredModule {
    uint32_t index;
    std::optional<std::string> name;
    ModuleDescriptor words;
};

// The lookup's functions take no context: they find the one mirror of this
// process here. A DaemonSource sets it for its lifetime.
std::vector<MirroredModule> *the_mirror = nullptr;

ModuleDescriptor *found(MirroredModule *module, ModuleType *type) {
    if (module == nullptr) {
        return nullptr;
    }
    *type = module->words.type;
    return &module->words;
}

template <typename Matches>
MirroredModule *first_mirrored(Matches matches) {
    if (the_mirror == nullptr) {
        return nullptr;
    }
    const auto at = std::find_if(the_mirror->begin(), the_mirror->end(), matches);
    return at == the_mirror->end() ? nullptr : &*at;
}

ModuleDescriptor *mirrored_by_index(uint32_t index, ModuleType *type) {
    return found(first_mirrored([&](const MirroredModule &m) { return m.index == index; }), type);
}

ModuleDescriptor *mirrored_by_name(const char *name, ModuleType *type) {
    return found(first_mirrored([&](const MirroredModule &m) { return m.name == name; }), type);
}

constexpr quorb::ModuleLookup kMirrorLookup{&mirrored_by_index, &mirrored_by_name};

// The time of day at which a monotonic time stamp of this machine was.
int64_t time_of_day_at(int64_t monotonic_us) {
    const int64_t age = quorb::elapsed_us(common::monotonic_us(), monotonic_us);
    return quorb::elapsed_us(quorb::time_of_day().now_us(), age);
}

// Runs `read` on what the daemon at `path` sent: an answer without the
// members the protocol gives, or of other types, is the daemon's failure.
template <typename Read>
void read_answer(const std::string &path, Read read) {
    try {
        read();
    } catch (const json::exception &) {
        throw Failure("zelkiod at " + path + " answered what is not the protocol");
    }
}

// Through zelkiod: the module table once, the words at each refresh and
// event, stores as claim, set and release.
class DaemonSource final : public ModuleSource {
  public:
    explicit DaemonSource(const std::string &path) : path_(path), client_(path) {
        const json reply = client_.request({{"op", "list"}});
        read_answer(path_, [&] { take_modules(reply.at("modules")); });
        the_mirror = &modules_;
    }
    ~DaemonSource() override { the_mirror = nullptr; }
    DaemonSource(const DaemonSource &) = delete;
    DaemonSource &operator=(const DaemonSource &) = delete;

    const quorb::ModuleLookup &lookup() const noexcept override { return kMirrorLookup; }

    void refresh() override {
        const json reply = client_.request({{"op", "get"}, {"lines", every_module()}});
        read_answer(path_, [&] { take_reading(reply); });
    }

    void store(const std::vector<ModuleChange> &changes) override {
        json lines = json::array();
        json values = json::object();
        for (const ModuleChange &change : changes) {
            for (const ChangedLine &line : change.lines) {
                lines.push_back(line.text);
                values[line.text] = (change.levels & line.mask) != 0 ? 1 : 0;
            }
        }
        client_.request({{"op", "claim"}, {"consumer", "zelkio set"}, {"lines", lines}});
        client_.request({{"op", "set"}, {"values", values}});
        client_.request({{"op", "release"}, {"lines", lines}});
    }

    void follow(const std::vector<Operand> &operands) override {
        json lines = json::array();
        for (const Operand &operand : operands) {
            const std::string index = std::to_string(index_of(operand.module));
            if (std::find(lines.begin(), lines.end(), index) == lines.end()) {
                lines.push_back(index);
            }
        }
        const json reply = client_.request({{"op", "watch"}, {"lines", lines}});
        read_answer(path_, [&] { take_reading(reply); });
    }

    int64_t seen_at_us() override { return seen_at_us_; }

    void await_change(uint32_t /*period_us*/) override {
        for (;;) {
            const std::optional<json> event = client_.next_event();
            if (!event) {
                return;
            }
            if (event->value("event", "") == "dropped") {
                // Changes were lost while this process did not read: take the
                // words as they are now, as a poll would.
                refresh();
                return;
            }
            bool taken = false;
            read_answer(path_, [&] { taken = take_event(*event); });
            if (taken) {
                return;
            }
        }
    }

  private:
    uint32_t index_of(const ModuleDescriptor *words) const {
        const auto at = std::find_if(modules_.begin(), modules_.end(),
                                     [&](const MirroredModule &m) { return &m.words == words; });
        return at->index;
    }

    // The module table of a list's reply.
    void take_modules(const json &modules) {
        for (const json &module : modules) {
            const json &name = module.at("name");
            MirroredModule mirrored{module.at("index").get<uint32_t>(),
                                    name.is_string() && !name.get<std::string>().empty()
                                        ? std::optional<std::string>(name.get<std::string>())
                                        : std::nullopt,
                                    {}};
            mirrored.words.type = module.at("type").get<uint32_t>();
            modules_.push_back(std::move(mirrored));
        }
    }

    json every_module() const {
        json lines = json::array();
        for (const MirroredModule &module : modules_) {
            lines.push_back(std::to_string(module.index));
        }
        return lines;
    }

    // A change the last reading did not show yet: events that it showed
    // came before its reply.
    bool take_event(const json &event) {
        if (event.at("event") != "change" ||
            event.at("sequence").get<uint64_t>() <= read_sequence_) {
            return false;
        }
        take_words(event);
        seen_at_us_ = time_of_day_at(event.at("time_us").get<int64_t>());
        return true;
    }

    // The words of a get's or a watch's reply: one snapshot.
    void take_reading(const json &reply) {
        for (const json &shown : reply.at("values")) {
            take_words(shown);
        }
        read_sequence_ = reply.at("sequence").get<uint64_t>();
        seen_at_us_ = reply.contains("time_us") ? time_of_day_at(reply["time_us"].get<int64_t>())
                                                : quorb::time_of_day().now_us();
    }

    // A module's words as a reply or an event shows them: {"operand": its
    // index, "value", "readback"}.
    void take_words(const json &shown) {
        const std::string operand = shown.at("operand").get<std::string>();
        for (MirroredModule &module : modules_) {
            if (std::to_string(module.index) != operand) {
                continue;
            }
            if (shown.contains("value")) {
                module.words.value = shown["value"].get<uint32_t>();
            }
            if (shown.contains("readback")) {
                module.words.readback = shown["readback"].get<uint32_t>();
            }
        }
    }

    std::string path_;
    DaemonClient client_;
    std::vector<MirroredModule> modules_;
    uint64_t read_sequence_ = 0;  // the snapshot of the last reading
    int64_t seen_at_us_ = 0;
};

}  // namespace

std::unique_ptr<ModuleSource> open_module_source(const DaemonRoute &route) {
    const std::optional<std::string> socket = daemon_socket(route);
    if (socket) {
        return std::make_unique<DaemonSource>(*socket);
    }
    require_modules();
    return std::make_unique<DirectSource>();
}

}  // namespace zelkio::tool
