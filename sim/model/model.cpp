// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "model/model.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>

#include "flash/factory_image.h"
#include "model/default_model_text.h"
#include "model/file_bytes.h"
#include "model/toml_fields.h"

namespace zelkio::sim {
namespace {

// Turns the TOML text of a model into a checked Model, or throws ModelError with the source and,
// where known, the line. The entry points at the end parse the text and hand the root table to a
// reader, which goes through the sections in a fixed order and fills one Model as it goes. Later
// sections lean on earlier ones: modules need the table layout, wires need the modules, and the
// parameter lines repeat the layout. Files that a partition names are fetched through a
// replaceable reader, which lets the bundled model do without a file system.
constexpr uint64_t kPageSize = 4096;
constexpr uint32_t kMaxModSize = 4096;
constexpr uint32_t kWordSize = 4;
constexpr uint32_t kMaxModCount = 65536;  // far beyond any controller, short of exhausting memory
// The highest bit of a 32-bit word. It also bounds the shift that builds stuck_mask, since
// shifting a 32-bit value by 32 or more is undefined.
constexpr uint32_t kMaxBit = 31;
// 16 pages of 4096 bytes, so the default passes the alignment check made on a given base.
constexpr uint32_t kDefaultBase = 0x10000;
// Leaves 64 - 32 = 32 bytes for a module's name with its NUL.
constexpr uint32_t kDefaultModSize = 64;
constexpr uint32_t kDefaultCycleUs = 1000;
constexpr uint32_t kMinCycleUs = 50;
constexpr uint32_t kMaxCycleUs = 1000000;
constexpr uint32_t kDefaultOutputDelayUs = 300;
constexpr uint32_t kDefaultEraseSize = 0x10000;
// Programs reach a partition as "/dev/" + its device name, and only the
// "/dev/mtd*" paths lead into the root; any other name is the host's device.
constexpr std::string_view kDevicePrefix = "mtd";

// Everything a reader needs to report an error and to read a named file.
struct Context {
    std::string source;
    std::filesystem::path directory;
    FileReader read;

    [[noreturn]] void fail(uint32_t line, const std::string &message) const {
        throw ModelError(source, line, message);
    }
};

// Good for one read() only, which moves the finished model out. It relies on Fields::fail not
// returning: several helpers use a value right after the check that would have failed.
class ModelReader {
  public:
    ModelReader(Context context, const toml::table &root)
        : context_(std::move(context)), root_(context_.source, root, "model") {}

    Model read() {
        model_.source = context_.source;
        // Must come first: it sets mod_count, which sizes the module list, and mod_size, which
        // limits the names.
        read_table_layout();
        read_modules();
        // Needs the finished modules, since a wire names its ends by module and checks their
        // types.
        read_wires();
        read_parameters();
        read_driver();
        read_control();
        read_variables();
        read_stats();
        read_memory();
        read_flash();
        // Last, when every section has been asked for.
        root_.finish();
        return std::move(model_);
    }

