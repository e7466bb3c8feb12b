// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulator's HTTP interface (docs/sim-http.md): the JSON API, the
// event stream and the panel, on a Unix socket in the controller's root
// (for `zelkio-sim input` and `fault`: the file's permissions guard it)
// and, when asked, on a TCP port for a browser, where every change needs
// the token and every request the interface's own host and origin.
#ifndef ZELKIO_SIM_HTTP_HTTP_INTERFACE_H
#define ZELKIO_SIM_HTTP_HTTP_INTERFACE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "controller.h"

namespace zelkio::sim::http {

// [ADDR:]PORT as given to --http.
struct TcpAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
};
// Nothing when `text` is not [ADDR:]PORT (ADDR an IPv4 address, a name, or
// an IPv6 address in brackets; PORT 0..65535).
std::optional<TcpAddress> parse_tcp_address(const std::string &text);

// Where the API listens inside a controller's root.
std::filesystem::path api_socket(const std::filesystem::path &root);

class HttpInterface {
  public:
    // Listens on api_socket(controller.root()) and, when `tcp` is given, on
    // that address. Throws std::runtime_error when the TCP address cannot be
    // bound; a root too long for a socket's name only goes without one
    // (socket_error() says why).
    HttpInterface(Controller &controller, const std::optional<TcpAddress> &tcp);
    // Stops listening, ends every stream and removes the socket.
    ~HttpInterface();
    HttpInterface(const HttpInterface &) = delete;
    HttpInterface &operator=(const HttpInterface &) = delete;

    // "http://HOST:PORT/#token=TOKEN", empty without TCP.
    std::string panel_url() const;
    // Why there is no Unix socket; empty when there is one.
    const std::string &socket_error() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace zelkio::sim::http

#endif
