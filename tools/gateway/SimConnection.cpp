/*
 * Finds one of the process's own TCP connections by its port pair, resets it, and tells whether a
 * peer has gone. The reset goes through the lookup first and fails when that finds nothing. No
 * descriptor found here is closed, and no state is kept between calls.
 */
#include "SimConnection.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace plovex::sim {

namespace {

// Gives the port in host byte order, or -1 for other address families, so a Unix socket never
// matches a real port.
int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

} // namespace

int findConnection(int localPort, int remotePort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not wholly digits.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        portOf(local) != localPort)
      continue;
    // Listening sockets share the local port but have no peer, so they drop out here.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        portOf(peer) != remotePort)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  ::closedir(dir);
  return found;
}

bool resetConnection(int localPort, int remotePort) {
  const int found = findConnection(localPort, remotePort);
  if (found < 0) return false;
  // Bytes still unacknowledged would be thrown away with the reset.
  for (int wait = 0; wait < 200; ++wait) {
    int unacknowledged = 0;
    // The wait is bounded: after about 200 ms the reset goes ahead regardless.
    if (::ioctl(found, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Disconnecting an established TCP socket sends RST; the library still
  // owns the descriptor and closes it as usual.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  return ::connect(found, &unspecified, sizeof unspecified) == 0;
}

bool peerHasLeft(int fd) {
  // Only POLLRDHUP is requested, so unread data alone does not count; the zero timeout keeps the
  // call from blocking.
  pollfd watch{fd, POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) <= 0) return false;
  return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace plovex::sim
