// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/requests.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "common/captured_text.h"
#include "common/operand.h"
#include "core/modules.h"
#include "zelkio.h"

namespace zelkio::daemon {
namespace {

// Turns each line of the local protocol into a call on the core or the driver and that call's
// result into a JSON reply. handle() parses the line, looks the op up in a table, checks the
// connection's rights and runs the matching member function, whose result is merged into an ok
// reply. A step that cannot go on throws RequestError, which handle() turns into the error reply
// in one place. Operand texts become Targets, and for the core these become LineChanges. A set
// differs: it returns no reply, and set_reply() builds one when its callback has run.
constexpr size_t kMaxConsumerBytes = 64;

enum class Need { kAnyone, kClient, kAdmin };

// The id and ok go in first because ordered_json keeps insertion order, so they lead the reply
// whatever fields follow. Without an id the key is left out, not written as null.
Json ok_reply(const Json *id) {
    Json reply;
    if (id != nullptr) {
        reply["id"] = *id;
    }
    reply["ok"] = true;
    return reply;
}

// Null means the key is absent; a key whose value is JSON null still gives a pointer. The pointer
// leads into `request` and is good only while that object lives.
const Json *field(const Json &request, const char *name) {
    const auto found = request.find(name);
    return found == request.end() ? nullptr : &*found;
}

std::string text_field(const Json &request, const char *name) {
    const Json *value = field(request, name);
    if (value == nullptr || !value->is_string()) {
        throw RequestError(EINVAL, std::string(name) + " must be a string");
    }
    std::string text = value->get<std::string>();
    refuse_nul(text, name);
    return text;
}

// The parser stores only whole numbers without a minus sign as unsigned, so -1, 1.0 and "1" are
// all refused. The comparison is made in 64 bits before the cast: with a max of 4294967295, the
// value 4294967296 is refused instead of wrapping to 0.
uint32_t word_of(const Json &value, const std::string &what, uint32_t max) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max) {
        throw RequestError(EINVAL,
                           what + " must be a whole number from 0 to " + std::to_string(max));
    }
    return static_cast<uint32_t>(value.get<uint64_t>());
}

// A driver name or setting, checked as zelkio checks it.
std::string driver_name(const Json &request, const char *name,
                        std::string (*check)(const std::string &)) {
    // handle() catches RequestError alone, so a failed check has to be turned into one here to
    // reach the client as an EINVAL reply.
    try {
        return check(text_field(request, name));
    } catch (const common::UsageError &e) {
        throw RequestError(EINVAL, e.what());
    }
}

// A driver command's result: 1 sent, anything else failed with errno.
void require_sent(int result, const std::string &what) {
    if (result != 1) {
        // Copied first, since building the message below may itself change errno.
        const int error = errno;
        throw RequestError(error, what + ": " + std::strerror(error));
    }
}

Json snapshot_fields(Json reply, const Snapshot &snapshot) {
    reply["sequence"] = snapshot.sequence;
    reply["time_us"] = snapshot.time_us;
    return reply;
}

Json shown_list(const std::vector<Target> &targets, const Snapshot &snapshot) {
    Json values = Json::array();
    for (const Target &target : targets) {
        values.push_back(shown(target, snapshot));
    }
    return values;
}

Json texts_of(const std::vector<Target> &targets) {
    Json texts = Json::array();
    for (const Target &target : targets) {
        texts.push_back(target.text);
    }
    return texts;
}

// Gives one change per target in the same order. Two lines of one module stay two entries, unlike
// in set(), which merges them.
std::vector<LineChange> lines_of(const std::vector<Target> &targets) {
    std::vector<LineChange> lines;
    lines.reserve(targets.size());
    for (const Target &target : targets) {
        lines.push_back(target.lines());
    }
    return lines;
}

// Whether the connection's rights cover `need`.
bool allowed(const Connection &client, Need need) {
    switch (need) {
        case Need::kClient:
            return client.rights().may_claim;
        case Need::kAdmin:
            return client.rights().may_drive;
        case Need::kAnyone:
            break;
    }
    return true;
}

// Asked only once allowed() has said no, which it never does for kAnyone, so two texts are enough.
std::string refusal(Need need) {
    return need == Need::kAdmin ? "driver commands are for root and the admin group"
                                : "claims and settings are for root and the client group";
}

}  // namespace

// One row of the op table. It is nested in Requests so that its rows can point at the private
// member functions.
struct Requests::Operation {
    const char *name;
    Need need;
    std::optional<Json> (Requests::*run)(Connection &, const Json &);
};

