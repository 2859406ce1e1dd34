// Driving real widgets offscreen: an active window, and answering a modal dialog from inside
// its own event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

namespace talvo::test {

inline void showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Calls act with the modal dialog once it is up (the caller then runs the code that opens it).
inline void whenModal(std::function<void(QWidget*)> act, int triesLeft = 500) {
  QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      act(dialog);
    } else if (triesLeft > 0) {
      whenModal(std::move(act), triesLeft - 1);
    } else {
      ADD_FAILURE() << "no modal dialog appeared";
    }
  });
}

// Tells when a window has handled a layout request posted after the watch began: its layout
// has then taken a change such as a label's new text, and anything that would widen the
// window has asked to.
class LayoutRequestWatch : public QObject {
 public:
  explicit LayoutRequestWatch(QWidget& window) { window.installEventFilter(this); }
  // False when none came within five seconds.
  bool waitHandled() {
    return QTest::qWaitFor([this] { return seen_; });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) seen_ = true;
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace talvo::test
