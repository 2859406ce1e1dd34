#include "tests/support/server_faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <stdexcept>

namespace talvo::testsupport {

namespace {

// A listening socket on 127.0.0.1 at a port of the system's choosing.
int listenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Waits up to `ms` for `fd` to be readable.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

QString serverOf(int port) { return QStringLiteral("postgresql://127.0.0.1:%1").arg(port); }

// The simple query message "COMMIT": 'Q', its length (4 + 7) and the text with its NUL.
const QByteArray kCommitMessage(
    "Q\0\0\0\x0b"
    "COMMIT\0",
    12);

}  // namespace

SilentListener::SilentListener() {
  fd_ = listenLoopback(port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!readable(fd_, 50)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      held_.push_back(c);  // open and silent until the end
      ++accepted_;
    }
  });
}

SilentListener::~SilentListener() {
  stop_ = true;
  thread_.join();
  for (const int c : held_) ::close(c);
  ::close(fd_);
}

QString SilentListener::server() const { return serverOf(port_); }

CommitCutter::CommitCutter(int target, Cut cut, bool refuseAfter)
    : target_(target), mode_(cut), refuseAfter_(refuseAfter) {
  fd_ = listenLoopback(port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!readable(fd_, 50)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (cut_ && refuseAfter_) {
        ::close(c);  // the server is gone: closed before a word
        continue;
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      relays_.emplace_back([this, c] { relay(c); });
    }
  });
}

CommitCutter::~CommitCutter() {
  stop_ = true;
  thread_.join();
  for (std::thread& t : relays_) t.join();
  ::close(fd_);
}

QString CommitCutter::server() const { return serverOf(port_); }

void CommitCutter::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(target_));
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  char buf[65536];
  bool open = true;
  while (open && !stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    if (p[0].revents) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      const bool commit =
          !cut_ && QByteArray::fromRawData(buf, static_cast<qsizetype>(n)).contains(kCommitMessage);
      if (commit && mode_ == Cut::BeforeCommit) {
        cut_ = true;
        break;
      }
      if (commit && mode_ == Cut::BeforeCommitKept) {
        cut_ = true;
        ::close(client);
        client = -1;
        // The server's session waits in its transaction until someone ends it.
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      if (!sendAll(server, buf, static_cast<size_t>(n))) break;
      if (commit) {
        // The server's answer to COMMIT: kept from the client, or passed on as the last thing.
        const ssize_t m = readable(server, 5000) ? ::recv(server, buf, sizeof buf, 0) : 0;
        cut_ = true;  // before the client can hear of it
        if (m > 0 && mode_ == Cut::AfterCommitAnswer) sendAll(client, buf, static_cast<size_t>(m));
        break;
      }
    }
    if (p[1].revents) {
      const ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(client, buf, static_cast<size_t>(n))) open = false;
    }
  }
  ::close(server);
  if (client >= 0) ::close(client);
}

}  // namespace talvo::testsupport
