#pragma once

namespace plovex::sim {

// The server library hides its sockets, so a connection is found among the
// process's descriptors by its two ports. -1 when there is none.
int findConnection(int localPort, int remotePort);

// Sends a TCP RST on the connection once what was written has reached the
// peer; the library still owns the descriptor and closes it as usual.
bool resetConnection(int localPort, int remotePort);

// True once the peer has closed or reset its side; bytes it sent ahead are
// left unread.
bool peerHasLeft(int fd);

} // namespace plovex::sim
