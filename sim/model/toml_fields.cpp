// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "model/toml_fields.h"

#include "model/model.h"

namespace zelkio::sim {
namespace {

// Turns nodes of a parsed TOML table into checked C++ values, or throws a ModelError that carries
// the line of the offending node or table. Lookups by key go through node(), which records the key
// as used; the value then passes a type check in expect() and, for integers, a range check in
// number_of(). Optional getters return an empty result for an absent key, while the required ones
// fail. finish() compares the table with the recorded keys, so it must run after the last lookup.
constexpr int kMaxErrno = 4095;

// `n` as a T (toml::table, toml::array, or the toml::value of a boolean,
// string or integer); anything else fails "KEY REQUIREMENT, not <what it is>".
template <typename T>
const auto &expect(const Fields &f, const toml::node &n, std::string_view key,
                   std::string_view requirement) {
    // as<T>() gives null on a type mismatch and converts nothing: 1.0 is refused where an integer
    // is wanted.
    const auto *value = n.as<T>();
    if (value == nullptr) {
        f.fail(n, std::string(key) + " " + std::string(requirement) + ", not " + type_name(n));
    }
    // Reached only with a non-null value, because fail() throws. The reference points into the
    // parsed tree and is valid no longer than that tree.
    return *value;
}

// The key's node as a T, or null when the key is absent.
template <typename T>
const auto *expect_key(Fields &f, std::string_view key, std::string_view requirement) {
    const toml::node *n = f.node(key);
    return n == nullptr ? nullptr : &expect<T>(f, *n, key, requirement);
}

}  // namespace

uint32_t line_of(const toml::node &node) {
    return node.source().begin.line;
}

std::string type_name(const toml::node &node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        default:
            return "a date or time";
    }
}

const toml::node *Fields::node(std::string_view key) {
    // Recorded before the lookup and even when the key is absent, so asking for an optional key is
    // enough to make it known to finish().
    used_.emplace(key);
    return table_.get(key);
}

const toml::node &Fields::required(std::string_view key) {
    const toml::node *n = node(key);
    if (n == nullptr) {
        fail("missing required key " + std::string(key));
    }
    return *n;
}

void Fields::fail(const toml::node &at, const std::string &message) const {
    throw ModelError(source_, line_of(at), where_ + ": " + message);
}

void Fields::fail(const std::string &message) const {
    // With no node to point at, as for a missing key, the message gives the line where the table
    // begins.
    throw ModelError(source_, line(), where_ + ": " + message);
}

std::optional<uint32_t> Fields::number(std::string_view key, uint32_t min, uint32_t max) {
    const toml::node *n = node(key);
    if (n == nullptr) {
        return std::nullopt;
    }
    return number_of(*n, key, min, max);
}

uint32_t Fields::number_of(const toml::node &n, std::string_view key, uint32_t min,
                           uint32_t max) const {
    const int64_t v = expect<int64_t>(*this, n, key, "must be an integer").get();
    // Compared as 64-bit values before narrowing; otherwise -1 would wrap to 4294967295 and pass
    // as a valid number.
    if (v < static_cast<int64_t>(min) || v > static_cast<int64_t>(max)) {
        fail(n, std::string(key) + " = " + std::to_string(v) + " is out of range " +
                    std::to_string(min) + ".." + std::to_string(max));
    }
    return static_cast<uint32_t>(v);
}

uint32_t Fields::required_number(std::string_view key, uint32_t min, uint32_t max) {
    return number_of(required(key), key, min, max);
}

int Fields::error_number(std::string_view key) {
    // The upper bound keeps the cast to int lossless. An explicit 0 and an absent key give the
    // same result.
    return static_cast<int>(number(key, 0, kMaxErrno).value_or(0));
}

std::optional<bool> Fields::boolean(std::string_view key) {
    // Tests whether the key is present, not its value: a key set to false yields false, not an
    // empty optional.
    if (const auto *value = expect_key<bool>(*this, key, "must be true or false")) {
        return value->get();
    }
    return std::nullopt;
}

std::optional<std::string> Fields::string(std::string_view key) {
    const toml::node *n = node(key);
    if (n == nullptr) {
        return std::nullopt;
    }
    return string_of(*n, key);
}

std::string Fields::string_of(const toml::node &n, std::string_view key) const {
    return expect<std::string>(*this, n, key, "must be a string").get();
}

std::string Fields::required_string(std::string_view key) {
    return string_of(required(key), key);
}

std::vector<std::string> Fields::strings(std::string_view key) {
    std::vector<std::string> out;
    if (const toml::array *a = array(key)) {
        for (const toml::node &item : *a) {
            // Passing the item itself makes a failure name the item's own line, which matters in
            // an array spread over several lines.
            out.push_back(string_of(item, std::string(key) + " item"));
        }
    }
    return out;
}

const toml::array *Fields::array(std::string_view key) {
    return expect_key<toml::array>(*this, key, "must be an array");
}

const toml::table *Fields::table(std::string_view key) {
    return expect_key<toml::table>(*this, key, "must be a table");
}

std::vector<const toml::table *> Fields::tables(std::string_view key) {
    std::vector<const toml::table *> out;
    if (const toml::array *a = array(key)) {
        for (const toml::node &item : *a) {
            // Stores addresses of tables inside the parsed tree, not copies, so the tree must
            // outlive the returned vector.
            out.push_back(&expect<toml::table>(*this, item, key, "must hold tables"));
        }
    }
    return out;
}

std::optional<Fields> Fields::section(std::string_view key) {
    if (const toml::table *t = table(key)) {
        // The new Fields starts with its own empty set of used keys. The parent's finish() sees
        // only the section's name, so unknown keys inside are caught only by calling finish() on
        // the section too.
        return Fields(source_, *t, "[" + std::string(key) + "]");
    }
    return std::nullopt;
}

void Fields::finish() const {
    // Tables iterate in key order, so of several unknown keys the alphabetically first is
    // reported, not the topmost in the file.
    for (const auto &[key, value] : table_) {
        if (used_.count(key.str()) == 0) {
            throw ModelError(source_, key.source().begin.line,
                             where_ + ": unknown key " + std::string(key.str()));
        }
    }
}

}  // namespace zelkio::sim
