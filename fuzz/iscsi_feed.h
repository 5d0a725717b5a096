// One connection's bytes from an initiator, served: the fuzz target of the iSCSI target and
// the replay of its inputs in the test suite feed the target through a socket pair this way.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "iscsi/target.h"

namespace quarto_fuzz {

// The initiator's side: sends the bytes, then half-closes, reading and dropping every answer
// until the target closes its end.
inline void Feed(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    bool halfClosed = false;
    static thread_local uint8_t sink[65536];
    for (;;) {
        if (sent == size && !halfClosed) {
            ::shutdown(fd, SHUT_WR);
            halfClosed = true;
        }
        pollfd p{fd, short(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, -1) < 0) continue;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) sent = size;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    }
}

// Serves one connection that carries exactly these bytes; returns once the target closed it.
inline void ServeBytes(CIscsiTarget& target, const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    std::thread initiator([&] { Feed(fds[1], data, size); });
    target.ServeConnection(fds[0]);
    ::close(fds[0]);
    initiator.join();
    ::close(fds[1]);
}

}  // namespace quarto_fuzz
