// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "options.h"

#include <arpa/inet.h>

#include <toml++/toml.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

#include "common/command_line.h"
#include "common/duration.h"
#include "common/whole_number.h"

#ifndef ZELKIO_VERSION
// Stands in when the build passes no version; --version prints it.
#define ZELKIO_VERSION "0"
#endif

namespace zelkio::daemon {
namespace {

using common::UsageError;

constexpr char kManualPage[] = "zelkiod(8)";
constexpr char kFooter[] =
    "Settings not given here come from the configuration file, then the defaults.\n"
    "DURATION is seconds (2.5) or a number with a unit: us, ms, s, m or h (500ms, 1m).";

// The kind decides how a setting is gathered: a flag takes no value on the command line and counts
// as "true", and a list is emptied before a layer's items go in.
enum class Kind { kText, kFlag, kList };

// One setting: its key in the file ("modbus.write"), its option, and how a
// text of it changes the options. A file's integers and booleans reach
// `apply` as their decimal text and "true"/"false"; a list item by item.
struct Setting {
    const char *key;
    const char *option;
    const char *value_name;
    const char *help;
    Kind kind;
    std::function<void(Options &, const std::string &text, const std::string &where)> apply;
    // For a list: empties it, so that a layer's items replace the lower one's.
    std::function<void(Options &)> clear = nullptr;
};

// Only the two lowercase words pass. A TOML boolean arrives here as one of them, and so does a
// TOML string that spells it.
bool read_bool(const std::string &text, const std::string &where) {
    if (text != "true" && text != "false") {
        throw UsageError(where + " must be true or false: " + text);
    }
    return text == "true";
}

// Zero is refused, so the limits read through here are at least 1.
uint32_t read_count(const std::string &text, const std::string &where) {
    const auto number = common::whole_number<uint32_t>(text, common::Base::kDecimal, 1);
    if (!number) {
        throw UsageError(where + " must be a whole number from 1 to 4294967295: " + text);
    }
    return *number;
}

// Only emptiness is tested; whether the path exists or can be used is not looked at.
std::string read_path(const std::string &text, const std::string &where) {
    if (text.empty()) {
        throw UsageError(where + " is empty");
    }
    return text;
}

// A list option takes items separated by commas as well as repeated.
std::vector<std::string> list_items(const std::string &text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    // An empty item between two commas is kept and left for the setting's own check to judge,
    // while a trailing comma adds nothing: "a,,b" gives three items, "a,b," two. An empty text
    // gives none.
    for (std::string item; std::getline(stream, item, ',');) {
        items.push_back(item);
    }
    return items;
}

// The one table behind both the file's keys and the command line's options, so a setting added
// here is known to both. It is built once and never changed, which keeps the Setting pointers held
// elsewhere valid.
const std::vector<Setting> &settings() {
    static const std::vector<Setting> kSettings{
        {"socket", "--socket", "PATH", "The local socket (default /run/zelkio/zelkiod.sock)",
         Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             o.socket = read_path(t, w);
         }},
        {"period", "--period", "DURATION", "Period of the I/O loop (default 1ms)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             o.period_us = common::duration_option_us(t, w);
         }},
        {"foreground", "--foreground", "", "Run by hand: log on standard error without levels",
         Kind::kFlag,
         [](Options &o, const std::string &t, const std::string &w) {
             o.foreground = read_bool(t, w);
         }},
        {"client_group", "--client-group", "GROUP",
         "Group that may claim and set outputs (default zelkio)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &) { o.client_group = t; }},
        {"admin_group", "--admin-group", "GROUP",
         "Group that may send driver commands besides root (default none)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &) { o.admin_group = t; }},
        {"socket_group", "--socket-group", "GROUP",
         "Group of the socket, who may connect (default: the client group)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &) { o.socket_group = t; }},
        {"analog_output_types", "--analog-output-type", "TYPE",
         "A module type word served as an analog output (repeatable)", Kind::kList,
         [](Options &o, const std::string &t, const std::string &w) {
             const auto type = common::whole_number<uint32_t>(t, common::Base::kPrefixed);
             // Type words 1 and 2 cannot be declared analog outputs; any other value that parses
             // is accepted.
             if (!type || *type == 1 || *type == 2) {
                 throw UsageError(w + " must be a type word other than 1 and 2: " + t);
             }
             o.analog_output_types.push_back(*type);
         },
         [](Options &o) { o.analog_output_types.clear(); }},
        {"max_clients_per_user", "--max-clients-per-user", "N",
         "Local connections of one user at once, root's aside (default 32)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             o.max_clients_per_user = read_count(t, w);
         }},
        {"client_memory", "--client-memory", "MIB",
         "MiB of buffers the local clients share beyond 64 KiB each (default 32)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             o.client_memory_mib = read_count(t, w);
             // read_count() has already refused 0, which leaves 1 to 4095. The field is set before
             // this test, but the exception leaves read_invocation(), so the excessive value never
             // reaches a caller.
             if (o.client_memory_mib > 4095) {
                 throw UsageError(w + " must be at most 4095: " + t);
             }
         }},
        {"modbus.listen", "--modbus", "ADDR:PORT",
         "Serve Modbus TCP there (PORT alone: on 127.0.0.1)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             // Besides the address and port, this switches the Modbus server on; there is no
             // separate setting for that.
             read_listen_address(t, w, o.modbus);
         }},
        {"modbus.write", "--modbus-write", "", "Let Modbus clients write outputs", Kind::kFlag,
         [](Options &o, const std::string &t, const std::string &w) {
             o.modbus.write = read_bool(t, w);
         }},
        {"modbus.allow", "--modbus-allow", "NET",
         "Modbus clients allowed, ADDR[/BITS] (repeatable or comma-separated; default all)",
         Kind::kList,
         [](Options &o, const std::string &t, const std::string &w) {
             o.modbus.allow.push_back(read_network(t, w));
         },
         [](Options &o) { o.modbus.allow.clear(); }},
        {"modbus.max_clients", "--modbus-max-clients", "N",
         "Modbus connections served at once (default 16)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             o.modbus.max_clients = read_count(t, w);
         }},
        {"modbus.timeout", "--modbus-timeout", "DURATION",
         "Idle time after which a Modbus connection is closed (default 60s)", Kind::kText,
         [](Options &o, const std::string &t, const std::string &w) {
             o.modbus.timeout_us = common::duration_option_us(t, w);
         }},
    };
    return kSettings;
}

