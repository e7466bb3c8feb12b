// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio-sim's HTTP interface as its users meet it: requests over TCP and
// over the root's socket, each judged by its status and by what a program
// under the simulator (zelkio) then reads; the browser's guards; the event
// stream; and the input and fault commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "rows.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelkio::test::build_setting;
using zelkio::test::Finished;
using zelkio::test::PrintTo;
using zelkio::test::run_process;
using zelkio::test::ServedSim;
using zelkio::test::sim_command;

std::string model() {
    return build_setting("ZELKIO_HTTP_TEST_MODEL");
}

// A served controller with its TCP port, and a program's view of it.
class Served {
  public:
    // Port 0 lets the system choose a free one, so the real port has to be read from the panel
    // line the server prints, along with the address and the token. If that line does not come
    // within 30 s, port_ stays 0 and up() is false.
    Served() : sim_(model(), {"--http", "0"}) {
        // The newline at the end belongs to the pattern: output arrives in pieces, and without it
        // a token cut short would match too.
        const std::regex panel(R"(panel: http://([0-9.]+):(\d+)/#token=([0-9a-f]+)\n)");
        std::smatch m;
        (void)sim_.server().collect_until(
            [&](const std::string &out) { return std::regex_search(out, m, panel); }, 30s);
        // A match refers to the string it was found in, and the one handed to the lambda need not
        // live on. The search is therefore run again on a copy that outlasts the use of m.
        const std::string out = sim_.server().output_so_far();
        if (std::regex_search(out, m, panel)) {
            host_ = m[1].str();
            port_ = std::stoi(m[2].str());
            token_ = m[3].str();
        }
    }

    bool up() const { return sim_.up() && port_ > 0; }
    const std::string &token() const { return token_; }
    int port() const { return port_; }
    std::string host_port() const { return host_ + ":" + std::to_string(port_); }
    const std::filesystem::path &root() const { return sim_.root(); }
    const std::string &host() const { return host_; }
    // The server's resident memory, in KiB (VmRSS); -1 when unknown.
    long resident_kib() {
        // Reads the file word by word up to the label; the number after it is in KiB. A server
        // that has gone leaves nothing to read and gives -1.
        std::ifstream status("/proc/" + std::to_string(sim_.server().pid()) + "/status");
        std::string word;
        while (status >> word) {
            if (word == "VmRSS:") {
                long kib = -1;
                status >> kib;
                return kib;
            }
        }
        return -1;
    }

    // Makes a new client at each call, so the event reader's endless request and a test's own
    // posts do not share a connection.
    httplib::Client web() const {
        httplib::Client client(host_, port_);
        client.set_read_timeout(30s);
        return client;
    }
    // The root's socket: no token, no browser.
    httplib::Client local() const {
        // With the address family set to AF_UNIX, httplib takes the host for the path of a socket.
        httplib::Client client((sim_.root() / "zelkio-sim.sock").string());
        client.set_address_family(AF_UNIX);
        client.set_read_timeout(30s);
        return client;
    }

    // POST with the token and the server's own origin.
    httplib::Result post(const std::string &action, const std::string &body) const {
        // What the panel itself would send, so a refusal of such a request is about its action or
        // body and not about the guards.
        return web().Post("/api/" + action,
                          {{"X-Zelkio-Token", token_}, {"Origin", "http://" + host_port()}}, body,
                          "application/json");
    }
    // The state without what moves on its own.
    json plant() const {
        // A failed read gives a JSON null instead of an exception, which is why StateShowsTheModel
        // first asserts that it has an object.
        const httplib::Result res = local().Get("/api/state");
        if (!res || res->status != 200) {
            return nullptr;
        }
        json state = json::parse(res->body);
        // Tests compare two snapshots for equality to show that a refused request changed nothing;
        // these two parts would make them differ without any such request. A test that needs the
        // commands reads /api/state itself.
        state.erase("statistics");
        state.erase("commands");
        return state;
    }
    Finished zelkio(const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {build_setting("ZELKIO_PATH")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, sim_.env(), 30s);
    }

  private:
    ServedSim sim_;
    std::string host_;
    int port_ = 0;
    std::string token_;
};

// googletest builds a new fixture for each test, and with it a new Served, so an input or a fault
// set by one row is not there for the next.
class HttpTest : public ::testing::Test {
  protected:
    // Checked here and not in Served's constructor, since a fatal failure in SetUp keeps the test
    // body from running against a server that is not there.
    void SetUp() override { ASSERT_TRUE(served_.up()) << "serve --http 0 did not come up"; }
    Served served_;
};

