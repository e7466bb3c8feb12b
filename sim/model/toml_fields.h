// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Typed reading of the TOML tables of a model file, with the messages its
// author sees: "SOURCE:LINE: WHERE: KEY must be a string, not an integer".
// Every failure throws a ModelError.
#ifndef ZELKIO_SIM_MODEL_TOML_FIELDS_H
#define ZELKIO_SIM_MODEL_TOML_FIELDS_H

#include <toml++/toml.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkio::sim {

// The line `node` begins on.
uint32_t line_of(const toml::node &node);
// What `node` is, for messages: "a table", "an integer", ...
std::string type_name(const toml::node &node);

// One TOML table with typed access to its keys. finish() reports the first
// key that nothing asked for, so misspelt keys never pass silently.
// `source` names the file in messages and outlives the Fields; `where` names
// the table ("[driver]", "module 2").
class Fields {
  public:
    Fields(const std::string &source, const toml::table &table, std::string where)
        : source_(source), table_(table), where_(std::move(where)) {}

    const std::string &where() const { return where_; }
    uint32_t line() const { return line_of(table_); }

    // The key's node, or null when it is absent; the key counts as read.
    const toml::node *node(std::string_view key);
    // The key's node; fails when it is absent.
    const toml::node &required(std::string_view key);
    bool has(std::string_view key) const { return table_.contains(key); }

    [[noreturn]] void fail(const toml::node &at, const std::string &message) const;
    [[noreturn]] void fail(const std::string &message) const;

    std::optional<uint32_t> number(std::string_view key, uint32_t min = 0,
                                   uint32_t max = std::numeric_limits<uint32_t>::max());
    uint32_t number_of(const toml::node &n, std::string_view key, uint32_t min, uint32_t max) const;
    uint32_t required_number(std::string_view key, uint32_t min = 0,
                             uint32_t max = std::numeric_limits<uint32_t>::max());
    // An errno number (0 when the key is absent).
    int error_number(std::string_view key);
    std::optional<bool> boolean(std::string_view key);
    std::optional<std::string> string(std::string_view key);
    std::string string_of(const toml::node &n, std::string_view key) const;
    std::string required_string(std::string_view key);
    // An array of strings; empty when the key is absent.
    std::vector<std::string> strings(std::string_view key);
    const toml::array *array(std::string_view key);
    const toml::table *table(std::string_view key);
    // The tables of an array of tables ([[key]]).
    std::vector<const toml::table *> tables(std::string_view key);
    // The sub-table `key` ("[key]" in messages), if it is given.
    std::optional<Fields> section(std::string_view key);

    void finish() const;

  private:
    const std::string &source_;
    const toml::table &table_;
    std::string where_;
    std::set<std::string, std::less<>> used_;
};

}  // namespace zelkio::sim

#endif