// A setting given on the command line.
struct Given {
    // Points into the table of settings(), which outlives it.
    const Setting *setting;
    std::string text;
};

// What the parser's callbacks collect. Nothing is applied to the options while parsing, because
// the configuration file, whose path may itself come from the command line, has to be applied
// first.
struct CommandLineValues {
    std::vector<Given> given;
    std::string config_path = kDefaultConfigPath;
    // Tells a file the user asked for, which must exist, from the default one, which may be
    // absent.
    bool config_named = false;
    bool print_config = false;
};

// Brings a TOML value to the text form that `apply` takes, so both layers share one set of checks.
// An integer written as 0x10 becomes "16". Floats are refused, so a period of 2.5 seconds has to
// be written as the string "2.5".
std::string node_text(const toml::node &node, const std::string &where) {
    if (const auto *text = node.as_string()) {
        return text->get();
    }
    if (const auto *number = node.as_integer()) {
        return std::to_string(number->get());
    }
    if (const auto *flag = node.as_boolean()) {
        return flag->get() ? "true" : "false";
    }
    throw UsageError(where + " must be a string, an integer or a boolean");
}

// Keys inside the modbus table are looked up with their prefix, as in "modbus.write".
const Setting *setting_for_key(const std::string &key) {
    for (const Setting &setting : settings()) {
        if (key == setting.key) {
            return &setting;
        }
    }
    return nullptr;
}

void apply_file_value(Options &options, const std::string &key, const toml::node &node,
                      const std::string &path) {
    const Setting *setting = setting_for_key(key);
    // Names the file and the key, so that a message from any `apply` shows where the bad value
    // stands.
    const std::string where = path + ": " + key;
    if (setting == nullptr) {
        throw UsageError(path + ": unknown setting " + key);
    }
    if (setting->kind != Kind::kList) {
        setting->apply(options, node_text(node, where), where);
        return;
    }
    const auto *items = node.as_array();
    if (items == nullptr) {
        throw UsageError(where + " must be a list");
    }
    // Emptied first, so the file's list replaces the defaults; an empty array therefore leaves the
    // list empty. Unlike on the command line, items are not split at commas: each array element is
    // one item.
    setting->clear(options);
    for (const toml::node &item : *items) {
        setting->apply(options, node_text(item, where), where);
    }
}

