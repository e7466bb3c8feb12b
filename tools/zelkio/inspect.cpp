// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// info, list and get: looking at the controller without changing it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/escaped_text.h"
#include "failure.h"
#include "library.h"
#include "module_source.h"
#include "operand.h"
#include "output.h"
#include "watcher.h"
#include "zelkio.h"

namespace zelkio::tool {
namespace {

using nlohmann::ordered_json;

// ---- info ----------------------------------------------------------------

struct FactoryQuery {
    const char *key;    // JSON key
    const char *label;  // text label
    // Returns a heap string that the free function ask releases, or null with errno telling why.
    char *(*ask)();
};

// Both info printers walk this table, so an entry added here shows up in text and in JSON, in this
// order.
constexpr FactoryQuery kFactoryQueries[] = {
    {"power_pcb_revision", "power PCB revision", &GetPowerPCBRevision},
    {"io_pcb_revision", "IO PCB revision", &GetIOPCBRevision},
    {"system_pcb_revision", "system PCB revision", &GetSystemPCBRevision},
    {"serial_number", "serial number", &GetSerialNumber},
    {"factory_mac", "factory MAC", &GetFactoryMAC},
};

// A factory answer, or the system's text for why there is none.
struct Answer {
    std::optional<std::string> value;
    std::string error;
};

// Calls the getter once, copies its string and frees the original. The outcome is either a value
// with an empty error, or no value with the errno text, so callers need to test value alone.
Answer ask(const FactoryQuery &query) {
    char *text = query.ask();
    const int error = errno;  // errno is set on success too: tell by the text
    if (text == nullptr) {
        return {std::nullopt, std::strerror(error)};
    }
    Answer answer{std::string(text), ""};
    std::free(text);
    return answer;
}

// The parameters the library reads: base and size are addresses and
// lengths, shown in hexadecimal; the others are counts.
std::string parameter_text(const DriverParam &param) {
    // target is read only for a parameter that was found. print_info_json makes the same test but
    // writes null instead of a word.
    if (param.found == 0) {
        return "missing";
    }
    const uint32_t value = *param.target;
    const bool address =
        std::strcmp(param.name, "base") == 0 || std::strcmp(param.name, "size") == 0;
    // The longest results, 0xffffffff and 4294967295, take 11 bytes with the NUL.
    char text[16];
    (void)std::snprintf(text, sizeof text, address ? "0x%x" : "%u", static_cast<unsigned>(value));
    return text;
}

struct InitOutcome {
    int32_t result;
    std::string problem;  // empty for a module count
};

// Unlike require_modules, which throws, this keeps a failed start as data, so that info goes on to
// print the parameters and the factory answers after it.
InitOutcome initialise() {
    const int32_t result = zelkio_lib_init();
    return {result, init_problem(result)};
}

void print_info_text(const InitOutcome &init) {
    (void)std::printf("%-20s %s\n", "library:", zelkio_lib_version());
    if (init.problem.empty()) {
        (void)std::printf("%-20s %d modules\n", "init:", static_cast<int>(init.result));
    } else {
        (void)std::printf("%-20s %d (%s)\n", "init:", static_cast<int>(init.result),
                          init.problem.c_str());
    }
    // params ends with an entry whose name is null; the loop has no other bound, so that entry
    // must stay last.
    for (const DriverParam *param = params; param->name != nullptr; ++param) {
        const std::string label = std::string(param->name) + ":";
        (void)std::printf("%-20s %s\n", label.c_str(), parameter_text(*param).c_str());
    }
    (void)std::printf("%-20s %d\n", "modules:", static_cast<int>(GetModulesCount()));
    for (const FactoryQuery &query : kFactoryQueries) {
        const Answer answer = ask(query);
        const std::string label = std::string(query.label) + ":";
        if (answer.value) {
            (void)std::printf("%-20s %s\n", label.c_str(), answer.value->c_str());
        } else {
            (void)std::printf("%-20s missing (%s)\n", label.c_str(), answer.error.c_str());
        }
    }
}

void print_info_json(const InitOutcome &init) {
    ordered_json parameters = ordered_json::object();
    for (const DriverParam *param = params; param->name != nullptr; ++param) {
        // The explicit ordered_json gives both branches one type: a found parameter becomes a JSON
        // number, base and size included, and nullptr becomes null.
        parameters[param->name] = param->found != 0 ? ordered_json(*param->target) : nullptr;
    }
    ordered_json factory = ordered_json::object();
    for (const FactoryQuery &query : kFactoryQueries) {
        const Answer answer = ask(query);
        // Both keys are present in either case, one of them null, so a reader of the JSON need not
        // test for a missing key.
        factory[query.key] = answer.value
                                 ? ordered_json{{"value", *answer.value}, {"error", nullptr}}
                                 : ordered_json{{"value", nullptr}, {"error", answer.error}};
    }
    print_json_line(
        {{"library", zelkio_lib_version()},
         {"init",
          {{"result", init.result},
           {"error", init.problem.empty() ? ordered_json(nullptr) : ordered_json(init.problem)}}},
         {"parameters", parameters},
         {"modules", GetModulesCount()},
         {"factory", factory}});
}

// ---- list ----------------------------------------------------------------

struct ModuleRow {
    // The index GetModule was asked for, not the row's place in the list.
    uint32_t index;
    // None when the library gives a null or an empty name; the text list then shows "-" and the
    // JSON null.
    std::optional<std::string> name;
    ModuleType type;
    uint32_t value;
    uint32_t readback;
};

const char *kind_of(ModuleType type) {
    switch (type) {
        case ZELKIO_DIGITAL_INPUT:
            return "digital input";
        case ZELKIO_DIGITAL_OUTPUT:
            return "digital output";
        // Other types are still listed, not dropped; their number tells them apart.
        default:
            return "other";
    }
}

std::vector<ModuleRow> module_rows() {
    std::vector<ModuleRow> rows;
    const auto count = static_cast<uint32_t>(GetModulesCount());
    for (uint32_t index = 0; index < count; ++index) {
        ModuleType type = 0;
        const ModuleDescriptor *module = GetModule(index, &type);
        // An index without a descriptor is left out, but later rows keep their own index: if 1 has
        // none, the rows run 0, 2.
        if (module == nullptr) {
            continue;
        }
        const char *name = GetModuleName(index);
        // Copies both words now, one load each, so the printers show the state at this moment and
        // do not go back to the module.
        rows.push_back(
            {index,
             name != nullptr && name[0] != '\0' ? std::optional<std::string>(name) : std::nullopt,
             type, module->value, module->readback});
    }
    return rows;
}

// A row's name as the text list shows it: escaped, so that no name drives
// the terminal or breaks the row; "-" for none.
std::string shown_name(const ModuleRow &row) {
    return row.name ? common::escaped_text(*row.name) : "-";
}

void print_list_text(const std::vector<ModuleRow> &rows) {
    // 4 is the length of NAME, so the header fits even when the names are shorter or there are no
    // rows.
    int name_width = 4;
    for (const ModuleRow &row : rows) {
        // Measured on the escaped text, as it is printed, since an escape can be longer than the
        // character it replaces. size and printf's field width both count bytes, so the two agree.
        name_width = std::max(name_width, static_cast<int>(shown_name(row).size()));
    }
    (void)std::printf("%5s  %-*s  %-18s  %-10s  %s\n", "INDEX", name_width, "NAME", "TYPE", "VALUE",
                      "READBACK");
    for (const ModuleRow &row : rows) {
        // The number comes first because kind_of gives the same word, "other", to every type but
        // two.
        const std::string type = std::to_string(row.type) + " " + kind_of(row.type);
        (void)std::printf("%5u  %-*s  %-18s  %s  %s\n", static_cast<unsigned>(row.index),
                          name_width, shown_name(row).c_str(), type.c_str(),
                          hex_word(row.value).c_str(), hex_word(row.readback).c_str());
    }
}

void print_list_json(const std::vector<ModuleRow> &rows) {
    ordered_json list = ordered_json::array();
    for (const ModuleRow &row : rows) {
        // The name goes in without escaped_text: JSON has its own escapes for control characters,
        // and a second layer would change the name a reader gets back.
        list.push_back({{"index", row.index},
                        {"name", row.name ? ordered_json(*row.name) : ordered_json(nullptr)},
                        {"type", row.type},
                        {"value", row.value},
                        {"readback", row.readback}});
    }
    print_json_line(list);
}

// ---- get -----------------------------------------------------------------

void print_get_text(const std::vector<Operand> &operands) {
    for (const Operand &operand : operands) {
        // An operand with a bit prints as a plain number, one without as a whole word in
        // hexadecimal, one per line in the order given.
        const uint32_t shown = observed(operand);
        (void)std::printf("%s\n",
                          operand.bit ? std::to_string(shown).c_str() : hex_word(shown).c_str());
    }
}

void print_get_json(const std::vector<Operand> &operands) {
    ordered_json shown = ordered_json::array();
    for (const Operand &operand : operands) {
        shown.push_back(shown_json(operand, observed(operand)));
    }
    print_json_line(shown);
}

}  // namespace

int info_command(bool json) {
    const InitOutcome init = initialise();
    if (json) {
        print_info_json(init);
    } else {
        print_info_text(init);
    }
    // A failed initialisation is part of the report, not a Failure, so the status is success even
    // then.
    return kExitSuccess;
}

int list_command(bool json) {
    // Throws before a row is read or printed, so a library without modules ends in a Failure
    // instead of a table with only its header.
    require_modules();
    const std::vector<ModuleRow> rows = module_rows();
    if (json) {
        print_list_json(rows);
    } else {
        print_list_text(rows);
    }
    return kExitSuccess;
}

int get_command(const std::vector<std::string> &operands, bool json, const DaemonRoute &route) {
    // Declared before the operands so that it is destroyed after them, as they are resolved
    // through its lookup.
    const std::unique_ptr<ModuleSource> source = open_module_source(route);
    std::vector<Operand> resolved;
    resolved.reserve(operands.size());
    for (const std::string &text : operands) {
        // Resolving comes before printing for the whole list, so an operand that is rejected here
        // ends the command with no partial output.
        resolved.push_back(resolve_operand(text, source->lookup()));
    }
    // Refreshes once, after the last lookup and before the first value is read; the printers call
    // observed without refreshing again, so this step must not move below them.
    source->refresh();
    if (json) {
        print_get_json(resolved);
    } else {
        print_get_text(resolved);
    }
    return kExitSuccess;
}

}  // namespace zelkio::tool
