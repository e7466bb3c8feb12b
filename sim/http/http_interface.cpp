// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "http/http_interface.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/whole_number.h"
#include "http/api.h"
#include "http/assets.h"
#include "http/connections.h"
#include "http/events.h"
#include "http/state.h"

namespace zelkio::sim::http {
namespace {

// Serves the simulator over HTTP on two listeners that share one Api and one StateEvents: a Unix
// socket in the root and, when an address is given, a TCP port for the browser panel. Both get the
// same routes, and a check ahead of routing adds WebGuard's conditions for TCP. Each listener is
// bound first, then runs in its own thread, and construction waits until it is running.
// Destruction ends the event streams before it halts the listeners and joins their threads. A Unix
// socket that cannot be bound is reported as text through socket_error(), while a TCP port that
// cannot be bound throws.
constexpr char kSocketName[] = "zelkio-sim.sock";
constexpr char kTokenHeader[] = "X-Zelkio-Token";
constexpr char kIndex[] = "index.html";
constexpr size_t kTokenBytes = 16;
constexpr int kUnusedPort = 80;
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kUnavailable = 503;
constexpr int kServerError = 500;
// An idle connection (a browser keeps one) holds a thread and the stop
// this long.
constexpr time_t kKeepAliveSeconds = 1;
// Threads for requests: every event stream holds one, a few are left for
// the rest.
constexpr size_t kRequestThreads = kMaxEventClients + 4;
// A request's body: the API's are a line of JSON.
constexpr size_t kMaxBodyBytes = size_t{64} * 1024;

// Reads kTokenBytes from the kernel and returns them as lowercase hex, two digits a byte, so 16
// bytes give 32 characters.
std::string random_token() {
    unsigned char bytes[kTokenBytes];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for or be interrupted, so each pass asks for the
    // rest, from `got` on.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            throw std::runtime_error("cannot make a token: getrandom failed");
        }
        // After an interruption n is -1 and must add nothing: cast to size_t it would wrap `got`.
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // The high half comes first: 0x3f becomes "3", then "f".
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xf];
    }
    return token;
}

// Picks the type by the name's ending, case-sensitively. The routes also send nosniff, so a
// browser takes this type as it stands and will not run a script labelled with the fallback type.
std::string content_type(std::string_view name) {
    struct Type {
        std::string_view suffix, type;
    };
    static constexpr Type kTypes[] = {{".html", "text/html; charset=utf-8"},
                                      {".js", "text/javascript; charset=utf-8"},
                                      {".css", "text/css; charset=utf-8"},
                                      {".svg", "image/svg+xml"},
                                      {".png", "image/png"}};
    for (const Type &type : kTypes) {
        if (name.ends_with(type.suffix)) {
            return std::string(type.type);
        }
    }
    return "application/octet-stream";
}

void send(httplib::Response &res, const Reply &reply) {
    res.status = reply.status;
    res.set_content(json_text(reply.body) + "\n", "application/json");
}

// Why no listener serves `req`; empty when it passes.
std::string malformed(const httplib::Request &req) {
    // The guard looks at a single Host value, so a second one would go unchecked. A request with
    // no Host passes here; over TCP the guard then refuses it, as an empty value has no colon.
    if (req.get_header_value_count("Host") > 1) {
        return "a request names its Host once";
    }
    return {};
}

// "127.0.0.1", "[::1]": an address, which no DNS name can stand for.
bool ip_literal(const std::string &host) {
    // Large enough for either family: inet_pton writes 16 bytes for IPv6 and 4 for IPv4. The
    // result itself is not used.
    in6_addr address{};
    // "[]" is too short for this branch and fails as IPv4 below.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
    }
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// The host as a URL needs it: an address that means "all interfaces" becomes the loopback one,
// which a browser can open, and an IPv6 address gets back the brackets that parse_tcp_address()
// removed.
std::string url_host(const std::string &host) {
    if (host == "0.0.0.0") {
        return "127.0.0.1";
    }
    if (host == "::") {
        return "[::1]";
    }
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The browser's side of the TCP port. A web page of another origin may
// make the browser send requests, but cannot set the token header without
// the server's consent (which it never gives), and cannot read the token;
// a DNS name that an attacker points at 127.0.0.1 shows in Host.
class WebGuard {
  public:
    WebGuard(uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

    const std::string &token() const { return token_; }

    // Why `req` is refused; empty when it passes.
    std::string refusal(const httplib::Request &req) const {
        const std::string host = req.get_header_value("Host");
        // The last colon, since an IPv6 host has its own: "[::1]:8080" splits into "[::1]" and
        // "8080".
        const size_t colon = host.rfind(':');
        const bool host_ok =
            colon != std::string::npos && host.substr(colon + 1) == std::to_string(port_) &&
            (host.substr(0, colon) == "localhost" || ip_literal(host.substr(0, colon)));
        if (!host_ok) {
            return "the Host header must name this server by address or as localhost";
        }
        // `host` has passed the check above, so it can serve as the expected origin. A request
        // without Origin passes, as browsers send none when a user simply opens a page.
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            return "requests from another origin are refused";
        }
        // GET goes without the token because the panel has to load before its script can send one.
        if (req.method != "GET" && req.get_header_value(kTokenHeader) != token_) {
            return std::string("a change needs the token that zelkio-sim printed, in ") +
                   kTokenHeader;
        }
        return {};
    }

  private:
    uint16_t port_;
    std::string token_;
};

}  // namespace