// Applies the settings as it meets them, so an error part way through leaves the options half
// changed. The exception passes through read_invocation(), and those options are dropped.
void apply_file(Options &options, const std::string &path) {
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        // Turned into a UsageError so that bad syntax is reported like any other bad setting, with
        // the file and line in front.
        std::ostringstream message;
        message << path << ":" << e.source().begin.line << ": " << e.description();
        throw UsageError(message.str());
    }
    for (const auto &[key, node] : table) {
        const std::string name(key.str());
        // Only the modbus table is opened, one level deep. Any other table is taken as a value and
        // refused, either as an unknown setting or for its type, and so is a "modbus" key that is
        // no table.
        if (name == "modbus" && node.is_table()) {
            for (const auto &[sub_key, sub_node] : *node.as_table()) {
                apply_file_value(options, name + "." + std::string(sub_key.str()), sub_node, path);
            }
        } else {
            apply_file_value(options, name, node, path);
        }
    }
}

// Runs after the file, so its values win. For a list, the first entry drops what the file or the
// defaults left and later entries add to it: with two items from the file and entries "a" and
// "b,c", the result is a, b, c.
void apply_command_line(Options &options, const std::vector<Given> &given) {
    std::set<const Setting *> cleared;
    for (const Given &g : given) {
        if (g.setting->kind == Kind::kList) {
            // insert() reports true only the first time a setting is seen, so items added from the
            // command line are not wiped by a later entry.
            if (cleared.insert(g.setting).second) {
                g.setting->clear(options);
            }
            for (const std::string &item : list_items(g.text)) {
                g.setting->apply(options, item, g.setting->option);
            }
        } else {
            // The option's name serves as `where`, so messages name what the user typed.
            g.setting->apply(options, g.text, g.setting->option);
        }
    }
}

// The callbacks keep a reference to `values`, which must therefore live until parsing is over.
void add_settings(CLI::App &app, CommandLineValues &values) {
    for (const Setting &setting : settings()) {
        const Setting *s = &setting;
        if (setting.kind == Kind::kFlag) {
            // A flag can only turn its setting on. When it is not given nothing is recorded and
            // the file's value stands, so a true in the file cannot be undone from the command
            // line.
            app.add_flag_callback(
                setting.option,
                [&values, s] {
                    values.given.push_back({s, "true"});
                },
                setting.help);
            continue;
        }
        CLI::Option *option = app.add_option_function<std::string>(
            setting.option,
            [&values, s](const std::string &text) {
                values.given.push_back({s, text});
            },
            setting.help);
        option->option_text(setting.value_name);
        if (setting.kind == Kind::kList) {
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
    }
}

// A duration as the options take it, in its largest whole unit.
std::string duration_text(int64_t us) {
    // Only exact divisions move to a larger unit, so nothing is rounded: 60,000,000 gives "60s",
    // 2,500,000 gives "2500ms" and 1,500 gives "1500us". Zero gives "0s".
    if (us % 1'000'000 == 0) {
        return std::to_string(us / 1'000'000) + "s";
    }
    if (us % 1'000 == 0) {
        return std::to_string(us / 1'000) + "ms";
    }
    return std::to_string(us) + "us";
}

}  // namespace

bool Network::contains(uint32_t host_address) const {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; its mask of 0
    // matches every address. Prefix 24 shifts by 8 and gives 0xffffff00. The prefix must not
    // exceed 32, which read_network() ensures.
    const uint32_t mask = prefix_length == 0 ? 0 : ~uint32_t{0} << (32 - prefix_length);
    // Both sides are masked, so a network written with host bits set still matches as a whole.
    // Both addresses are in host byte order.
    return (host_address & mask) == (address & mask);
}

void read_listen_address(const std::string &text, const std::string &where, ModbusOptions &modbus) {
    // With no colon the whole text is the port. ":PORT" leaves the address empty, which is treated
    // the same way.
    const size_t colon = text.rfind(':');
    const std::string address = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    in_addr parsed{};
    const auto number = common::whole_number<uint16_t>(port, common::Base::kDecimal);
    // inet_pton() only validates here, as the address is kept as text; it takes no host names.
    // Both parts are checked before `modbus` is touched, so a refused text changes nothing.
    if (!number || (!address.empty() && inet_pton(AF_INET, address.c_str(), &parsed) != 1)) {
        throw UsageError(where +
                         " must be ADDR:PORT, :PORT or PORT, ADDR an IPv4 address: " + text);
    }
    modbus.enabled = true;
    // A missing address means the built-in default, not the one set so far: PORT alone on the
    // command line also discards the address the file gave.
    modbus.address = address.empty() ? ModbusOptions{}.address : address;
    modbus.port = *number;
}

Network read_network(const std::string &text, const std::string &where) {
    const size_t slash = text.find('/');
    // Without a slash `slash` is npos, and substr() then takes the whole text.
    const std::string address = text.substr(0, slash);
    // The text is kept as written because config_text() prints it back. Without "/BITS" the prefix
    // stays 32, a single host.
    Network network{text, 0, 32};
    in_addr parsed{};
    std::optional<uint32_t> bits = 32;
    if (slash != std::string::npos) {
        bits =
            common::whole_number<uint32_t>(text.substr(slash + 1), common::Base::kDecimal, 0, 32);
    }
    if (!bits || inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        throw UsageError(where + " must be an IPv4 network, ADDR or ADDR/BITS: " + text);
    }
    // inet_pton() stores network byte order; contains() shifts and masks in host order.
    network.address = ntohl(parsed.s_addr);
    network.prefix_length = *bits;
    return network;
}

// Builds the options in layers: the defaults of Options, then the configuration file, then the
// command line. Bad settings leave as UsageError.
Invocation read_invocation(int argc, char **argv) {
    // Declared before the parser, whose callbacks write into it, so it is also destroyed after it.
    CommandLineValues values;
    common::CommandLine line(kProgram,
                             "Owns the controller's I/O and serves it to local clients and "
                             "Modbus TCP.",
                             common::UnknownSubcommand::kWordOnly, kManualPage);
    CLI::App &app = line.app();
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + ZELKIO_VERSION);
    line.footer(kFooter);
    app.add_option_function<std::string>(
           "--config",
           [&values](const std::string &text) {
               values.config_path = text;
               values.config_named = true;
           },
           std::string("Configuration file (default ") + kDefaultConfigPath + ")")
        ->option_text("PATH");
    app.add_flag("--print-config", values.print_config,
                 "Print the effective configuration and exit");
    add_settings(app, values);

    Invocation invocation;
    // argv[0] is left out, as the parser gets only the arguments.
    invocation.exit_status = line.parse_alone(std::vector<std::string>(argv + 1, argv + argc));
    // A status means the run ends here. The configuration file has not been read yet, so a broken
    // one does not get in the way.
    if (invocation.exit_status) {
        return invocation;
    }
    // An absent default file is simply skipped, while a named one goes on to the next test and
    // fails there if missing.
    if (values.config_named || std::filesystem::exists(values.config_path)) {
        // Also refuses a directory, at the default path as well as at a named one.
        if (!std::filesystem::is_regular_file(values.config_path)) {
            throw UsageError("cannot read the configuration file " + values.config_path);
        }
        apply_file(invocation.options, values.config_path);
    }
    // Has to follow apply_file(): in the other order the file would overwrite what the user typed.
    apply_command_line(invocation.options, values.given);
    invocation.print_config = values.print_config;
    return invocation;
}