  private:
    // Settles base, mod_size, mod_count and map_size, each from [table] or a default. Without
    // [table], three modules give a table of 3 * 64 = 192 bytes at 0x10000. The number of
    // [[module]] entries is needed before they are read, because it is the default for mod_count
    // and its lower bound.
    void read_table_layout() {
        auto fields = root_.section("table");
        const size_t given_modules = root_.has("module") ? count_modules() : 0;
        uint32_t base = kDefaultBase;
        uint32_t mod_size = kDefaultModSize;
        std::optional<uint32_t> count;
        std::optional<uint32_t> size;
        if (fields) {
            if (const toml::node *n = fields->node("base")) {
                base = fields->number_of(*n, "base", 0, std::numeric_limits<uint32_t>::max());
                // 0x10010 is refused, as it leaves a remainder of 16.
                if (base % kPageSize != 0) {
                    fields->fail(*n,
                                 "base must be a multiple of 4096 (publish an unaligned "
                                 "base with [parameters] base instead)");
                }
            }
            if (const toml::node *n = fields->node("mod_size")) {
                mod_size = fields->number_of(*n, "mod_size", kMinDescriptorSize, kMaxModSize);
                if (mod_size % kWordSize != 0) {
                    fields->fail(*n,
                                 "mod_size must be a multiple of 4, so that every word is "
                                 "aligned (publish another with [parameters] mod_size)");
                }
            }
            count = fields->number("mod_count", 0, kMaxModCount);
            size = fields->number("size");
            // A larger mod_count is fine: the descriptors beyond the given modules keep their
            // default values. A smaller one would let read_modules index past the end of the list.
            if (count && *count < given_modules) {
                fields->fail("mod_count = " + std::to_string(*count) + " is less than the " +
                             std::to_string(given_modules) + " modules given");
            }
        }
        model_.base = base;
        model_.mod_size = mod_size;
        model_.mod_count = count.value_or(static_cast<uint32_t>(given_modules));
        // Widened before multiplying, so that the product cannot wrap in 32 bits and slip past the
        // checks below.
        const uint64_t table_length = uint64_t{model_.mod_count} * mod_size;
        const auto fail = [&](const std::string &message) {
            context_.fail(fields ? fields->line() : root_.line(), "[table]: " + message);
        };
        if (size && *size < table_length) {
            fail("size = " + std::to_string(*size) + " is less than the table's " +
                 std::to_string(table_length) + " bytes");
        }
        // Guards the narrowing of the default size further down. A given size needs no such test,
        // being 32 bits wide itself and already at least as large as the table.
        if (!size && table_length > std::numeric_limits<uint32_t>::max()) {
            fail("the table does not fit in 32 bits");
        }
        // A table without descriptors still takes a page: the library maps
        // it and finds no modules, where a size of 0 would fail the mapping.
        const uint64_t default_size = model_.mod_count == 0 ? kPageSize : table_length;
        model_.map_size = size.value_or(static_cast<uint32_t>(default_size));
        // The sum is made in 64 bits. A base of 0xFFFFF000 with a size of 4096 ends exactly at 4
        // GiB and passes; one byte more fails.
        if (uint64_t{base} + model_.map_size > (uint64_t{1} << 32)) {
            fail("base + size lies beyond 4 GiB");
        }
        if (fields) {
            fields->finish();
        }
    }

    // Call only when the root has "module", as the node is used without a null check. A value that
    // is not an array counts as 0 here.
    size_t count_modules() {
        const toml::node *n = root_.node("module");
        return n->is_array() ? n->as_array()->size() : 0;
    }

    void read_modules() {
        // Gives each descriptor an entry, named in the file or not, so wires may also refer by
        // index to modules that only mod_count brought in.
        model_.modules.resize(model_.mod_count);
        std::set<std::string, std::less<>> names;
        uint32_t index = 0;
        for (const toml::table *t : root_.tables("module")) {
            Fields f(context_.source, *t, "module " + std::to_string(index));
            ModuleModel &m = model_.modules[index];
            if (const toml::node *n = f.node("name")) {
                std::string name = f.string_of(*n, "name");
                // Comes before the length check, whose unsigned subtraction would wrap if mod_size
                // were below the name's offset.
                if (model_.mod_size <= kNameOffset) {
                    f.fail(*n, "a name needs mod_size above 32");
                }
                // The 1 is for the NUL: with mod_size 64, a name may have 31 bytes.
                if (name.size() + 1 > model_.mod_size - kNameOffset) {
                    f.fail(*n, "name \"" + name + "\" does not fit in " +
                                   std::to_string(model_.mod_size - kNameOffset) +
                                   " bytes with its NUL");
                }
                // TOML strings may hold an escaped NUL, which would end the name early for anyone
                // reading it as a C string.
                if (name.find('\0') != std::string::npos) {
                    f.fail(*n, "name holds a NUL byte");
                }
                // Names must be unique because wires find their modules by name, and module_index
                // stops at the first match.
                if (!names.insert(name).second) {
                    f.fail(*n, "name \"" + name + "\" is used twice");
                }
                m.name = std::move(name);
            }
            m.type = read_type(f);
            m.value = f.number("value").value_or(0);
            // An output with no readback of its own starts out reading back its value, so value
            // has to be read first.
            m.readback = f.number("readback").value_or(m.value);
            if (const toml::array *bits = f.array("stuck_bits")) {
                for (const toml::node &bit : *bits) {
                    // Bits gather into one mask: [0, 3] gives 1 + 8 = 9, and a bit listed twice
                    // changes nothing.
                    m.stuck_mask |= 1U << f.number_of(bit, "stuck_bits item", 0, kMaxBit);
                }
                // Needs the type read above. An empty list passes on any module, since it leaves
                // the mask at 0.
                if (m.type != kDigitalOutput && m.stuck_mask != 0) {
                    f.fail(*bits, "stuck_bits needs an output module");
                }
            }
            f.finish();
            ++index;
        }
    }

