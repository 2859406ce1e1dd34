/*
 * Throttles screen work during long commands: progress repaints and pump handles events only once
 * the paint interval has passed since the last due check. BusyGuard marks the dialogs busy until
 * release or destruction, whichever comes first.
 */
#include "core/command_host.h"

#include "core/seams.h"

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

BusyGuard::BusyGuard() { dialogs().busy(true); }

BusyGuard::~BusyGuard() { release(); }

void BusyGuard::release() {
  if (!held_) return;
  held_ = false;
  dialogs().busy(false);
}

}  // namespace talvo