// Writes the effective options under the file's own keys, so the output can serve as a
// configuration file. The keys are listed by hand: a setting added to settings() shows up here
// only once it is added below too.
std::string config_text(const Options &options) {
    toml::array types;
    for (const uint32_t type : options.analog_output_types) {
        // TOML integers are signed 64-bit, so every uint32_t fits unchanged.
        types.push_back(static_cast<int64_t>(type));
    }
    toml::array allow;
    for (const Network &network : options.modbus.allow) {
        allow.push_back(network.text);
    }
    toml::table modbus{{"write", options.modbus.write},
                       {"allow", allow},
                       {"max_clients", static_cast<int64_t>(options.modbus.max_clients)},
                       {"timeout", duration_text(options.modbus.timeout_us)}};
    // Left out while the server is off, because reading a "listen" key back would switch it on.
    if (options.modbus.enabled) {
        modbus.insert("listen", options.modbus.address + ":" + std::to_string(options.modbus.port));
    }
    const toml::table table{
        {"socket", options.socket},
        {"period", duration_text(options.period_us)},
        {"foreground", options.foreground},
        {"client_group", options.client_group},
        {"admin_group", options.admin_group},
        {"socket_group", options.socket_group},
        {"analog_output_types", types},
        {"max_clients_per_user", static_cast<int64_t>(options.max_clients_per_user)},
        {"client_memory", static_cast<int64_t>(options.client_memory_mib)},
        {"modbus", modbus}};
    std::ostringstream text;
    // Without the indentation flags the keys of the modbus table start at the left margin like the
    // others.
    text << toml::toml_formatter(
                table, toml::toml_formatter::default_flags & ~toml::format_flags::indentation)
         << "\n";
    return text.str();
}

}  // namespace zelkio::daemon
