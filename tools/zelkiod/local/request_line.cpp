// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/request_line.h"

#include <cerrno>
#include <cstring>

namespace zelkio::daemon {
namespace {

bool opens_level(Json::parse_event_t event) {
    return event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
}

RequestLine refused(const Json *id, int error, const std::string &message) {
    return {std::nullopt, error_reply(id, error, message)};
}

}  // namespace

std::string errno_name(int error) {
    const char *name = strerrorname_np(error);
    return name != nullptr ? name : "E" + std::to_string(error);
}

Json error_reply(const Json *id, int error, const std::string &message) {
    Json reply;
    if (id != nullptr) {
        reply["id"] = *id;
    }
    reply["ok"] = false;
    reply["error"] = errno_name(error);
    reply["message"] = message;
    return reply;
}

bool is_valid_id(const Json &id) {
    // A number beyond 64 bits, or with a fraction or exponent, is parsed
    // as a double and would come back other than sent.
    return id.is_string() || id.is_number_integer();
}

RequestLine read_request(const std::string &line) {
    // The parser keeps its own stack on the heap, but copying, comparing
    // and printing a document recurse: a level beyond the bound is dropped
    // as it opens, so that no deeper document is ever built.
    bool too_deep = false;
    const Json request = Json::parse(
        line,
        [&too_deep](int depth, Json::parse_event_t event, Json &) {
            if (opens_level(event) && depth >= kMaxRequestDepth) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
    const Json null_id;
    if (request.is_discarded()) {
        return refused(&null_id, EBADMSG, "the line is not valid JSON");
    }
    if (too_deep) {
        return refused(&null_id, EINVAL,
                       "a request nests at most " + std::to_string(kMaxRequestDepth) +
                           " levels of objects and arrays");
    }
    if (!request.is_object()) {
        return refused(nullptr, EINVAL, "a request must be a JSON object");
    }
    const auto id = request.find("id");
    if (id != request.end() && !is_valid_id(*id)) {
        return refused(&null_id, EINVAL,
                       "id must be a string or a whole number from -9223372036854775808 to "
                       "18446744073709551615");
    }
    return {request, Json()};
}

}  // namespace zelkio::daemon
