#pragma once
// The bare HTTP/1.1 serving loop of the benchmark servers: read one request's header from a kept-alive
// connection, answer it, go on until the client closes.
#include <sys/socket.h>

#include <string>

// Reads from fd until pending holds a whole request header, then takes it out of pending and returns the
// request path ("/p/1"). False when the connection closed first.
inline bool ReadRequestPath(int fd, std::string& pending, std::string& path) {
  char buffer[8192];
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      return false;
    pending.append(buffer, static_cast<size_t>(got));
  }
  // "GET /p/N HTTP/1.1"
  const size_t pathStart = pending.find(' ') + 1;
  path = pending.substr(pathStart, pending.find(' ', pathStart) - pathStart);
  pending.erase(0, end + 4);
  return true;
}

// Sends the whole answer; false when the connection went away.
inline bool SendAll(int fd, const std::string& answer) {
  size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t put = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (put <= 0)
      return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}