    // Accepts the two words or any 32-bit number. A number is taken as it is, even one that is
    // neither digital kind, and such a module can then be neither end of a wire.
    static uint32_t read_type(Fields &f) {
        const toml::node &n = f.required("type");
        if (n.is_string()) {
            const std::string text = n.as_string()->get();
            if (text == "input") {
                return kDigitalInput;
            }
            if (text == "output") {
                return kDigitalOutput;
            }
            f.fail(n, "type \"" + text + "\" is not \"input\", \"output\" or an integer");
        }
        if (!n.is_integer()) {
            f.fail(n, "type must be \"input\", \"output\" or an integer, not " + type_name(n));
        }
        return f.number_of(n, "type", 0, std::numeric_limits<uint32_t>::max());
    }

    // A module named by name or index, which must have type `wanted`.
    uint32_t module_ref(Fields &f, std::string_view key, uint32_t wanted) {
        const toml::node &n = f.required(key);
        uint32_t index = 0;
        // A string is always looked up as a name, so "3" means a module called 3 and not the
        // module at index 3.
        if (n.is_string()) {
            const std::string name = n.as_string()->get();
            auto found = model_.module_index(name);
            if (!found) {
                f.fail(n, std::string(key) + " module \"" + name + "\" does not exist");
            }
            index = *found;
        } else if (n.is_integer()) {
            index = f.number_of(n, key, 0, std::numeric_limits<uint32_t>::max());
            if (index >= model_.modules.size()) {
                f.fail(n, std::string(key) + " module " + std::to_string(index) +
                              " does not exist (mod_count is " +
                              std::to_string(model_.modules.size()) + ")");
            }
        } else {
            f.fail(n, std::string(key) + " must be a module name or index, not " + type_name(n));
        }
        // Checked for both ways of naming, so a wire can neither start at an input nor end at an
        // output.
        if (model_.modules[index].type != wanted) {
            f.fail(n, std::string(key) + " module " + std::to_string(index) + " is not " +
                          (wanted == kDigitalOutput ? "an output" : "an input"));
        }
        return index;
    }

    void read_wires() {
        // Input lines that already have a wire, as (module, bit). Only the driven end is unique:
        // one output bit may feed several inputs, but a second wire to input 1 bit 4 fails.
        std::set<std::pair<uint32_t, uint32_t>> driven;
        uint32_t index = 0;
        for (const toml::table *t : root_.tables("wire")) {
            Fields f(context_.source, *t, "wire " + std::to_string(index));
            WireModel w;
            w.output = module_ref(f, "output", kDigitalOutput);
            w.output_bit = f.required_number("output_bit", 0, kMaxBit);
            w.input = module_ref(f, "input", kDigitalInput);
            w.input_bit = f.required_number("input_bit", 0, kMaxBit);
            w.inverted = f.boolean("inverted").value_or(false);
            w.delay_us = f.number("delay_us").value_or(0);
            w.broken = f.boolean("broken").value_or(false);
            if (!driven.emplace(w.input, w.input_bit).second) {
                f.fail("input " + std::to_string(w.input) + " bit " + std::to_string(w.input_bit) +
                       " is already driven by another wire");
            }
            f.finish();
            model_.wires.push_back(w);
            ++index;
        }
    }