// Reads "host:port" or "[IPv6]:port". Text without a colon is taken as the port alone and leaves
// the host at TcpAddress's default.
std::optional<TcpAddress> parse_tcp_address(const std::string &text) {
    TcpAddress address;
    std::string port = text;
    if (text.starts_with('[')) {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        // For "[::1]:8080" `close` is 4, so the host is the 3 characters from 1, "::1", and the
        // port starts at 6.
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Port 0 is accepted: listen_web() then lets the system choose a free one.
    const auto number = common::whole_number<uint16_t>(port, common::Base::kDecimal, 0, 65535);
    // An IPv6 address needs its brackets, or its last group would be taken
    // for the port.
    const bool bare_ipv6 = !text.starts_with('[') && address.host.find(':') != std::string::npos;
    // ":8080" ends here too, with its empty host.
    if (!number || address.host.empty() || bare_ipv6) {
        return std::nullopt;
    }
    address.port = *number;
    return address;
}

std::filesystem::path api_socket(const std::filesystem::path &root) {
    return root / kSocketName;
}

// What the interface owns. `events` refers to `api`, so `api` must stay declared before it. The
// handlers and threads hold `this`, which is why the destructor joins the threads before any
// member goes.
struct HttpInterface::Parts {
    Api api;
    StateEvents events;
    // Set once the bind has succeeded; while empty, the destructor removes no file.
    std::filesystem::path socket;
    std::string socket_error;
    // Made by listen_web() once the port is known. screen() dereferences it for each well-formed
    // TCP request, so it must exist before the web thread starts.
    std::optional<WebGuard> guard;
    std::string url;
    BoundedServer local{kRequestThreads};  // the Unix socket
    std::unique_ptr<BoundedServer> web;
    std::thread local_thread;
    std::thread web_thread;

    explicit Parts(Controller &controller) : api(controller), events(controller, api) {}
    ~Parts();
    Parts(const Parts &) = delete;
    Parts &operator=(const Parts &) = delete;

    void add_routes(httplib::Server &server, bool from_browser);
    httplib::Server::HandlerResponse screen(const httplib::Request &req, httplib::Response &res,
                                            bool from_browser) const;
    void events_stream(httplib::Response &res);
    void listen_local(const std::filesystem::path &root);
    void listen_web(const TcpAddress &address);
};

// Refuses what no listener serves, and over TCP what the guard refuses.
httplib::Server::HandlerResponse HttpInterface::Parts::screen(const httplib::Request &req,
                                                              httplib::Response &res,
                                                              bool from_browser) const {
    if (const std::string refused = malformed(req); !refused.empty()) {
        send(res, refusal(kBadRequest, refused));
        return httplib::Server::HandlerResponse::Handled;
    }
    // The guard is touched just for TCP: the Unix listener also runs without one.
    if (const std::string refused = from_browser ? guard->refusal(req) : ""; !refused.empty()) {
        send(res, refusal(kForbidden, refused));
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// Sets a listener's limits and routes, before it starts. The library takes the first pattern that
// matches in the order of registration, so the catch-all routes must stay last.
void HttpInterface::Parts::add_routes(httplib::Server &server, bool from_browser) {
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_pre_routing_handler(
        [this, from_browser](const httplib::Request &req, httplib::Response &res) {
            return screen(req, res, from_browser);
        });
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy", "default-src 'self'"}});
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
            // Kept when the thrown object is no std::exception.
            std::string reason = "internal error";
            try {
                std::rethrow_exception(std::move(error));
            } catch (const std::exception &e) {
                reason = e.what();
            } catch (...) {
            }
            send(res, refusal(kServerError, reason));
        });
    server.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
        send(res, api.state());
    });
    server.Get("/api/events",
               [this](const httplib::Request &, httplib::Response &res) { events_stream(res); });
    // One word after "/api/": for "/api/input" the action is "input", while "/api/input/x" falls
    // through to not_found.
    server.Post(R"(/api/(\w+))", [this](const httplib::Request &req, httplib::Response &res) {
        send(res, api.post(req.matches[1].str(), req.body));
    });
    // The pattern allows no further slash, and the name is compared with the compiled-in assets,
    // so no request path reaches the file system. "/" captures nothing and gets the index.
    server.Get(R"(/([\w.-]*))", [](const httplib::Request &req, httplib::Response &res) {
        const std::string wanted = req.matches[1].length() > 0 ? req.matches[1].str() : kIndex;
        for (const Asset &asset : assets()) {
            if (asset.name == wanted) {
                res.set_content(std::string(asset.bytes), content_type(asset.name));
                return;
            }
        }
        send(res, refusal(kNotFound, "no such page: " + req.path));
    });
    const auto not_found = [](const httplib::Request &req, httplib::Response &res) {
        send(res, refusal(kNotFound, "no such path: " + req.path));
    };
    server.Get(".*", not_found);
    server.Post(".*", not_found);
}

