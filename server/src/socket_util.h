#pragma once
// Reaching the socket under a request: the HTTP library hides it, but fault injection
// must close a connection without answering and the wake stream must notice a client
// that went away.

#include <string>

namespace server {

// The descriptor of this process's TCP connection with the given local and peer ports,
// or -1. The connection stays open while its request is being handled, so the
// descriptor is stable for that long.
int findConnectionFd(int localPort, int peerPort);

// Ends the connection in both directions; the client sees it closed with no answer.
void dropConnection(int fd);

// Whether the peer has closed its side (checked without blocking).
bool peerClosed(int fd);

}  // namespace server