    // Builds the parameter lines in one of two ways. With "lines", the list is taken whole and any
    // key that shapes the normal output is an error. Otherwise the order is "before", then base,
    // size, mod_size and mod_count, then "after". Without a [parameters] section the four table
    // lines are still published. Later lines may go with either form.
    void read_parameters() {
        auto f = root_.section("parameters");
        if (f && f->has("lines")) {
            for (const char *key : {"base", "size", "mod_size", "mod_count", "before", "after"}) {
                if (f->has(key)) {
                    f->fail(*f->node(key), std::string("lines replaces every other line; ") + key +
                                               " cannot go with it");
                }
            }
            model_.parameter_lines = checked_lines(*f, "lines");
        } else {
            if (f) {
                model_.parameter_lines = checked_lines(*f, "before");
            }
            publish_parameter(f, "base", "base=0x%x", model_.base);
            publish_parameter(f, "size", "size=0x%x", model_.map_size);
            publish_parameter(f, "mod_size", "mod_size=%u", model_.mod_size);
            publish_parameter(f, "mod_count", "mod_count=%u", model_.mod_count);
            if (f) {
                for (std::string &line : checked_lines(*f, "after")) {
                    model_.parameter_lines.push_back(std::move(line));
                }
            }
        }
        if (f) {
            for (const toml::table *t : f->tables("later")) {
                Fields later(context_.source, *t, "[[parameters.later]]");
                LaterLine l;
                l.line = later.required_string("line");
                // Checked through the node, so that an error points at the line's own text and not
                // at the table around it.
                check_line(later, *later.node("line"), l.line);
                l.after_ms = later.required_number("after_ms");
                later.finish();
                model_.later_lines.push_back(std::move(l));
            }
            f->finish();
        }
    }

    // One entry stands for one line; a line feed inside would make two of it.
    static void check_line(const Fields &f, const toml::node &at, const std::string &line) {
        if (line.find('\n') != std::string::npos) {
            f.fail(at, "a line must not hold a line feed");
        }
    }

    static std::vector<std::string> checked_lines(Fields &f, std::string_view key) {
        std::vector<std::string> lines = f.strings(key);
        if (!lines.empty()) {
            // Fetches the array again for its nodes, which carry the source positions; lines[i]
            // and element i are the same item.
            const toml::array *a = f.array(key);
            for (size_t i = 0; i < lines.size(); ++i) {
                check_line(f, *a->get(i), lines[i]);
            }
        }
        return lines;
    }

    // One of the four parameter lines: the table's value, a replacement
    // value or text, or nothing.
    void publish_parameter(std::optional<Fields> &f, const char *key, const char *format,
                           uint32_t value) {
        // A node exists only if the section does, so the branches below may use f once n is not
        // null. The table itself is not changed by what is published here: with mod_size = 100 in
        // this section, the line says 100 while the descriptors keep their real spacing.
        const toml::node *n = f ? f->node(key) : nullptr;
        if (n == nullptr) {
            model_.parameter_lines.push_back(format_line(format, value));
        } else if (n->is_integer()) {
            // A replacement integer goes through the same format as the real value, so base = 4096
            // prints as "base=0x1000".
            model_.parameter_lines.push_back(format_line(
                format, f->number_of(*n, key, 0, std::numeric_limits<uint32_t>::max())));
        } else if (n->is_string()) {
            const std::string text = n->as_string()->get();
            check_line(*f, *n, text);
            // A string is published as written after the equals sign, number or not, which allows
            // malformed values.
            model_.parameter_lines.push_back(std::string(key) + "=" + text);
        } else if (n->is_boolean() && !n->as_boolean()->get()) {
            // left out
        } else {
            f->fail(*n, std::string(key) + " must be an integer, a string or false, not " +
                            (n->is_boolean() ? std::string("true") : type_name(*n)));
        }
    }

    static std::string format_line(const char *format, uint32_t value) {
        // Room enough for the four formats: the longest key is 9 characters, and a 32-bit number
        // adds at most 10 digits.
        char line[64];
        (void)std::snprintf(line, sizeof line, format, value);
        return line;
    }

