#pragma once

// What the two socket backends (POSIX, Winsock) give the connect they share.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <memory>
#include <string>

#include "serial/network_socket.h"

namespace serial {

// A connected socket and what wakes a reader waiting on it; closed with it.
struct NetworkSocket::Handles {
#ifdef _WIN32
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT readable = WSA_INVALID_EVENT;  // set on FD_READ and FD_CLOSE
    WSAEVENT stop = WSA_INVALID_EVENT;
#else
    int socket = -1;
    int stopRead = -1;  // a pipe whose read end wakes a waiting reader
    int stopWrite = -1;
#endif
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles();
};

// Readies the platform's sockets, once for the process.
void StartSockets();
// Why a name lookup failed, from getaddrinfo's code.
OpenFailure LookupFailure(int error);

}  // namespace serial
