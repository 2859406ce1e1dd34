#include "base/command_host.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "base/seams.h"

namespace talvo {

CommandHost::CommandHost() { sincePaint_.start(); }

void CommandHost::phase(const QString& text) {
  show(HostText::StatusPanel2, text);
  handleEvents();
}

bool CommandHost::paintDue() {
  if (sincePaint_.elapsed() < kPaintIntervalMs) return false;
  sincePaint_.restart();
  return true;
}

void CommandHost::progress() {
  if (paintDue()) repaint();
}

void CommandHost::pump() {
  if (paintDue()) handleEvents();
}

namespace {

struct BusyState {
  // Runs on workers take guards of their own while the calling thread holds one: only the
  // calling thread's guards take it from and to 0, but the count is shared.
  std::atomic<int> depth{0};
  std::vector<std::pair<const void*, std::function<void(bool)>>> watchers;
};

BusyState& busyState() {
  static BusyState state;
  return state;
}

void tellWatchers(bool busy) {
  // A copy: a watcher may add or remove watchers.
  const auto watchers = busyState().watchers;
  for (const auto& w : watchers) w.second(busy);
}

}  // namespace

BusyGuard::BusyGuard() {
  dialogs().busy(true);
  if (++busyState().depth == 1) tellWatchers(true);
}

BusyGuard::~BusyGuard() { release(); }

void BusyGuard::release() {
  if (!held_) return;
  held_ = false;
  dialogs().busy(false);
  if (--busyState().depth == 0) tellWatchers(false);
}

bool BusyGuard::anyHeld() { return busyState().depth > 0; }

void BusyGuard::watch(const void* owner, std::function<void(bool)> changed) {
  unwatch(owner);
  busyState().watchers.emplace_back(owner, std::move(changed));
}

void BusyGuard::unwatch(const void* owner) {
  auto& w = busyState().watchers;
  w.erase(std::remove_if(w.begin(), w.end(), [owner](const auto& e) { return e.first == owner; }),
          w.end());
}

}  // namespace talvo
