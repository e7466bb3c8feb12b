// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The yardstick of zelkiod's Modbus server: a bare libmodbus server, as
// libmodbus's own multi-client example is (select over the sockets,
// modbus_receive, modbus_reply), serving a static mapping of 64 coils, 64
// discrete inputs and 2 registers of each kind. It prints its port and
// serves until killed.
//
//   modbus_bare_server [PORT]     (0 or none: a free port)

#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    modbus_t *context = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t *mapping = modbus_mapping_new(64, 64, 2, 2);
    const int server = context == nullptr ? -1 : modbus_tcp_listen(context, 64);
    if (server < 0 || mapping == nullptr) {
        std::perror("modbus_bare_server");
        return 1;
    }
    for (int i = 0; i < 64; i += 3) {
        mapping->tab_bits[i] = 1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(server, reinterpret_cast<sockaddr *>(&bound), &length);
    std::printf("%d\n", ntohs(bound.sin_port));
    std::fflush(stdout);

    fd_set sockets;
    FD_ZERO(&sockets);
    FD_SET(server, &sockets);
    int highest = server;
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready = sockets;
        if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            std::perror("select");
            return 1;
        }
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready)) {
                continue;
            }
            if (fd == server) {
                const int client = accept(server, nullptr, nullptr);
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &sockets);
                    highest = client > highest ? client : highest;
                }
                continue;
            }
            modbus_set_socket(context, fd);
            const int got = modbus_receive(context, request);
            if (got > 0) {
                modbus_reply(context, request, got, mapping);
            } else if (got < 0) {
                close(fd);
                FD_CLR(fd, &sockets);
            }
        }
    }
}
