// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// input and fault: requests to a running controller's HTTP interface,
// over the Unix socket in its root.
#include <httplib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli/commands.h"
#include "common/exit_status.h"
#include "common/whole_number.h"
#include "http/http_interface.h"
#include "preload/sim_paths.h"

namespace zelkio::sim {
namespace {

using nlohmann::json;

// Both limits are also spelled out in the messages of add_line and add_operand, so change them
// together.
constexpr uint32_t kMaxBit = 31;
constexpr uint32_t kMaxErrno = 4095;

// What each operand of a fault is, and the fields it becomes.
enum class Operand { kLine, kWire, kFile, kErrno, kSwitch };

// One row drives the parsing, the error message and the help text of a fault. The operands stand
// in the order of the words that follow the fault's name.
struct FaultForm {
    const char *name;  // as the command line spells it
    const char *api;   // as the API does
    std::vector<Operand> operands;
    const char *usage;
};

// Built on the first call and kept until the program ends, so the reference stays valid. The order
// here is the order in the help. A row with a new kind of operand also needs a case in
// add_operand.
const std::vector<FaultForm> &fault_forms() {
    static const std::vector<FaultForm> forms = {
        {"stuck", "stuck", {Operand::kLine, Operand::kSwitch}, "stuck MOD:BIT on|off"},
        {"broken-wire",
         "broken_wire",
         {Operand::kWire, Operand::kSwitch},
         "broken-wire WIRE on|off"},
        {"refused-file",
         "refused_file",
         {Operand::kFile, Operand::kErrno},
         "refused-file FILE ERRNO"},
        {"absent-file",
         "absent_file",
         {Operand::kFile, Operand::kSwitch},
         "absent-file FILE on|off"},
        {"failing-write", "failing_write", {Operand::kErrno}, "failing-write ERRNO"},
        {"silent-query", "silent_query", {Operand::kSwitch}, "silent-query on|off"},
    };
    return forms;
}

// Callers rely on this not returning: the errno case of add_operand and the end of fault_command
// have nothing after it.
[[noreturn]] void usage(const std::string &message) {
    throw common::UsageError(message);
}

// "DI1:3" -> module "DI1", line 3.
void add_line(json &body, const std::string &word) {
    const size_t colon = word.rfind(':');
    const auto bit = colon == std::string::npos
                         ? std::nullopt
                         : common::whole_number<uint32_t>(word.substr(colon + 1),
                                                          common::Base::kDecimal, 0, kMaxBit);
    // A missing colon, a bad or too large bit and an empty module name all end in the same
    // message.
    if (!bit || colon == 0) {
        usage(word + " is not MOD:BIT (BIT 0..31)");
    }
    body["module"] = word.substr(0, colon);
    body["line"] = *bit;
}

void add_operand(json &body, Operand operand, const std::string &word) {
    switch (operand) {
        case Operand::kLine:
            add_line(body, word);
            return;
        case Operand::kWire:
            // A word that parses as a decimal number goes out as a JSON number, and any other word
            // as a string: "4" becomes 4, "lamp" stays "lamp".
            if (const auto index = common::whole_number<uint32_t>(word, common::Base::kDecimal)) {
                body["wire"] = *index;
            } else {
                body["wire"] = word;
            }
            return;
        case Operand::kFile:
            body["file"] = word;
            return;
        case Operand::kErrno:
            // Zero is let through on purpose, since it clears the fault.
            if (const auto error =
                    common::whole_number<uint32_t>(word, common::Base::kDecimal, 0, kMaxErrno)) {
                body["errno"] = *error;
                return;
            }
            usage(word + " is not an errno number (0..4095, 0 clears)");
        case Operand::kSwitch:
            if (word != "on" && word != "off") {
                usage(word + " is neither on nor off");
            }
            body["on"] = word == "on";
            return;
    }
}

// An empty root counts as none given, so both commands stop here before any request is made.
std::filesystem::path root_of(const std::optional<std::string> &root) {
    if (!root || root->empty()) {
        usage(std::string("no controller to talk to: give --root DIR or set ") + kRootVariable);
    }
    return *root;
}

// Sends one change; a refusal is the controller's reason, status 1.
void post(const std::filesystem::path &root, const std::string &action, const json &body) {
    // With AF_UNIX, httplib takes the host string as the path of the socket. The family has to be
    // set before Post, which is what opens the connection.
    const std::filesystem::path socket = http::api_socket(root);
    httplib::Client client(socket.string());
    client.set_address_family(AF_UNIX);
    const httplib::Result result = client.Post("/api/" + action, body.dump(), "application/json");
    // No result means that no HTTP response came back at all; a refusal by the controller does
    // have one and is handled below.
    if (!result) {
        throw std::runtime_error("no zelkio-sim serve or run answers at " + root.string() + " (" +
                                 httplib::to_string(result.error()) + ")");
    }
    if (result->status != 200) {
        // Parsing with exceptions off turns a body that is not JSON into a discarded value. That
        // is no object, so the message falls back to the status number.
        const json reply = json::parse(result->body, nullptr, false);
        throw std::runtime_error(reply.is_object() && reply.contains("error")
                                     ? reply["error"].get<std::string>()
                                     : "refused with status " + std::to_string(result->status));
    }
}

}  // namespace

// Works in two passes: all words are parsed before the first request is sent, so a mistyped word
// changes nothing. A refusal by the controller in the second pass stops there, with the earlier
// inputs already set.
int input_command(const RemoteOptions &options) {
    const std::filesystem::path root = root_of(options.root);
    std::vector<json> requests;
    for (const std::string &word : options.words) {
        // "DI1:3=1" splits into "DI1:3" and level "1". Without an equals sign the level is empty
        // and fails the same test as a wrong one.
        const size_t eq = word.find('=');
        const std::string level = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (level != "0" && level != "1") {
            usage(word + " is not MOD:BIT=0 or MOD:BIT=1");
        }
        json body;
        add_line(body, word.substr(0, eq));
        body["level"] = level == "1" ? 1 : 0;
        requests.push_back(body);
    }
    for (const json &body : requests) {
        post(root, "input", body);
    }
    return common::kExitSuccess;
}

int fault_command(const RemoteOptions &options) {
    const std::filesystem::path root = root_of(options.root);
    const std::string kind = options.words.empty() ? "" : options.words.front();
    for (const FaultForm &form : fault_forms()) {
        if (kind != form.name) {
            continue;
        }
        // The extra one is the fault's name: "refused-file" has two operands and so needs three
        // words. This check also keeps the index i + 1 below in range.
        if (options.words.size() != form.operands.size() + 1) {
            usage(std::string("fault ") + form.usage);
        }
        json body = {{"fault", form.api}};
        for (size_t i = 0; i < form.operands.size(); ++i) {
            add_operand(body, form.operands[i], options.words[i + 1]);
        }
        post(root, "fault", body);
        return common::kExitSuccess;
    }
    std::string known;
    for (const FaultForm &form : fault_forms()) {
        known += std::string(known.empty() ? "" : ", ") + form.name;
    }
    usage("no fault " + kind + " (" + known + ")");
}

// Takes its lines from the same table the parser uses, so the help cannot drift from what is
// accepted.
std::string fault_usage() {
    std::string text;
    for (const FaultForm &form : fault_forms()) {
        text += std::string("  zelkio-sim fault ") + form.usage + "\n";
    }
    return text;
}

}  // namespace zelkio::sim