// --- the API: each request's status, and what a program then sees ---

struct ApiRow {
    const char *name;
    const char *action;
    const char *body;
    int status;
    // A JSON pointer, in which a slash inside a key is written ~1:
    // "/faults/refused_file/~1dev~1mem" leads to the key "/dev/mem".
    const char *pointer;               // into /api/state afterwards, "" for none
    const char *shows;                 // the JSON found there
    std::vector<std::string> program;  // zelkio's arguments, none: not run
    int program_status;
    // Compared only when program_status is 0; rows whose program fails leave it empty.
    const char *program_out;
};

class HttpApi : public HttpTest, public ::testing::WithParamInterface<ApiRow> {};

TEST_P(HttpApi, StatusAndEffect) {
    const ApiRow &row = GetParam();
    // Taken before the request, for the comparison that rows with a refusal make afterwards.
    const json before = served_.plant();
    const httplib::Result res = served_.post(row.action, row.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status) << res->body;
    const json reply = json::parse(res->body);
    if (row.status == 200) {
        EXPECT_EQ(reply, json({{"ok", true}}));
    } else {
        ASSERT_TRUE(reply.contains("error")) << res->body;
        // The error must be a single line, so that a program can print it as it is.
        EXPECT_EQ(reply["error"].get<std::string>().find('\n'), std::string::npos);
        EXPECT_EQ(served_.plant(), before) << "a refused request changed nothing";
    }
    if (*row.pointer != '\0') {
        // Read after the reply, so the effect has to be in the state by the time the server
        // answers. A pointer to nothing makes at() throw, which fails the test.
        EXPECT_EQ(served_.plant().at(json::json_pointer(row.pointer)), json::parse(row.shows));
    }
    if (!row.program.empty()) {
        // The second look at the same effect, through a program under the simulator: the state
        // could show a change that programs do not meet.
        const Finished f = served_.zelkio(row.program);
        EXPECT_EQ(f.status, row.program_status) << f.err;
        if (row.program_status == 0) {
            EXPECT_EQ(f.out, row.program_out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpApi,
    ::testing::Values(
        ApiRow{"InputByName",
               "input",
               R"({"module":"DI1","line":5,"level":1})",
               200,
               "/modules/1/value",
               "32",
               {"get", "DI1:5"},
               0,
               "1\n"},
        ApiRow{"InputByIndexWithFlag",
               "input",
               R"({"module":1,"line":31,"level":true})",
               200,
               "",
               "",
               {"get", "DI1:31"},
               0,
               "1\n"},
        ApiRow{"InputLow",
               "input",
               R"({"module":"DI1","line":5,"level":0})",
               200,
               "",
               "",
               {"get", "DI1:5"},
               0,
               "0\n"},
        ApiRow{"InputAWireDrives",
               "input",
               R"({"module":"DI1","line":0,"level":1})",
               409,
               "",
               "",
               {"get", "DI1:0"},
               0,
               "0\n"},
        ApiRow{"InputOfAnOutput",
               "input",
               R"({"module":"DO1","line":3,"level":1})",
               409,
               "",
               "",
               {"get", "DO1:3"},
               0,
               "0\n"},
        ApiRow{"InputOfNoModule",
               "input",
               R"({"module":"DI9","line":3,"level":1})",
               404,
               "",
               "",
               {},
               0,
               ""},
        ApiRow{"InputLineAbove31",
               "input",
               R"({"module":"DI1","line":32,"level":1})",
               400,
               "",
               "",
               {},
               0,
               ""},
        ApiRow{"InputLevelTwo",
               "input",
               R"({"module":"DI1","line":5,"level":2})",
               400,
               "",
               "",
               {"get", "DI1:5"},
               0,
               "0\n"},
        ApiRow{
            "InputWithoutLevel", "input", R"({"module":"DI1","line":5})", 400, "", "", {}, 0, ""},
        ApiRow{"BodyNotJson", "input", R"({"module":)", 400, "", "", {}, 0, ""},
        ApiRow{"BodyNotAnObject", "input", "[1]", 400, "", "", {}, 0, ""},
        ApiRow{"NoSuchAction", "reboot", "{}", 404, "", "", {}, 0, ""},
        ApiRow{"Stuck",
               "fault",
               R"({"fault":"stuck","module":"DO1","line":2,"on":true})",
               200,
               "/modules/0/stuck_bits",
               "4",
               {},
               0,
               ""},
        ApiRow{"StuckOnAnInput",
               "fault",
               R"({"fault":"stuck","module":"DI1","line":2,"on":1})",
               409,
               "",
               "",
               {},
               0,
               ""},
        ApiRow{"BrokenWireByEnd",
               "fault",
               R"({"fault":"broken_wire","wire":"DI1:0","on":true})",
               200,
               "/wires/0/broken",
               "true",
               {},
               0,
               ""},
        ApiRow{"BrokenWireUnknown",
               "fault",
               R"({"fault":"broken_wire","wire":1,"on":true})",
               404,
               "",
               "",
               {},
               0,
               ""},
        ApiRow{"RefusedMemory",
               "fault",
               R"({"fault":"refused_file","file":"/dev/mem","errno":13})",
               200,
               "/faults/refused_file/~1dev~1mem",
               "13",
               {"get", "DI1:5"},
               1,
               ""},
        ApiRow{"RefusedOtherFile",
               "fault",
               R"({"fault":"refused_file","file":"/etc/passwd",
               "errno":13})",
               404,
               "",
               "",
               {"get", "DI1:5"},
               0,
               "0\n"},
        ApiRow{"AbsentControlFile",
               "fault",
               R"({"fault":"absent_file","file":"/proc/zelk-io","on":true})",
               200,
               "/faults/absent_file/~1proc~1zelk-io",
               "true",
               {"get", "DI1:5"},
               1,
               ""},
        ApiRow{"FailingWrite",
               "fault",
               R"({"fault":"failing_write","errno":5})",
               200,
               "/faults/failing_write",
               "5",
               {"io", "stop"},
               1,
               ""},
        ApiRow{"SilentQuery",
               "fault",
               R"({"fault":"silent_query","on":true})",
               200,
               "/faults/silent_query",
               "true",
               {"var", "watchdog"},
               1,
               ""},
        ApiRow{"UnknownFault", "fault", R"({"fault":"gremlins"})", 400, "", "", {}, 0, ""},
        ApiRow{"Stop",
               "io",
               R"({"action":"stop"})",
               200,
               "/driver/running",
               "false",
               {"get", "DI1:5"},
               0,
               "0\n"},
        ApiRow{"NeitherStartNorStop",
               "io",
               R"({"action":"pause"})",
               400,
               "/driver/running",
               "true",
               {},
               0,
               ""}),
    zelkio::test::row_name);

TEST_F(HttpTest, StateShowsTheModel) {
    const json state = served_.plant();
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["modules"][0]["kind"], "output");
    // Bit 0 alone: the wire from DO1:0 ends at DI1:0, which is why a request to set that input
    // gets 409.
    EXPECT_EQ(state["modules"][1]["driven_bits"], 1);
    EXPECT_EQ(state["modules"][2]["value"], 77);
    EXPECT_EQ(state["wires"][0]["output"], "DO1:0");
    EXPECT_EQ(state["driver"]["cycle_us"], 1000);
    // The same over TCP, where a read needs no token.
    const httplib::Result res = served_.web().Get("/api/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(HttpTest, CommandsWrittenShowInTheState) {
    ASSERT_EQ(served_.zelkio({"var", "watchdog", "7"}).status, 0);
    // Read directly, since plant() takes the commands out.
    const httplib::Result res = served_.local().Get("/api/state");
    ASSERT_TRUE(res);
    const json commands = json::parse(res->body)["commands"];
    // A lower bound, because the count is of all commands written and not just of this one.
    EXPECT_GE(commands["total"], 1);
    ASSERT_FALSE(commands["recent"].empty());
    // The newest command comes last. The 7 given in decimal is shown in hexadecimal, as it was
    // written.
    EXPECT_EQ(commands["recent"].back(), json({{"text", "watchdog=0x7"}, {"result", "ok"}}));
}

TEST_F(HttpTest, PanelAndUnknownPaths) {
    const httplib::Result page = served_.web().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Compared whole, so a policy that lets the page load from elsewhere, or run inline scripts,
    // fails here.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    const httplib::Result missing = served_.web().Get("/no-such-file.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// --- the browser's guards: refused, and nothing changed ---

struct GuardRow {
    const char *name;
    const char *method;  // GET /api/state or POST /api/input
    bool token;          // the right one; `wrong_token` otherwise
    // Looked at only when token is false; "" then sends no token header at all, which is the
    // difference between NoToken and WrongToken.
    const char *wrong_token;
    const char *origin;  // "" none, "self" the server's own
    // Replaces the name only. The server's real port is added, so the name is what the server has
    // to judge.
    const char *host;    // "" the server's own
    int status;
};

class HttpGuard : public HttpTest, public ::testing::WithParamInterface<GuardRow> {};

TEST_P(HttpGuard, RefusedAndNothingChanged) {
    const GuardRow &row = GetParam();
    httplib::Headers headers;
    if (row.token) {
        headers.emplace("X-Zelkio-Token", served_.token());
    } else if (*row.wrong_token != '\0') {
        headers.emplace("X-Zelkio-Token", row.wrong_token);
    }
    // The server's own origin holds a port known only once it runs, so rows write "self" for it.
    // Other values go out as they stand, "null" included, which is what browsers send for an
    // origin they will not name.
    const std::string origin =
        std::string(row.origin) == "self" ? "http://" + served_.host_port() : row.origin;
    if (!origin.empty()) {
        headers.emplace("Origin", origin);
    }
    if (*row.host != '\0') {
        // Changes the header and nothing else: the connection still goes to the server's own
        // address, as it does when a foreign name has been made to resolve to it.
        headers.emplace("Host", std::string(row.host) + ":" + std::to_string(served_.port()));
    }
    const json before = served_.plant();
    const httplib::Result res =
        std::string(row.method) == "GET"
            ? served_.web().Get("/api/state", headers)
            : served_.web().Post("/api/input", headers, R"({"module":"DI1","line":5,"level":1})",
                                 "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status) << res->body;
    // The POST would raise DI1:5, so after a refusal both the state and a program must still find
    // it at 0.
    if (row.status == 403) {
        EXPECT_EQ(served_.plant(), before);
        const Finished f = served_.zelkio({"get", "DI1:5"});
        EXPECT_EQ(f.out, "0\n") << f.err;
    }
}

// A missing Origin is accepted with the right token, since programs other than browsers send none.
// The GET rows carry no token and need none, so their 403 comes from the Origin or the Host alone.
// A page that reaches the server through a rebound name sends no foreign Origin with its reads,
// which leaves the Host to give it away.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpGuard,
    ::testing::Values(
        GuardRow{"TokenAndOwnOrigin", "POST", true, "", "self", "", 200},
        GuardRow{"TokenWithoutOrigin", "POST", true, "", "", "", 200},
        GuardRow{"LocalhostByName", "POST", true, "", "", "localhost", 200},
        GuardRow{"NoToken", "POST", false, "", "self", "", 403},
        GuardRow{"WrongToken", "POST", false, "0123456789abcdef0123456789abcdef", "self", "", 403},
        GuardRow{"ForeignOrigin", "POST", true, "", "http://evil.example", "", 403},
        GuardRow{"NullOrigin", "POST", true, "", "null", "", 403},
        GuardRow{"ForeignHost", "POST", true, "", "", "evil.example", 403},
        GuardRow{"ReadFromForeignOrigin", "GET", false, "", "http://evil.example", "", 403},
        GuardRow{"ReadThroughRebinding", "GET", false, "", "", "evil.example", 403}),
    zelkio::test::row_name);

// --- the event stream ---

// Reads /api/events on a thread of its own and counts its events.
class EventReader {
  public:
    // The client is moved into the thread's function, so the thread does not touch `served` once
    // it runs. Get blocks there for as long as the stream lasts and hands over the bytes as they
    // come.
    explicit EventReader(const Served &served)
        : thread_([this, client = served.web()]() mutable {
              // stop_ is looked at only when data arrives, so this bounds how long the destructor
              // can wait on a quiet stream. A silence of 2 s also ends the reading for good, as
              // the request is not made again.
              client.set_read_timeout(2s);
              (void)client.Get("/api/events", [this](const char *data, size_t size) {
                  const std::lock_guard lock(mutex_);
                  text_.append(data, size);
                  size_t at = 0;
                  // Pieces of the stream do not end where messages do. A message is complete at
                  // its blank line; until then its start stays in text_, with scanned_ pointing at
                  // it. If "data: {}" arrives first and "\n\n" in the next piece, the first call
                  // finds nothing and the second takes the message whole.
                  while ((at = text_.find("\n\n", scanned_)) != std::string::npos) {
                      const std::string message = text_.substr(scanned_, at - scanned_);
                      if (message.starts_with("event: state\ndata: ")) {
                          // Stamped on arrival, under the lock; the rate test works from these
                          // times. The data begins at the first brace, just after the prefix
                          // matched above.
                          events_.push_back({std::chrono::steady_clock::now(),
                                             message.substr(message.find('{'))});
                      }
                      scanned_ = at + 2;
                  }
                  // Returning false makes httplib give up the request, which is how the thread
                  // comes to its end.
                  return !stop_.load();
              });
          }) {}
    ~EventReader() {
        // The flag must be set before the join, or the wait could last as long as the stream. The
        // join must come before the members go, because the thread still uses them.
        stop_ = true;
        thread_.join();
    }
    EventReader(const EventReader &) = delete;
    EventReader &operator=(const EventReader &) = delete;

    struct Event {
        std::chrono::steady_clock::time_point at;
        std::string data;
    };
    // Hands out a copy, so callers can parse and compare without holding up the reader.
    std::vector<Event> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until an event's state satisfies `wanted`.
    bool wait_for(const std::function<bool(const json &)> &wanted,
                  std::chrono::seconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // Goes through all events since the reader began, not just new ones, so a condition
            // that an earlier state already met is true at once. Tests therefore wait for values
            // that only their own change brings about.
            for (const Event &event : events()) {
                if (wanted(json::parse(event.data))) {
                    return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
    size_t scanned_ = 0;
    std::vector<Event> events_;
    std::atomic<bool> stop_{false};
    // Must stay the last member: members are built in the order declared, and the thread uses
    // those above as soon as it starts.
    std::thread thread_;
};

TEST_F(HttpTest, EventsFollowAChange) {
    const EventReader reader(served_);
    // The first event shows that the stream is open, so the change made next cannot come before
    // the reader.
    ASSERT_TRUE(reader.wait_for([](const json &) { return true; }, 20s)) << "a first event";
    ASSERT_EQ(served_.zelkio({"set", "DO1:0=1"}).status, 0);
    // The wire carries the output to DI1:0: readback, then the input.
    EXPECT_TRUE(reader.wait_for(
        [](const json &s) {
            // Bit 0 on both modules. Both are asked of the same event, since one sent between the
            // two steps may show the readback alone.
            return s["modules"][1]["value"] == 1 && s["modules"][0]["readback"] == 1;
        },
        20s));
    const httplib::Result res = served_.post("input", R"({"module":"DI1","line":4,"level":1})");
    ASSERT_TRUE(res && res->status == 200);
    EXPECT_TRUE(reader.wait_for([](const json &s) { return s["modules"][1]["value"] == 17; }, 20s));
}

// Changes far faster than 30 a second (as fast as requests go) still give
// a client at most 30 events a second; measured over the reader's own
// window, so that a slow machine only makes the bound looser.
TEST_F(HttpTest, EventsKeepToThirtyASecond) {
    const EventReader reader(served_);
    ASSERT_TRUE(reader.wait_for([](const json &) { return true; }, 20s));
    const auto start = std::chrono::steady_clock::now();
    int changes = 0;
    while (std::chrono::steady_clock::now() - start < 2s) {
        // The level alternates 0, 1, 0, 1, so from the second request on each one changes the
        // state and gives the server a reason to send.
        const std::string body =
            R"({"module":"DI1","line":6,"level":)" + std::to_string(changes++ % 2) + "}";
        ASSERT_TRUE(served_.post("input", body));
    }
    // About three times the 33 ms between events, so that the last one can still arrive.
    std::this_thread::sleep_for(100ms);
    const std::vector<EventReader::Event> events = reader.events();
    // With fewer than two events there is no span to measure, and front() and back() need at least
    // one.
    ASSERT_GE(events.size(), 2U);
    // From the first event to the last as the reader got them: a window of 2 s allows 30 * 2 + 5 =
    // 65 events.
    const double window =
        std::chrono::duration<double>(events.back().at - events.front().at).count();
    // n events at least 1/30 s apart span at least (n - 1) / 30 s; the
    // reader sees them no closer than they were sent, give or take delivery.
    EXPECT_LE(static_cast<double>(events.size()), 30.0 * window + 5.0)
        << events.size() << " events in " << window << " s for " << changes << " changes";
    // With fewer changes than events the limit would not have been put to the test.
    EXPECT_GT(changes, static_cast<int>(events.size())) << "the changes outran the events";
}

// --- bounds: clients that are slow or send too much ---

// A TCP connection to the server that sends bytes as the test says.
class RawClient {
  public:
    explicit RawClient(const Served &served) : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(served.port()));
        ::inet_pton(AF_INET, served.host().c_str(), &address.sin_addr);
        // A server that keeps the connection but stops reading would block send for good once the
        // buffers are full; after 30 s it fails instead.
        const timeval limit{.tv_sec = 30, .tv_usec = 0};
        ::setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connected_ =
            ::connect(sock_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(sock_); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return connected_; }
    // False once the server has stopped taking them.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // The kernel may take just a part, so the loop goes on with the rest. MSG_NOSIGNAL
            // matters because the server is expected to close on some of these clients: without
            // it, writing to a closed connection would kill the test program with SIGPIPE.
            const ssize_t n = ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Collects what the server sends; true once it has closed (or reset)
    // the connection within `limit`.
    bool closed_within(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Worked out anew on each round, so a server that keeps sending cannot stretch the
            // limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd fd{sock_, POLLIN, 0};
            // The time left is checked first, because poll takes a negative timeout as no timeout
            // and would wait for ever.
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::recv(sock_, buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative result an error such as a reset; both count as
            // closed. A server that refuses a request without reading it to the end may well cause
            // the second.
            if (n <= 0) {
                return true;
            }
            reply_.append(buffer, static_cast<size_t>(n));
        }
    }
    // What the server sent so far.
    const std::string &reply() const { return reply_; }

  private:
    int sock_;
    bool connected_ = false;
    std::string reply_;
};

std::string status_line(const std::string &reply) {
    // Without a line end, find gives npos and the whole reply is returned, so an empty reply gives
    // an empty line.
    return reply.substr(0, reply.find("\r\n"));
}

// Clients that hold a worker each, a byte into their request and then a
// byte a second (never waiting long enough for the server's read timeout),
// more of them than the server has workers: the panel still gets its
// state. The bound is wide; the state comes in milliseconds or not at all.
TEST_F(HttpTest, SlowClientsLeaveTheStateAnswering) {
    constexpr int kSlowClients = 32;
    // Held by pointer because a RawClient can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < kSlowClients; ++i) {
        slow.push_back(std::make_unique<RawClient>(served_));
        ASSERT_TRUE(slow.back()->connected());
        // Stops inside a header's value, so each further "a" makes the value longer and the
        // request stays unfinished.
        slow.back()->send("GET /api/state HTTP/1.1\r\nX-Slow: ");
    }
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::thread trickle([&] {
        std::unique_lock lock(mutex);
        // A timeout with done still false means that another second has passed and a byte is due;
        // once done is true the wait returns true and the loop ends. The notify below cuts the
        // last second short.
        while (!answered.wait_for(lock, 1s, [&] { return done; })) {
            for (const auto &client : slow) {
                client->send("a");
            }
        }
    });
    httplib::Client panel = served_.web();
    panel.set_read_timeout(10s);
    const httplib::Result res = panel.Get("/api/state");
    {
        // Set under the lock, so that the change cannot fall between the thread's look at done and
        // its going to sleep, where the notify would be lost.
        const std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_one();
    // Joined before the assertion: a failed ASSERT leaves the function, and destroying a thread
    // that has not been joined ends the whole program.
    trickle.join();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

// A request that never ends its head, a byte every 200 ms: each read
// comes in time, the whole request does not, and the server closes.
TEST_F(HttpTest, ARequestThatNeverEndsIsCut) {
    RawClient client(served_);
    ASSERT_TRUE(client.connected());
    client.send("GET /api/state HTTP/1.1\r\nX-Slow: ");
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 14s) {
        // closed_within is also the pause between two bytes, as it waits up to 200 ms for the
        // server to close. A failed send counts as closed too.
        closed = !client.send("a") || client.closed_within(200ms);
    }
    EXPECT_TRUE(closed) << "still open after 14 s";
}

// A head of 27 MB: the server refuses it before reading it all, and its
// memory does not grow by the head (it grew by four times that).
TEST_F(HttpTest, AHugeHeadIsRefusedUnread) {
    const long before = served_.resident_kib();
    // resident_kib gives -1 when it cannot tell, and the growth worked out from that would mean
    // nothing.
    ASSERT_GT(before, 0);
    RawClient client(served_);
    ASSERT_TRUE(client.connected());
    // A proper start with the right Host, so that the size is the one thing to refuse. The result
    // is kept, as the server may stop taking bytes at any point from here on.
    bool took_it_all = client.send("GET /api/state HTTP/1.1\r\nHost: " + served_.host_port() +
                                   "\r\nConnection: close\r\n");
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        // 10 bytes of name, 78 of value and 2 of line end make 90 a line, so the block has 90,000
        // bytes and 300 of them 27 MB.
        lines += "X-Filler: " + std::string(78, 'f') + "\r\n";
    }
    for (int i = 0; i < 300 && took_it_all; ++i) {
        took_it_all = client.send(lines);
    }
    // The blank line that would complete the request, sent only if all before it was taken.
    took_it_all = took_it_all && client.send("\r\n");
    EXPECT_TRUE(client.closed_within(20s));
    // An empty reply passes as well: a server that closes early may reset the connection before
    // its answer has been read.
    EXPECT_FALSE(status_line(client.reply()).ends_with(" 200 OK")) << "served it";
    const long grown = served_.resident_kib() - before;
    // 32 MiB leaves room for ordinary growth, yet is far below the 108 MB or so that four times
    // the head would come to.
    EXPECT_LT(grown, 32 * 1024) << "KiB; the server took it all: " << took_it_all;
}

// Heads at and beyond the bounds, each read from a connection of its own
// that the server closes after its reply.
struct HeadRow {
    const char *name;
    const char *request;  // method and path
    int hosts;            // Host fields naming the server
    int fields;           // further fields, X-Field-N
    size_t field_size;    // each one's value, in bytes
    // 0 leaves out the token and Content-Length along with the body, as the GET rows need.
    size_t body;          // a POST's, with the token, in bytes
    int status;
};

class HttpHead : public HttpTest, public ::testing::WithParamInterface<HeadRow> {};

TEST_P(HttpHead, Status) {
    const HeadRow &row = GetParam();
    // Asks the server to close after its reply, which is what closed_within waits for; a
    // connection kept alive would use up its whole limit.
    std::string head = std::string(row.request) + " HTTP/1.1\r\nConnection: close\r\n";
    for (int i = 0; i < row.hosts; ++i) {
        head += "Host: " + served_.host_port() + "\r\n";
    }
    // With Connection and one Host, 62 of these make 64 fields and pass, while 63 make 65 and are
    // refused. In BeyondItsBytes there are only 5, but their 8000 bytes each add up to 40,000.
    for (int i = 0; i < row.fields; ++i) {
        head += "X-Field-" + std::to_string(i) + ": " + std::string(row.field_size, 'v') + "\r\n";
    }
    if (row.body > 0) {
        head += "X-Zelkio-Token: " + served_.token() +
                "\r\nContent-Length: " + std::to_string(row.body) + "\r\n";
    }
    RawClient client(served_);
    ASSERT_TRUE(client.connected());
    // A body of blanks will do, since its size is what counts: 65537 is one more than 64 KiB. The
    // result of send is not looked at, because the server may refuse before it has taken
    // everything.
    client.send(head + "\r\n" + std::string(row.body, ' '));
    EXPECT_TRUE(client.closed_within(20s));
    EXPECT_TRUE(status_line(client.reply()).starts_with("HTTP/1.1 " + std::to_string(row.status)))
        << client.reply();
}

// Connection and Host count among the 64 fields a head may have.
INSTANTIATE_TEST_SUITE_P(
    Heads, HttpHead,
    ::testing::Values(HeadRow{"AllTheFieldsItMayHave", "GET /api/state", 1, 62, 8, 0, 200},
                      HeadRow{"OneFieldTooMany", "GET /api/state", 1, 63, 8, 0, 400},
                      HeadRow{"TwoHosts", "GET /api/state", 2, 0, 0, 0, 400},
                      HeadRow{"BeyondItsBytes", "GET /api/state", 1, 5, 8000, 0, 400},
                      HeadRow{"BodyBeyondItsBound", "POST /api/input", 1, 0, 0, 65537, 413}),
    zelkio::test::row_name);

// --- zelkio-sim input and fault, over the root ---

struct CommandRow {
    const char *name;
    // The first word is the subcommand itself; the test puts --root and its value between that
    // word and the rest.
    std::vector<std::string> args;  // after the subcommand and --root
    int status;
    const char *message;  // in standard error
    std::vector<std::string> program;
    const char *program_out;  // "": the program fails
};

class HttpCommand : public HttpTest, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(HttpCommand, StatusAndEffect) {
    const CommandRow &row = GetParam();
    std::vector<std::string> args = {row.args.front(), "--root", served_.root().string()};
    // {"input", "DI1:5=1"} thus runs as input --root ROOT DI1:5=1. args needs at least its first
    // word, as front() is taken from it.
    args.insert(args.end(), row.args.begin() + 1, row.args.end());
    const json before = served_.plant();
    const Finished f = run_process(sim_command(args), {}, 30s);
    EXPECT_EQ(f.status, row.status) << f.err;
    // An empty message is found at the start of any text, so rows without one pass here whatever
    // was printed.
    EXPECT_NE(f.err.find(row.message), std::string::npos) << f.err;
    if (row.status != 0) {
        EXPECT_EQ(served_.plant(), before);
    }
    if (!row.program.empty()) {
        const Finished p = served_.zelkio(row.program);
        // Compares two truths: the program succeeds exactly when the row expects output. The next
        // line holds for a failure too, which must leave standard output empty.
        EXPECT_EQ(p.status == 0, *row.program_out != '\0') << p.err;
        EXPECT_EQ(p.out, row.program_out);
    }
}

// Status 2 is for a command line that cannot be understood, such as a level of 2, bit 32 or a
// fault without its operands. Status 1 is for a well-formed command that names something missing,
// like wire 7, or an input that a wire drives. InputSeveral names its second module by index and
// has the program read that line, so an operand dropped after the first would show.
INSTANTIATE_TEST_SUITE_P(
    Commands, HttpCommand,
    ::testing::Values(
        CommandRow{"Input", {"input", "DI1:5=1"}, 0, "", {"get", "DI1:5"}, "1\n"},
        CommandRow{"InputSeveral", {"input", "DI1:5=1", "1:6=1"}, 0, "", {"get", "DI1:6"}, "1\n"},
        CommandRow{"InputWired",
                   {"input", "DI1:0=1"},
                   1,
                   "DI1:0 is driven by wire 0",
                   {"get", "DI1:0"},
                   "0\n"},
        CommandRow{"InputNoModule", {"input", "DI9:0=1"}, 1, "no module DI9", {}, ""},
        CommandRow{"InputBadLevel", {"input", "DI1:5=2"}, 2, "DI1:5=2", {}, ""},
        CommandRow{"InputBadBit", {"input", "DI1:32=1"}, 2, "MOD:BIT", {}, ""},
        CommandRow{"Stuck", {"fault", "stuck", "DO1:3", "on"}, 0, "", {}, ""},
        CommandRow{"RefusedFile",
                   {"fault", "refused-file", "/dev/mem", "13"},
                   0,
                   "",
                   {"get", "DI1:5"},
                   ""},
        CommandRow{"FailingWrite", {"fault", "failing-write", "5"}, 0, "", {"io", "stop"}, ""},
        CommandRow{"SilentQuery", {"fault", "silent-query", "on"}, 0, "", {"var", "watchdog"}, ""},
        CommandRow{
            "BrokenWireUnknown", {"fault", "broken-wire", "7", "on"}, 1, "no wire 7", {}, ""},
        CommandRow{"FaultUnknown", {"fault", "gremlins"}, 2, "no fault gremlins", {}, ""},
        CommandRow{"FaultOperandsMissing",
                   {"fault", "stuck", "DO1:3"},
                   2,
                   "fault stuck MOD:BIT on|off",
                   {},
                   ""},
        CommandRow{
            "FaultBadSwitch", {"fault", "silent-query", "maybe"}, 2, "neither on nor off", {}, ""}),
    zelkio::test::row_name);

TEST_F(HttpTest, CommandsFindTheRootInTheEnvironment) {
    // No --root here: the variable alone has to lead the command to the server.
    const std::string root = "ZELKIO_SIM_ROOT=" + served_.root().string();
    const Finished f = run_process(sim_command({"input", "DI1:7=1"}), {root}, 30s);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(served_.zelkio({"get", "DI1:7"}).out, "1\n");
}

TEST(HttpCommandWithoutServer, SaysSo) {
    if (build_setting("ZELKIO_SIM_PATH").empty()) {
        GTEST_SKIP() << "zelkio-sim is not built";
    }
    // Neither --root nor a value in the variable, so the command has no root to go to. That is a
    // usage error, status 2, and the message must name the option that helps.
    const Finished none = run_process(sim_command({"input", "DI1:7=1"}), {"ZELKIO_SIM_ROOT="}, 30s);
    EXPECT_EQ(none.status, 2) << none.err;
    EXPECT_NE(none.err.find("--root"), std::string::npos) << none.err;
    // A directory that exists but is not a served root. The command line is in order this time, so
    // the status is 1 and the message speaks of the server.
    const std::filesystem::path empty = std::filesystem::temp_directory_path();
    const Finished gone = run_process(
        sim_command({"fault", "--root", empty.string(), "silent-query", "on"}), {}, 30s);
    EXPECT_EQ(gone.status, 1) << gone.err;
    EXPECT_NE(gone.err.find("no zelkio-sim serve"), std::string::npos) << gone.err;
}

}  // namespace
