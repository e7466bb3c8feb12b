// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's request reader on any line a local client may send: it must
// give the document the line holds when that is an object nested no deeper
// than the bound whose id (if any) is valid, and otherwise the refusal
// that says why; every reply must print.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "local/request_line.h"

namespace {

using zelkio::daemon::Json;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// How deep arrays and objects nest in `value` (a scalar: 0), without
// recursing: the reference parse below may be deeper than any stack.
int depth_of(const Json &value) {
    std::vector<std::pair<const Json *, int>> todo{{&value, 1}};
    int deepest = 0;
    while (!todo.empty()) {
        const auto [at, depth] = todo.back();
        todo.pop_back();
        if (!at->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (const Json &child : *at) {
            todo.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

// The refusal: no "ok", an error name, a message; the id as stated.
void check_refusal(const Json &reply, const std::string &error, bool id_null) {
    require(reply.is_object() && reply.at("ok") == false);
    require(reply.at("error") == error && reply.at("message").is_string());
    require(id_null ? reply.contains("id") && reply.at("id").is_null() : !reply.contains("id"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    const zelkio::daemon::RequestLine read = zelkio::daemon::read_request(line);
    // What the zelkiod connection sends, invalid UTF-8 and all.
    const Json &shown = read.request ? *read.request : read.refusal;
    (void)shown.dump(-1, ' ', false, Json::error_handler_t::replace);

    const Json reference = Json::parse(line, nullptr, false);
    if (reference.is_discarded()) {
        check_refusal(read.refusal, "EBADMSG", true);
    } else if (depth_of(reference) > zelkio::daemon::kMaxRequestDepth ||
               (reference.is_object() && reference.contains("id") &&
                !zelkio::daemon::is_valid_id(reference["id"]))) {
        check_refusal(read.refusal, "EINVAL", true);
    } else if (!reference.is_object()) {
        check_refusal(read.refusal, "EINVAL", false);
    } else {
        require(read.request && *read.request == reference);
    }
    return 0;
}