    void read_driver() {
        // Set before looking for the section, so that the defaults hold when there is no [driver]
        // at all.
        model_.cycle_us = kDefaultCycleUs;
        model_.output_delay_us = kDefaultOutputDelayUs;
        auto f = root_.section("driver");
        if (!f) {
            return;
        }
        model_.cycle_us = f->number("cycle_us", kMinCycleUs, kMaxCycleUs).value_or(kDefaultCycleUs);
        model_.output_delay_us = f->number("output_delay_us").value_or(kDefaultOutputDelayUs);
        model_.running = f->boolean("running").value_or(true);
        model_.realtime = f->boolean("realtime").value_or(false);
        f->finish();
    }

    void read_control() {
        auto f = root_.section("control");
        if (!f) {
            return;
        }
        model_.control_present = f->boolean("present").value_or(true);
        model_.control_appear_after_ms = f->number("appear_after_ms").value_or(0);
        model_.write_error = f->error_number("write_error");
        // Assigned only when given, which keeps a short write of 0 bytes distinct from no short
        // write asked for.
        if (auto count = f->number("short_write")) {
            model_.short_write = *count;
        }
        if (const toml::node *n = f->node("replies")) {
            model_.replies = reply_mode(*f, *n);
        }
        if (const toml::table *t = f->table("reply")) {
            Fields reply(context_.source, *t, "[control.reply]");
            // The keys here are free text chosen by the model, so the table is walked instead of
            // being asked for known names. toml++ keeps keys sorted, so the pairs come in key
            // order and not in file order.
            for (const auto &[key, value] : *t) {
                model_.scripted_replies.emplace_back(
                    std::string(key.str()), reply.string_of(value, std::string(key.str())));
            }
        }
        f->finish();
    }

    // Matches the exact lower-case word. A new mode needs a row here and its name in the message
    // below.
    static ReplyMode reply_mode(const Fields &f, const toml::node &n) {
        const std::string text = f.string_of(n, "replies");
        static const std::pair<const char *, ReplyMode> kModes[] = {
            {"normal", ReplyMode::kNormal},    {"none", ReplyMode::kNone},
            {"extra", ReplyMode::kExtraLines}, {"duplicate", ReplyMode::kDuplicateLines},
            {"long", ReplyMode::kLongLines},
        };
        for (const auto &[name, mode] : kModes) {
            if (text == name) {
                return mode;
            }
        }
        f.fail(n, "replies \"" + text +
                      "\" is not one of \"normal\", \"none\", \"extra\", \"duplicate\", \"long\"");
    }

    // Both tables map names of the model's choosing to values, numbers for [variables] and strings
    // for [mux], so no key is unknown and finish() is not called.
    void read_variables() {
        if (const toml::table *t = root_.table("variables")) {
            Fields f(context_.source, *t, "[variables]");
            for (const auto &[key, value] : *t) {
                const std::string name(key.str());
                model_.variables.emplace_back(
                    name, f.number_of(value, name, 0, std::numeric_limits<uint32_t>::max()));
            }
        }
        if (const toml::table *t = root_.table("mux")) {
            Fields f(context_.source, *t, "[mux]");
            for (const auto &[key, value] : *t) {
                const std::string pad(key.str());
                model_.mux_pads.emplace_back(pad, f.string_of(value, pad));
            }
        }
    }

    void read_stats() {
        auto f = root_.section("stats");
        if (!f) {
            return;
        }
        model_.live_stats = f->boolean("live").value_or(true);
        model_.stats_lines = checked_lines(*f, "lines");
        f->finish();
    }

    void read_memory() {
        auto f = root_.section("memory");
        if (!f) {
            return;
        }
        model_.memory_present = f->boolean("present").value_or(true);
        model_.memory_deny = f->error_number("deny");
        f->finish();
    }

