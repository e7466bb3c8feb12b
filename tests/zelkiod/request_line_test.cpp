// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The local request reader on hostile lines: nesting at and beyond the
// bound, ids that a reply could not repeat as sent, lines that are no
// request at all.

#include <gtest/gtest.h>

#include <string>

#include "local/request_line.h"
#include "rows.h"

namespace zelkio::daemon {
namespace {

using zelkio::test::PrintTo;

// Arrays inside one another with `inside` in the innermost: nested(2, "1") is [[1]]. A negative
// count, cast to size_t, would ask for a huge string.
std::string nested(int levels, const std::string &inside = "") {
    return std::string(static_cast<size_t>(levels), '[') + inside +
           std::string(static_cast<size_t>(levels), ']');
}

// Objects inside one another, each the value of the outer one's "a": objects(2, "{}") is
// {"a":{"a":{}}}, three levels, as `inside` may add its own. `inside` must be a JSON value, or
// nothing would follow the last colon.
std::string objects(int levels, const std::string &inside) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += R"({"a":)";
    }
    return text + inside + std::string(static_cast<size_t>(levels), '}');
}

// The id is null even when the line held a usable one, as in the row with id 1 and 17 levels.
const std::string kTooDeep =
    R"({"id":null,"ok":false,"error":"EINVAL","message":"a request nests at most 16 levels of objects and arrays"})";
// The bounds are -2^63 and 2^64-1; the rows try both, and the next number beyond each.
const std::string kBadId =
    R"({"id":null,"ok":false,"error":"EINVAL","message":"id must be a string or a whole number from -9223372036854775808 to 18446744073709551615"})";

struct LineRow {
    const char *name;
    std::string line;
    std::string reply;  // the refusal as sent; empty: the line is a request
};

class RequestReader : public ::testing::TestWithParam<LineRow> {};

TEST_P(RequestReader, ReadsOrRefusesTheLine) {
    const RequestLine read = read_request(GetParam().line);
    if (GetParam().reply.empty()) {
        // ASSERT ends the test here, so the check below never reads through an absent request.
        // That check compares text, so an accepted row must be written just as dump prints it,
        // without blanks.
        ASSERT_TRUE(read.request) << read.refusal.dump();
        // Printed again it is the line: the id comes back exactly as sent.
        EXPECT_EQ(read.request->dump(), GetParam().line);
    } else {
        EXPECT_FALSE(read.request);
        EXPECT_EQ(read.refusal.dump(), GetParam().reply);
    }
}

// The object around "x" counts as a level: with 15 arrays it makes 16, the bound; with 16 arrays,
// or 15 objects holding {}, it makes 17. Some rows fix which refusal wins: depth over a bad id or
// a top level that is no object, broken JSON over depth. The reply to [1,2] has no id member at
// all, not a null one.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestReader,
    ::testing::Values(
        LineRow{"at_the_bound", R"({"id":1,"op":"list","x":)" + nested(15) + "}", ""},
        LineRow{"beyond_the_bound", R"({"id":1,"op":"list","x":)" + nested(16) + "}", kTooDeep},
        LineRow{"objects_beyond_the_bound", R"({"op":"list","x":)" + objects(15, "{}") + "}",
                kTooDeep},
        LineRow{"an_id_15000_deep", R"({"id":)" + nested(15000) + "}", kTooDeep},
        LineRow{"a_top_level_array_15000_deep", nested(15000), kTooDeep},
        LineRow{
            "15000_opened_never_closed", std::string(15000, '['),
            R"({"id":null,"ok":false,"error":"EBADMSG","message":"the line is not valid JSON"})"},
        LineRow{"largest_id", R"({"id":18446744073709551615,"op":"list"})", ""},
        LineRow{"smallest_id", R"({"id":-9223372036854775808,"op":"list"})", ""},
        LineRow{"string_id", R"({"id":"a\u0000b","op":"list"})", ""},
        LineRow{"no_id", R"({"op":"list"})", ""},
        LineRow{"id_of_30_digits", R"({"id":123456789012345678901234567890,"op":"list"})", kBadId},
        LineRow{"id_beyond_64_bits", R"({"id":18446744073709551616,"op":"list"})", kBadId},
        LineRow{"id_below_64_bits", R"({"id":-9223372036854775809,"op":"list"})", kBadId},
        LineRow{"whole_id_written_as_a_fraction", R"({"id":1.0,"op":"list"})", kBadId},
        LineRow{"id_with_an_exponent", R"({"id":1e3,"op":"list"})", kBadId},
        LineRow{"null_id", R"({"id":null,"op":"list"})", kBadId},
        LineRow{"true_id", R"({"id":true,"op":"list"})", kBadId},
        LineRow{"object_id", R"({"id":{"n":1},"op":"list"})", kBadId},
        LineRow{"array_id", R"({"id":[1],"op":"list"})", kBadId},
        LineRow{"not_an_object", "[1,2]",
                R"({"ok":false,"error":"EINVAL","message":"a request must be a JSON object"})"},
        LineRow{
            "not_json", "not json",
            R"({"id":null,"ok":false,"error":"EBADMSG","message":"the line is not valid JSON"})"}),
    zelkio::test::row_name);

}  // namespace
}  // namespace zelkio::daemon
