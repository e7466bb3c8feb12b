// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A request line as a client sends it, read into a request or refused with
// the error reply it gets. Anyone who can connect sends these lines, so
// nothing here trusts them: the nesting is bounded before a document is
// built, and the id that a reply repeats is one that comes back as sent.
#ifndef ZELKIOD_LOCAL_REQUEST_LINE_H
#define ZELKIOD_LOCAL_REQUEST_LINE_H

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelkio::daemon {

using Json = nlohmann::ordered_json;

// The deepest nesting of objects and arrays in a request, the request
// object itself being one level. Every request needs two at most.
inline constexpr int kMaxRequestDepth = 16;

// The errno's name, as replies give it: "EBUSY".
std::string errno_name(int error);

// An error reply: {"id":..., "ok":false, "error":"EBUSY", "message":...}.
Json error_reply(const Json *id, int error, const std::string &message);

// Whether `id` is one that a reply repeats exactly: a string, or a whole
// number that fits 64 bits (signed or unsigned).
bool is_valid_id(const Json &id);

// A line read: the request, or else the reply that refuses the line.
struct RequestLine {
    std::optional<Json> request;  // an object; its "id", if any, valid
    Json refusal;
};

// Reads one line (without its line feed). Refused, with the id null: a line
// that is not JSON (EBADMSG), that nests deeper than kMaxRequestDepth or
// whose id is not valid (EINVAL); without an id: JSON that is not an
// object (EINVAL).
RequestLine read_request(const std::string &line);

}  // namespace zelkio::daemon

#endif
