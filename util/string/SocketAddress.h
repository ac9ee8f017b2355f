#pragma once
// The socket-address record that the formatter's "A" and "a" directives read through a pointer.

#include <cstdint>

struct SocketAddress {
    uint8_t family;  // 2 (AF_INET) for IPv4; any other value means IPv6
    uint8_t reserved[3];
    uint8_t address[16];  // network byte order; an IPv4 address fills the last four bytes
    uint16_t port;        // host byte order
    uint8_t reserved2[2];
};

static_assert(sizeof(SocketAddress) == 24, "the directive copies exactly 24 bytes");
