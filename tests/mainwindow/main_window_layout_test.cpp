// The main window's layout as a user meets it: the sizes the design fixes, every control inside
// its panel and the window with none over another, and the captions and hints of the bars.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>

#include "tests/support/app_fixture.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/talvo_chart.h"

namespace talvo::test {
namespace {

class MainWindowLayoutTest : public AppTest {
 protected:
  TTalvoAI1F& shown() {
    TTalvoAI1F& w = main();
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    return w;
  }
};

QRect inWindow(const QWidget* w, const QWidget* window) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The shown children of `parent`, each inside it and none over another; the plain containers
// among them (the panels within a panel) in turn. A control's own parts are its business.
void expectInPlace(QWidget* parent) {
  QList<QWidget*> shown;
  for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (c->isVisible() && !c->isWindow()) shown << c;
  for (QWidget* c : shown) {
    const std::string name = c->objectName().toStdString();
    EXPECT_TRUE(parent->rect().contains(c->geometry()))
        << name << " outside " << parent->objectName().toStdString();
    EXPECT_FALSE(c->geometry().isEmpty()) << name << " has no room";
    for (QWidget* d : shown) {
      if (c < d) {
        EXPECT_FALSE(c->geometry().intersects(d->geometry()))
            << name << " over " << d->objectName().toStdString();
      }
    }
    const QByteArray kind = c->metaObject()->className();
    if (kind == "QWidget" || kind == "QFrame") expectInPlace(c);
  }
}

TEST_P(MainWindowLayoutTest, SizesTheDesignFixes) {
  TTalvoAI1F& w = shown();
  EXPECT_EQ(w.size(), QSize(1112, 784));
  EXPECT_EQ(w.Panel1->height(), 60);
  EXPECT_EQ(w.Panel2->height(), 39);
  EXPECT_EQ(w.Panel3->width(), 321);
  EXPECT_EQ(w.Panel4->height(), 46);
  const auto* first = w.findChild<QLabel*>("StatusPanel0");
  const auto* second = w.findChild<QLabel*>("StatusPanel1");
  const auto* third = w.findChild<QLabel*>("StatusPanel2");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->width(), 100);
  EXPECT_EQ(second->width(), 300);
  EXPECT_GE(third->width(), 50);  // the rest of the bar: the phases and figures are long
}

TEST_P(MainWindowLayoutTest, EveryControlLiesInsideItsPanelAndTheWindowWithNoneOverAnother) {
  TTalvoAI1F& w = shown();
  const QRect client = w.rect();
  for (QWidget* panel :
       {w.Panel1, w.Panel2, w.Panel3, w.Panel4, static_cast<QWidget*>(w.statusBar())}) {
    SCOPED_TRACE(panel->objectName().toStdString());
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(client.contains(inWindow(panel, &w)));
    expectInPlace(panel);
  }
  EXPECT_TRUE(client.contains(inWindow(w.Chart1, &w)));
  // The panels themselves: the bars above one another, the settings beside the graph page.
  const QRect top = inWindow(w.Panel1, &w), data = inWindow(w.Panel2, &w),
              settings = inWindow(w.Panel3, &w), graph = inWindow(w.Panel4, &w),
              chart = inWindow(w.Chart1, &w), status = inWindow(w.statusBar(), &w);
  EXPECT_LE(top.bottom(), data.top());
  EXPECT_LE(data.bottom(), settings.top());
  EXPECT_LE(settings.right(), graph.left());
  EXPECT_LE(graph.bottom(), chart.top());
  EXPECT_LE(std::max(settings.bottom(), chart.bottom()), status.top());
}

// What the user reads on the bars: captions, and hints where the button says too little.
TEST_P(MainWindowLayoutTest, BarsCarryTheirCaptionsAndHints) {
  TTalvoAI1F& w = main();
  struct Caption {
    QAbstractButton* button;
    const char* text;
    const char* hint;  // none: not checked
  };
  const Caption captions[] = {
      {w.btLogin, "ログイン", nullptr},
      {w.btOpe, "---", "オペレータ登録"},
      {w.btdel, "削除", "指定プロジェクトデータ削除"},
      {w.btsave, "保存", nullptr},
      {w.btif, "I/F", "インターフェース機能画面"},
      {w.BtCSVFolder, "CSVファイル", nullptr},
      {w.btCSVread, "CSV読込", nullptr},
      {w.btDb, "データ表示", "入力データの指定グループグラフ表示"},
      {w.btiolist, "CSVデータ", "入力データの内部一覧表示"},
      {w.btforecast, "予測", nullptr},
      {w.btdown, "◀", nullptr},
      {w.bup, "▶", nullptr},
      {w.cbbluecolor, "青色背景色", "グラフの背景色を青色にする"},
      {w.cbvisible, "データ全表示", "予測グラフの凡例全部を表示、非表示"},
      {w.cbInputDisp, "入力データグラフ表示", nullptr},
      {w.btNNRcsv, "CSV出力", nullptr},
  };
  for (const Caption& c : captions) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(c.button, nullptr);
    EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
    if (c.hint) {
      EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.hint));
    }
  }
  EXPECT_EQ(w.EdCSVfolder->toolTip(), "入力データCSVファイル名");
}

TALVO_INSTANTIATE_BACKENDS(MainWindowLayoutTest);

}  // namespace
}  // namespace talvo::test