void HttpInterface::Parts::events_stream(httplib::Response &res) {
    // Subscribing comes before the response starts, so a refusal can still carry its own status.
    // The pointer is shared because the library keeps the provider in a copyable std::function;
    // when the last copy goes, the client unsubscribes.
    std::shared_ptr<StateEvents::Client> client = events.subscribe();
    if (!client) {
        send(res, refusal(kUnavailable, "too many event streams at once"));
        return;
    }
    res.set_chunked_content_provider(
        "text/event-stream", [this, client](size_t, httplib::DataSink &sink) {
            // The library calls this again and again. Each call blocks its worker thread until
            // there is a message and sends that one.
            const std::optional<std::string> message = events.next(*client);
            if (!message) {
                sink.done();
                return true;
            }
            // False once the client has gone, which ends the stream.
            return sink.write(message->data(), message->size());
        });
}

// Waits until `server` accepts, so that stop() reaches it.
void wait_running(const httplib::Server &server) {
    // The library's stop() does nothing to a server that is not running yet, so an early halt()
    // would leave the join waiting for good.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void HttpInterface::Parts::listen_local(const std::filesystem::path &root) {
    const std::filesystem::path path = api_socket(root);
    // ">=" keeps a byte for the terminating NUL: Linux has 108 bytes here, so 107 characters fit.
    if (path.string().size() >= sizeof(sockaddr_un::sun_path)) {
        socket_error = "the root's path is too long for a socket in it: " + path.string();
        return;
    }
    add_routes(local, false);
    local.set_address_family(AF_UNIX);
    // A socket file left by an earlier run would make the bind fail. A file that is not there is
    // no error.
    std::filesystem::remove(path);
    // The port means nothing to a Unix socket, but 0 would have the server
    // look for the free one it was given.
    if (!local.bind_to_port(path.string(), kUnusedPort)) {
        socket_error = "cannot listen on " + path.string();
        return;
    }
    // Only this user may drive the plant; nothing connects before listen.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    socket = path;
    local.widen_backlog();
    local_thread = std::thread([this] { local.listen_after_bind(); });
    wait_running(local);
}

void HttpInterface::Parts::listen_web(const TcpAddress &address) {
    web = std::make_unique<BoundedServer>(kRequestThreads);
    add_routes(*web, true);
    // Ends as the port really bound, whether chosen by the system or asked for, or as -1 on
    // failure.
    const int port = address.port == 0 ? web->bind_to_any_port(address.host)
                     : web->bind_to_port(address.host, address.port) ? address.port
                                                                     : -1;
    if (port < 0) {
        throw std::runtime_error("--http: cannot listen on " + url_host(address.host) + ":" +
                                 std::to_string(address.port));
    }
    // After the bind, since the guard compares Host with the real port, and before the thread that
    // needs the guard.
    guard.emplace(static_cast<uint16_t>(port), random_token());
    // A browser does not send what follows "#", so the token stays out of the page request while a
    // script in the page can read it.
    url = "http://" + url_host(address.host) + ":" + std::to_string(port) +
          "/#token=" + guard->token();
    web->widen_backlog();
    web_thread = std::thread([this] { web->listen_after_bind(); });
    wait_running(*web);
}

HttpInterface::Parts::~Parts() {
    // The streams first: each holds a server thread until it ends.
    events.stop();
    for (auto [server, thread] :
         {std::pair{&local, &local_thread}, std::pair{web.get(), &web_thread}}) {
        // Not joinable means never started; without TCP this also keeps the null `web` from being
        // used.
        if (thread->joinable()) {
            // halt() shuts the open connections down, so workers waiting on clients return and the
            // listening thread can finish.
            server->halt();
            thread->join();
        }
    }
    if (!socket.empty()) {
        // The overload with an error code, as a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove(socket, ignored);
    }
}

// A constructor that throws leaves parts_ to its destructor, which ends
// whatever had started.
HttpInterface::HttpInterface(Controller &controller, const std::optional<TcpAddress> &tcp)
    : parts_(std::make_unique<Parts>(controller)) {
    // A path too long or a failed bind does not throw here, so the TCP port is still tried.
    parts_->listen_local(controller.root());
    if (tcp) {
        parts_->listen_web(*tcp);
    }
}

// Defined here because unique_ptr needs the complete Parts to delete it.
HttpInterface::~HttpInterface() = default;

// Empty without a TCP listener. The URL includes the token, so whoever has it can make changes.
std::string HttpInterface::panel_url() const {
    return parts_->url;
}

const std::string &HttpInterface::socket_error() const {
    return parts_->socket_error;
}

}  // namespace zelkio::sim::http