// The match is exact and case-sensitive. The table is static, so the pointer returned stays valid;
// null means that no such op exists.
const Requests::Operation *Requests::operation(const std::string &name) {
    static constexpr Operation kOperations[] = {
        {"list", Need::kAnyone, &Requests::list},   {"get", Need::kAnyone, &Requests::get},
        {"watch", Need::kAnyone, &Requests::watch}, {"unwatch", Need::kAnyone, &Requests::unwatch},
        {"stats", Need::kAnyone, &Requests::stats}, {"claim", Need::kClient, &Requests::claim},
        {"set", Need::kClient, &Requests::set},     {"release", Need::kClient, &Requests::release},
        {"io", Need::kAdmin, &Requests::io},        {"var", Need::kAdmin, &Requests::var},
        {"mux", Need::kAdmin, &Requests::mux},
    };
    for (const Operation &op : kOperations) {
        if (name == op.name) {
            return &op;
        }
    }
    return nullptr;
}

// The core and the counters are held by reference and must outlive this object. The counters are
// read afresh by each stats request.
Requests::Requests(FrontEnd &core, const ServerCounters &counters, SetDoneFor on_set_done)
    : core_(core),
      counters_(counters),
      on_set_done_(std::move(on_set_done)),
      operands_(core.modules()) {}

std::optional<Json> Requests::handle(Connection &client, const std::string &line) {
    // Owns the parsed request for the whole call: `request` and `id` below point into it.
    const RequestLine read = read_request(line);
    if (!read.request) {
        return read.refusal;
    }
    const Json &request = *read.request;
    // Looked up before anything can throw, so that the error replies below repeat it too.
    const Json *id = field(request, "id");
    try {
        const std::string name = text_field(request, "op");
        const Operation *op = operation(name);
        if (op == nullptr) {
            throw RequestError(EOPNOTSUPP, "unknown op " + name);
        }
        if (!allowed(client, op->need)) {
            throw RequestError(EACCES, refusal(op->need));
        }
        std::optional<Json> reply = (this->*op->run)(client, request);
        if (!reply) {
            return std::nullopt;
        }
        // No operation's body has an "id" or "ok" key, so the merge only adds fields. An empty
        // body, as unwatch gives, leaves the bare ok reply.
        Json full = ok_reply(id);
        full.update(*reply);
        return full;
    } catch (const RequestError &e) {
        return error_reply(id, e.error(), e.what());
    }
}

// A discarded `id` is set()'s mark for a request that had none; it becomes a null pointer here so
// that the key is left out. The snapshot in `result` must not be null.
Json Requests::set_reply(const Json &id, const SetResult &result) {
    return snapshot_fields(ok_reply(id.is_discarded() ? nullptr : &id), *result.second);
}

std::vector<Target> Requests::targets(const Json &request) const {
    // An empty list is present, so it goes to the reader and does not mean every module.
    if (const Json *lines = field(request, "lines")) {
        return operands_.read_list(*lines);
    }
    std::vector<Target> all;
    for (const ModuleInfo &module : core_.modules()) {
        all.push_back({std::to_string(module.index), module.index, module.kind, std::nullopt});
    }
    return all;
}

std::optional<Json> Requests::list(Connection &, const Json &) {
    Json modules = Json::array();
    for (const ModuleInfo &module : core_.modules()) {
        // Each inner pair begins with a string, so the braces build an object. A module without a
        // name is shown with a null name, not an empty string.
        modules.push_back({{"index", module.index},
                           {"name", module.name.empty() ? Json() : Json(module.name)},
                           {"kind", kind_name(module.kind)},
                           {"type", module.type}});
    }
    return Json{{"modules", modules}};
}

std::optional<Json> Requests::get(Connection &, const Json &request) {
    const std::vector<Target> wanted = targets(request);
    // One snapshot serves the values as well as the sequence and time, so the reply is consistent
    // even if the I/O loop publishes a newer one meanwhile.
    const std::shared_ptr<const Snapshot> snapshot = core_.snapshot();
    return snapshot_fields(Json{{"values", shown_list(wanted, *snapshot)}}, *snapshot);
}

// Runs after the claim has failed, as a separate look at the holders. The line may be free again
// by then, so the last return falls back on the name that claim() gave.
std::string Requests::busy_message(const Connection &client, const std::vector<Target> &targets,
                                   const std::string &consumer) const {
    for (const Target &target : targets) {
        for (uint32_t line = 0; line < 32; ++line) {
            if ((target.mask() >> line & 1U) == 0) {
                continue;
            }
            if (const auto holder = core_.holder_of(client.holder(), target.module, line)) {
                const bool word = target.kind == ModuleKind::kAnalogOutput || target.bit;
                const std::string text =
                    word ? target.text : target.text + ":" + std::to_string(line);
                return text + " is held by " + *holder;
            }
        }
    }
    return "a line is held by " + consumer;  // released meanwhile
}

