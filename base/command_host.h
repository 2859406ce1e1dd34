// What a long command (import, training, adjustment, forecast, load, conversion) needs of the
// window running it: texts, painting and events at a bounded rate, its command panels, the stop
// request. The main window implements it once; HeadlessHost serves tests and the command-line
// mode, so every command runs without a window.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace talvo {

// Where a command shows a text: the status bar's three panels, then the labels of the windows.
enum class HostText {
  StatusPanel0,
  StatusPanel1,
  StatusPanel2,
  Lb0,
  Lb1sec,
  Lbsample,
  Lbelapsed,
  Lbforecast,
  Lbforecasttime,
  LBtotaltime,
  // The running search of the automatic adjustment: parameter, step and best error so far.
  AutoSearch,
};

// Controls a command disables while it runs and enables again on every way out.
enum class HostPanel {
  Calc,       // "1グループ学習"
  AllGroups,  // "全グループ 学習"
  Forecast,   // the forecast commands
  Rate,       // the learning rate field
  Wini,       // the initial weight field
  ProjGrp,    // "プロジェクト毎" / "グループ毎"
  Auto,       // "自動調整"
};

class CommandHost {
 public:
  // Painting and event handling inside loops happen at most this often.
  static constexpr int kPaintIntervalMs = 200;

  CommandHost();
  virtual ~CommandHost() = default;
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  virtual void show(HostText where, const QString& text) = 0;
  // Handles the window's pending events, clicks included: only where the command can take a
  // second command arriving (between its phases).
  virtual void handleEvents() {}
  // Paints what was shown without handling input.
  virtual void repaint() {}
  virtual void setEnabled(HostPanel panel, bool on) {
    (void)panel;
    (void)on;
  }
  // The stop box: read between groups and trials, never inside a pass.
  virtual bool stopRequested() { return false; }
  virtual void clearStop() {}

  // A text between phases: shown on the right status panel, then the pending events.
  void phase(const QString& text);
  // Inside a loop: paints when kPaintIntervalMs have passed since the last time; true when it
  // did, so the caller can refresh its own texts first when it wants them exact.
  bool paintDue();
  void progress();
  // Inside a loop that may take clicks: handles events at the same bounded rate.
  void pump();

 private:
  QElapsedTimer sincePaint_;
};

// The hour-glass cursor for as long as a command runs, however it ends. It goes through the
// dialog seam, which the window fills with Qt's cursor; nested guards balance.
class BusyGuard {
 public:
  BusyGuard();
  ~BusyGuard();
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  // Ends the busy state before the guard's scope ends (a question shown at the end).
  void release();

  // True while a guard is held anywhere.
  static bool anyHeld();
  // `changed` is called with true when the first guard is taken and with false when the last
  // is released: windows disable the commands that would reconnect the database under the
  // running command. One entry per owner; unwatch before the owner goes.
  static void watch(const void* owner, std::function<void(bool busy)> changed);
  static void unwatch(const void* owner);

 private:
  bool held_ = true;
};

// Keeps what a command showed and answers the stop request from a flag. Tests read it; the
// command-line mode has nothing to show and no one to press stop.
template <class Base>
class BasicHeadlessHost : public Base {
 public:
  void show(HostText where, const QString& text) override {
    texts[where] = text;
    shown << text;
  }
  void setEnabled(HostPanel panel, bool on) override { enabled[panel] = on; }
  bool stopRequested() override { return stop; }
  void clearStop() override { stop = false; }

  // The last text of each place, and every text in the order shown.
  std::map<HostText, QString> texts;
  QStringList shown;
  std::map<HostPanel, bool> enabled;
  bool stop = false;

  QString text(HostText where) const {
    const auto it = texts.find(where);
    return it == texts.end() ? QString() : it->second;
  }
};

using HeadlessHost = BasicHeadlessHost<CommandHost>;

}  // namespace talvo