    void read_flash() {
        // The partitions below are read whether or not there is an [mtd] section.
        if (auto f = root_.section("mtd")) {
            model_.mtd_present = f->boolean("present").value_or(true);
            model_.mtd_deny = f->error_number("deny");
            model_.mtd_table = f->string("table");
            f->finish();
        }
        std::set<std::string> devices;
        uint32_t index = 0;
        for (const toml::table *t : root_.tables("partition")) {
            Fields f(context_.source, *t, "partition " + std::to_string(index));
            PartitionModel p = read_partition(f, index);
            // Catches a default name that meets a given one too: if partition 0 sets device =
            // "mtd1", partition 1 without a device also becomes mtd1 and fails.
            if (!devices.insert(p.device).second) {
                f.fail("device " + p.device + " is used twice");
            }
            f.finish();
            model_.partitions.push_back(std::move(p));
            ++index;
        }
    }

    // Reads the partition's fields, then takes its content from at most one of xml, text, hex and
    // file. An xml document becomes an image of exactly the size asked for and so needs one; the
    // others are raw bytes for which size is optional.
    PartitionModel read_partition(Fields &f, uint32_t index) {
        PartitionModel p;
        p.name = f.required_string("name");
        // The kernel's /proc/mtd gives each partition one line with its name in double quotes, and
        // either character would break that form.
        if (p.name.find('"') != std::string::npos || p.name.find('\n') != std::string::npos) {
            f.fail(*f.node("name"), "name must not hold a double quote or a line feed");
        }
        // The number is the partition's place in the file: the third one without a device becomes
        // mtd2.
        p.device = f.string("device").value_or(std::string(kDevicePrefix) + std::to_string(index));
        // A slash would lead to another directory, and a colon ends the device name in a /proc/mtd
        // line.
        if (p.device.find_first_of("/:\n") != std::string::npos) {
            f.fail(*f.node("device"),
                   "device must be a plain file name, without '/', ':' or a line feed");
        }
        if (!p.device.starts_with(kDevicePrefix)) {
            f.fail(*f.node("device"),
                   "device \"" + p.device + "\" does not begin with " + std::string(kDevicePrefix));
        }
        p.erasesize = f.number("erasesize").value_or(kDefaultEraseSize);
        const std::optional<uint32_t> size = f.number("size", 0, kMaxPartitionSize);
        p.deny = f.error_number("deny");
        p.unreadable = f.boolean("unreadable").value_or(false);

        const char *given = nullptr;
        for (const char *key : {"xml", "text", "hex", "file"}) {
            // Remembers the first key found and fails at the second, so a partition with both text
            // and file is told that "file and text" cannot go together.
            if (f.has(key)) {
                if (given != nullptr) {
                    f.fail(*f.node(key),
                           std::string(key) + " and " + given + " cannot both give the content");
                }
                given = key;
            }
        }
        const std::string_view source = given == nullptr ? "" : given;
        if (source == "xml") {
            const toml::node &at = *f.node("xml");
            if (!size) {
                f.fail(at, "an xml partition needs a size");
            }
            const std::string document = read_named_file(f, at, f.string_of(at, "xml"));
            // Comes back empty when the document and its CRC exceed the size, which is the user's
            // mistake and is reported at the xml key.
            auto image = factory_image(document, *size);
            if (!image) {
                f.fail(at, "the document (" + std::to_string(document.size()) +
                               " bytes) and its CRC do not fit in size " + std::to_string(*size));
            }
            p.content = std::move(*image);
        } else {
            std::string raw;
            if (source == "text") {
                raw = f.required_string("text");
            } else if (source == "hex") {
                raw = decode_hex(f, *f.node("hex"));
            } else if (source == "file") {
                const toml::node &at = *f.node("file");
                raw = read_named_file(f, at, f.string_of(at, "file"));
            }
            // Without a content key raw stays empty and exceeds neither limit, so both failures
            // have a node to point at.
            if (size && raw.size() > *size) {
                f.fail(*f.node(source), "the content (" + std::to_string(raw.size()) +
                                            " bytes) exceeds size " + std::to_string(*size));
            }
            if (!size && raw.size() > kMaxPartitionSize) {
                f.fail(*f.node(source), "the content exceeds the largest partition");
            }
            p.content = erased_to(std::move(raw), size.value_or(0));
        }
        // Taken from the finished content and not from the size key, so the two cannot disagree.
        p.size = static_cast<uint32_t>(p.content.size());
        return p;
    }