std::optional<Json> Requests::claim(Connection &client, const Json &request) {
    if (const Json *consumer = field(request, "consumer")) {
        // A consumer that is not a string becomes empty here, so one check refuses it along with
        // the empty and the overlong. The size counts bytes, not characters.
        const std::string name = consumer->is_string() ? consumer->get<std::string>() : "";
        if (name.empty() || name.size() > kMaxConsumerBytes) {
            throw RequestError(EINVAL, "consumer must be a string of 1 to 64 bytes");
        }
        refuse_nul(name, "consumer");
        // Set before the lines are read; a claim refused further down does not take the name back.
        core_.set_consumer(client.holder(), name);
    }
    const Json *lines = field(request, "lines");
    if (lines == nullptr) {
        throw RequestError(EINVAL, "lines must be a list of operands");
    }
    const std::vector<Target> wanted = operands_.read_list(*lines);
    std::string holder;
    const int result = core_.claim(client.holder(), lines_of(wanted), &holder);
    // The core returns a negative errno. EBUSY is handled apart because its message names the line
    // and its holder.
    if (result == -EBUSY) {
        throw RequestError(EBUSY, busy_message(client, wanted, holder));
    }
    if (result != 0) {
        throw RequestError(-result, "only output lines can be claimed");
    }
    return Json{{"lines", texts_of(wanted)}};
}

std::optional<Json> Requests::release(Connection &client, const Json &request) {
    const Json *lines = field(request, "lines");
    // Without "lines" the core gets an empty list and reports what it released, as the request
    // itself names nothing to answer with.
    if (lines == nullptr) {
        std::vector<LineChange> released;
        (void)core_.release(client.holder(), {}, &released);
        return Json{{"lines", operand_texts(released)}};
    }
    const std::vector<Target> given = operands_.read_list(*lines);
    // Must stay ahead of the core call: an empty list there is what the branch above passes to
    // release everything.
    if (given.empty()) {
        return Json{{"lines", Json::array()}};  // an empty list is no "all"
    }
    const int result = core_.release(client.holder(), lines_of(given), nullptr);
    if (result != 0) {
        throw RequestError(-result, "only output lines can be released");
    }
    return Json{{"lines", texts_of(given)}};
}

Json Requests::operand_texts(const std::vector<LineChange> &lines) const {
    Json texts = Json::array();
    for (const LineChange &change : lines) {
        // `change.module` is used as the position in modules(), so it must be a valid one.
        const ModuleInfo &module = core_.modules()[change.module];
        const std::string name = module.name.empty() ? std::to_string(module.index) : module.name;
        // A full mask is written as the module alone. Otherwise each set bit gives a text: mask
        // 0x5 of module 3, if it has no name, gives "3:0" and "3:2".
        if (change.mask == ~uint32_t{0}) {
            texts.push_back(name);
            continue;
        }
        for (uint32_t line = 0; line < 32; ++line) {
            if ((change.mask >> line & 1U) != 0) {
                texts.push_back(name + ":" + std::to_string(line));
            }
        }
    }
    return texts;
}

std::optional<Json> Requests::set(Connection &client, const Json &request) {
    const Json *values = field(request, "values");
    if (values == nullptr || !values->is_object() || values->empty()) {
        throw RequestError(EINVAL, "values must be an object of OPERAND: LEVEL");
    }
    std::map<uint32_t, LineChange> per_module;  // one change per module word
    for (const auto &[text, level] : values->items()) {
        const Target target = operands_.read(text);
        if (!is_output(target.kind)) {
            throw RequestError(EINVAL, text + " is not an output");
        }
        // A single line takes 0 or 1, a whole module any 32-bit word.
        const uint32_t word = word_of(level, "the level of " + text, target.bit ? 1 : ~0U);
        LineChange &change = per_module[target.module];
        change.module = target.module;
        // Different operands can cover the same line, such as "3" and "3:5". Merging them would
        // mix their levels, so any overlap of the masks is refused.
        if ((change.mask & target.mask()) != 0) {
            throw RequestError(EINVAL, "line " + text + " is given twice");
        }
        const LineChange lines = target.lines(target.bit ? word << *target.bit : word);
        change.mask |= lines.mask;
        change.bits |= lines.bits;
    }
    std::vector<LineChange> changes;
    changes.reserve(per_module.size());
    for (const auto &[module, change] : per_module) {
        changes.push_back(change);
    }
    const Json *id = field(request, "id");
    // The callback gets the connection's number and its own copy of the id, because it runs after
    // this request is gone and perhaps after the client has left too.
    const int refused = core_.set_async(
        client.holder(), std::move(changes), false,
        on_set_done_(client.id(), id == nullptr ? Json(Json::value_t::discarded) : *id));
    if (refused == -EPERM) {
        throw RequestError(EPERM, "set needs a claim of every line it sets");
    }
    if (refused != 0) {
        throw RequestError(-refused, "not set");
    }
    // Marked only once the core has accepted the set, since a refused one is answered at once and
    // gets no later reply to clear the mark. Setting it after the call is no race: the callback
    // merely queues its result, and the server's own thread clears the mark when it takes that
    // from the queue.
    client.set_pending = true;
    return std::nullopt;
}

