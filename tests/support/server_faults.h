// Servers that misbehave, for the tests of lost and silent PostgreSQL servers: a listener that
// takes connections and never answers, and a relay in front of a real server that breaks the
// connection around a COMMIT.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talvo::testsupport {

// Accepts TCP connections on 127.0.0.1 and never sends a byte, as a server that hangs does.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  QString server() const;  // "postgresql://127.0.0.1:PORT"
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Passes connections through to 127.0.0.1:target. The first COMMIT a client sends (the simple
// query "COMMIT") ends its connection, as the cut says.
class CommitCutter {
 public:
  enum class Cut {
    BeforeCommit,       // the server never gets the COMMIT
    BeforeCommitKept,   // as BeforeCommit, but the server's side stays open: it does not notice
    AfterCommit,        // the server gets it and answers; the answer never reaches the client
    AfterCommitAnswer,  // the client gets the answer; the connection breaks right after
  };
  // `refuseAfter`: once cut, new connections are closed at once, as when the server is gone.
  CommitCutter(int target, Cut cut, bool refuseAfter);
  ~CommitCutter();
  CommitCutter(const CommitCutter&) = delete;
  CommitCutter& operator=(const CommitCutter&) = delete;

  QString server() const;  // "postgresql://127.0.0.1:PORT"
  bool cut() const { return cut_; }

 private:
  void relay(int client);

  int target_;
  Cut mode_;
  bool refuseAfter_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread thread_;
};

}  // namespace talvo::testsupport