    // A relative name starts from the model's directory. Whatever the reader throws is reported
    // again at the line that named the file, so the user sees where the name came from.
    std::string read_named_file(const Fields &f, const toml::node &at, const std::string &name) {
        const std::filesystem::path path = context_.directory / name;  // kept whole if absolute
        try {
            return context_.read ? context_.read(path) : read_regular_file(path);
        } catch (const std::exception &e) {
            f.fail(at, e.what());
        }
    }

    // Pairs digits into bytes, with high holding the first digit of a pair or -1 between pairs.
    // "4a" sets high to 4 and then pushes 4 * 16 + 10 = 74. White space is skipped anywhere, even
    // inside a pair.
    static std::string decode_hex(const Fields &f, const toml::node &at) {
        const std::string text = f.string_of(at, "hex");
        std::string bytes;
        int high = -1;
        for (const char ch : text) {
            // The casts matter: these functions are undefined for a negative char, which a
            // non-ASCII byte can be.
            if (std::isspace(static_cast<unsigned char>(ch)) != 0) {
                continue;
            }
            if (std::isxdigit(static_cast<unsigned char>(ch)) == 0) {
                f.fail(at, std::string("hex holds '") + ch + "', which is not a hexadecimal digit");
            }
            const int digit = std::isdigit(static_cast<unsigned char>(ch)) != 0
                                  ? ch - '0'
                                  : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<char>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0) {
            f.fail(at, "hex holds an odd number of digits");
        }
        return bytes;
    }

    // The order of these members matters: root_ is built from context_.source, as the
    // constructor's argument has been moved from by then.
    Context context_;
    Fields root_;
    Model model_;
};

}  // namespace

ModelError::ModelError(const std::string &file, uint32_t line, const std::string &message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         message),
      line_(line) {}

// 2 << 32 is 8 GiB. The furthest end of a mapping is twice the largest 32-bit number, 2^33 - 2,
// just inside it.
uint64_t Model::memory_file_size() const {
    // Any 32-bit base with any 32-bit size: a program that maps what a
    // faulty parameter line says reads zeros, as from unused physical
    // memory, instead of dying of SIGBUS beyond the end of the file.
    return uint64_t{2} << 32;
}

// Modules without a name are passed over and can be reached by index only.
std::optional<uint32_t> Model::module_index(std::string_view name) const {
    for (uint32_t i = 0; i < modules.size(); ++i) {
        if (modules[i].name && *modules[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

Model parse_model_text(std::string_view text, const std::string &source,
                       const std::filesystem::path &directory, const FileReader &read) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error &e) {
        // Syntax errors take the same form as errors in the values, so a caller has one exception
        // type to handle.
        throw ModelError(source, e.source().begin.line, std::string(e.description()));
    }
    return ModelReader(Context{source, directory, read}, root).read();
}

Model parse_model_file(const std::filesystem::path &path) {
    std::string text;
    try {
        text = read_regular_file(path);
    } catch (const UnreadableFile &e) {
        // Uses the bare reason, because ModelError puts the path in front and the full message
        // would name it twice.
        throw ModelError(path.string(), 0, "cannot read the model file: " + e.reason());
    }
    // Files named in models/a.toml are looked for in models. For a plain a.toml the parent is
    // empty and names stay relative to the working directory.
    return parse_model_text(text, path.string(), path.parent_path());
}

Model default_model() {
    const FileReader embedded = [](const std::filesystem::path &path) -> std::string {
        // Looks at the last part of the path only. Any other name throws, and read_named_file
        // turns that into an error at the line that asked for it.
        if (path.filename() == "factory.xml") {
            return std::string(kDefaultFactoryXml);
        }
        throw std::runtime_error("the default model has no file " + path.string());
    };
    return parse_model_text(kDefaultModelToml, "default.toml", "", embedded);
}

}  // namespace zelkio::sim