std::optional<Json> Requests::watch(Connection &client, const Json &request) {
    // The sequence the watch starts from and the values in the reply come from this one snapshot.
    // The server counts only changes with a later sequence, so none between reply and first event
    // is lost or told twice.
    const std::shared_ptr<const Snapshot> snapshot = core_.snapshot();
    // targets() runs first; if it throws, the client's present watch is left as it was.
    client.watch(targets(request), snapshot->sequence);
    return snapshot_fields(Json{{"values", shown_list(client.watched(), *snapshot)}}, *snapshot);
}

std::optional<Json> Requests::unwatch(Connection &client, const Json &) {
    client.unwatch();
    return Json::object();
}

std::optional<Json> Requests::stats(Connection &, const Json &) {
    const FrontEnd::LoopCounters loop = core_.loop_counters();
    Json reply{{"daemon",
                {{"clients", counters_.clients},
                 {"ticks", loop.ticks},
                 {"overruns", loop.overruns},
                 {"requests", counters_.requests},
                 {"errors", counters_.errors},
                 {"events_sent", counters_.events_sent},
                 {"events_dropped", counters_.events_dropped},
                 {"refused", counters_.refused},
                 {"buffer_bytes", counters_.buffer_bytes},
                 {"buffer_bytes_max", counters_.buffer_bytes_max}}}};
    int result = 0;
    int error = 0;
    const std::string text = common::captured_text([&](FILE *out) {
        result = zelkio_show_stats(out);
        // Saved inside the callback, before the capture's own clean-up can change errno.
        error = errno;
    });
    if (result != 0) {
        // A driver that cannot be read does not fail the request: the reply stays ok and carries
        // the daemon's counters with this entry in place of "driver".
        reply["driver_error"] = {
            {"error", errno_name(error)},
            {"message", std::string("cannot read the statistics: ") + std::strerror(error)}};
        return reply;
    }
    Json lines = Json::array();
    size_t at = 0;
    while (at < text.size()) {
        // find() gives npos when no line feed is left, and min() cuts that to the end of the text.
        // "a\nb\n" gives "a" and "b", without an empty line at the end; a blank line in between is
        // kept.
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    reply["driver"] = lines;
    return reply;
}

std::optional<Json> Requests::io(Connection &, const Json &request) {
    const std::string action = text_field(request, "action");
    if (action != "start" && action != "stop") {
        throw RequestError(EINVAL, "action must be start or stop");
    }
    require_sent(action == "start" ? StartIO() : StopIO(), "cannot " + action + " the I/O");
    return Json::object();
}

std::optional<Json> Requests::var(Connection &, const Json &request) {
    const std::string name = driver_name(request, "name", &common::parse_variable_name);
    // The presence of "value" alone decides between write and read, so a null value is refused by
    // word_of() and not taken as a read.
    if (const Json *value = field(request, "value")) {
        const uint32_t word = word_of(*value, "value", ~0U);
        require_sent(WriteVariable(name.c_str(), word), "cannot write variable " + name);
        return Json::object();
    }
    uint32_t number = 0;
    require_sent(ReadVariable(name.c_str(), &number), "cannot read variable " + name);
    return Json{{"value", number}};
}

std::optional<Json> Requests::mux(Connection &, const Json &request) {
    const std::string pad = driver_name(request, "pad", &common::parse_pad_name);
    // As in var(), a "setting" that is present but null is an error, not a read.
    if (field(request, "setting") != nullptr) {
        const std::string setting = driver_name(request, "setting", &common::parse_pad_mode);
        require_sent(SetMuxPad((pad + "=" + setting).c_str()), "cannot set pad " + pad);
        return Json::object();
    }
    char *answer = GetMuxPad(pad.c_str());
    if (answer == nullptr) {
        const int error = errno;
        throw RequestError(error, "cannot read pad " + pad + ": " + std::strerror(error));
    }
    // The answer is heap memory that this function has to free, so it is copied before it goes.
    std::string setting(answer);
    std::free(answer);
    return Json{{"setting", setting}};
}

}  // namespace zelkio::daemon
