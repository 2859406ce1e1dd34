// The input data viewer on real learning inputs: chart modes, series, the picture, the CSV.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "display/dot_matrix.h"
#include "tests/support/data_module_fixture.h"
#include "ui/controls/talvo_chart.h"
#include "ui/viewer/input_data_viewer.h"

namespace talvo {
namespace {

// Each test runs once per database backend (see the end of the file). The viewer reads the project
// and data ID range from view_ on every draw.
class ViewerTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    // Without a database connection the rest of the setup is skipped.
    if (!db_) return;
    dataModule_.engine.resetNormalization();
    // A test can assign view_ and call refresh() without telling the viewer anything else.
    viewer_.inputView = [this] { return view_; };
  }

  // Learning inputs X1 ... of one data ID and group, ten to a row.
  void insertInputs(int project, int group, double dataid, const std::vector<double>& values) {
    // Each block of ten values is one NNI row, with Range holding the block index: 49 values give
    // rows 0 to 4, and the last row holds X1 to X9. An empty vector inserts nothing.
    for (size_t b = 0; 10 * b < values.size(); ++b) {
      QString cols = "ProjectID,GroupID,DataID,Range", vals;
      vals = QString("%1,%2,%3,%4").arg(project).arg(group).arg(dataid).arg(b);
      for (size_t c = 0; c < 10 && 10 * b + c < values.size(); ++c) {
        cols += ",X" + QString::number(c + 1);
        // Four decimals keep the test values exact: raw() yields multiples of 0.02, and 9.125 has
        // three places.
        vals += "," + QString::number(values[10 * b + c], 'f', 4);
      }
      run("insert into NNI (" + cols + ") values (" + vals + ")");
    }
  }

  bool pictureTabShown() const {
    return viewer_.PageControl1->isTabVisible(viewer_.PageControl1->indexOf(viewer_.TabSheet2));
  }

  viewer::InputView view_;
  InputDataViewer viewer_;
};

TEST_P(ViewerTest, OneGroupDrawsInputsInARowAndTheirPictureSideBySide) {
  // raw values lie in [0, 0.98]: raw(10, 1) = 17 / 50 = 0.34.
  auto raw = [](int d, int i) { return ((i * 7 + d) % 50) / 50.0; };
  for (int d = 10; d <= 12; ++d) {
    std::vector<double> values;
    for (int i = 1; i <= 49; ++i) values.push_back(raw(d, i));
    insertInputs(7, 1, d, values);
  }
  TalvoEngine& e = dataModule_.engine;
  e.Nodes[0] = 49;
  for (int i = 1; i <= 49; ++i) {
    // XA runs from 0.51 to 0.99; the expected picture below scales raw values by XA and shifts
    // them by this XB.
    e.XA[i] = 0.5L + i / 100.0L;
    e.XB[i] = -0.1L;
  }
  view_ = {7, 10.6L, 2};  // data IDs 10, 11, 12
  viewer_.setImageFields(7, 7, "BW");
  viewer_.show();

  // The label shows the start of the view and the start plus its count of 2.
  EXPECT_EQ(viewer_.lbDataid->text(), "DataID = 10.6 ～ 12.6");
  EXPECT_TRUE(pictureTabShown());
  EXPECT_TRUE(viewer_.RbX->isChecked());
  ASSERT_EQ(viewer_.Chart1->seriesCount(), 1);
  EXPECT_EQ(viewer_.Chart1->seriesTitle(0), "Xデータ");
  EXPECT_EQ(viewer_.Chart1->bottomAxisTitle(), "X_no");
  ASSERT_EQ(viewer_.Chart1->pointCount(0), 3 * 49);
  // Index 53 falls in data ID 11 (k = 1) at input j = 5: x = 1 * 49 + 5 = 54.
  EXPECT_EQ(viewer_.Chart1->point(0, 49 + 4), QPointF(49 + 5, raw(11, 5)));  // (k v + j, x_j)

  viewer_.PageControl1->setCurrentWidget(viewer_.TabSheet2);
  // The CSV button is off while the picture page is current and comes back on the chart page.
  EXPECT_FALSE(viewer_.btinputcsv->isEnabled());
  // Three 70 px pictures with a 1 px gap between them and none after the last: 3 * 71 - 1 = 212 by
  // 70.
  QImage want(3 * 71 - 1, 70, QImage::Format_RGB32);
  want.fill(Qt::white);
  for (int k = 0; k < 3; ++k) {
    for (int i = 1; i <= 49; ++i) {
      const double v = raw(10 + k, i) * static_cast<double>(e.XA[i] + 0) - 0.1;
      // Higher values are darker; values below zero clamp to white. raw(10, 1) = 0.34 with XA 0.51
      // gives v = 0.0734, trunc(18.7) = 18, so g = 237.
      const int g = std::clamp(255 - static_cast<int>(std::trunc(255 * v)), 0, 255);
      // Input i sits at column (i - 1) % 7 and row (i - 1) / 7 in 10 px cells, offset 71 px per
      // data ID: i = 9 of data ID 11 starts at (81, 10).
      const int x0 = 71 * k + (i - 1) % 7 * 10, y0 = (i - 1) / 7 * 10;
      for (int y = y0; y < y0 + 10; ++y)
        for (int x = x0; x < x0 + 10; ++x) want.setPixel(x, y, qRgb(g, g, g));
    }
  }
  const QImage got = viewer_.picture();
  ASSERT_EQ(got.size(), want.size());
  // Stops at the first differing pixel and reports where.
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      ASSERT_EQ(got.pixel(x, y), want.pixel(x, y)) << "pixel " << x << "," << y;

  viewer_.PageControl1->setCurrentWidget(viewer_.TabSheet1);
  EXPECT_TRUE(viewer_.btinputcsv->isEnabled());
}

TEST_P(ViewerTest, AnExcludedInputIsLeftOutOfTheChartAndTheCsv) {
  insertInputs(3, 1, 20, {1.5, 2.5, 99, 4.25, 5});
  insertInputs(3, 2, 20, {6, 7, 98, 8, 9.125});
  insertInputs(3, 1, 21, {11, 12, 97, 14, 15});
  insertInputs(3, 2, 21, {16, 17});  // inputs 4 and 5 missing: 0, not group 1's values
  TalvoEngine& e = dataModule_.engine;
  e.Nodes[0] = 4;
  e.InputNo = 5;
  // Input 3 holds the large values 99, 98 and 97, so leaving it out shows up in both the axis top
  // and the CSV columns.
  e.XExclude[3] = 1;
  // Project 3, data IDs 20 and 21: each series has four points, groups 1 and 2 of each data ID in
  // turn.
  view_ = {3, 20, 1};
  viewer_.show();

  EXPECT_FALSE(pictureTabShown());
  EXPECT_TRUE(viewer_.rbGrp->isChecked());
  // One series for each of the four inputs left after the exclusion.
  ASSERT_EQ(viewer_.Chart1->seriesCount(), 4);
  EXPECT_EQ(viewer_.Chart1->seriesKind(0), TalvoChart::Kind::Bar);  // groups 1 ... 2
  EXPECT_EQ(viewer_.Chart1->seriesTitle(2), "X3 データ  ");
  const double series3[] = {4.25, 8, 14, 0};  // input 4 over the groups of both data IDs
  for (int x = 0; x < 4; ++x) EXPECT_EQ(viewer_.Chart1->point(2, x), QPointF(x, series3[x]));
  // The largest value of the excluded input does not set the top.
  EXPECT_FALSE(viewer_.Chart1->leftAxisAutomatic());
  EXPECT_EQ(viewer_.Chart1->leftMaximum(), 20);  // 17 on round steps of 5

  QTemporaryDir dir;
  const QString path = dir.filePath("in.csv");
  // The queued choice answers the next save dialog. The expected text is ASCII only, so reading it
  // as UTF-8 works whatever the encoding.
  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Ansi}};
  QTest::mouseClick(viewer_.btinputcsv, Qt::LeftButton);
  ASSERT_EQ(dialogs_.fileRequests.size(), 1);
  EXPECT_EQ(dialogs_.fileRequests[0].fileName, "プロジェクト=3入力");
  EXPECT_EQ(dialogs_.fileRequests[0].defaultExtension, "CSV");
  EXPECT_EQ(dialogs_.fileRequests[0].filter, "CSV(カンマ区切り)(*.CSV)|*.CSV");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Header and rows leave input 3 out; numbers have no padded decimals; inputs missing from a row
  // are written as 0. Lines end in CRLF.
  EXPECT_EQ(QString::fromUtf8(file.readAll()),
            "dataid,groupid,X1,X2,X4,X5\r\n"
            "20,1,1.5,2.5,4.25,5\r\n"
            "20,2,6,7,8,9.125\r\n"
            "21,1,11,12,14,15\r\n"
            "21,2,16,17,0,0\r\n");
  EXPECT_EQ(askedTexts(), QStringList{"CSV出力が完了しました。"});

  // An existing file is kept unless the overwrite question is answered Yes.
  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Ansi}};
  file.close();
  // Gives the chosen path an existing file, so the second export has to ask before overwriting.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("kept");
  file.close();
  QTest::mouseClick(viewer_.btinputcsv, Qt::LeftButton);
  EXPECT_EQ(askedTexts().last(), "上書きしますか。");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "kept");
}

TEST_P(ViewerTest, SixtyInputsGiveFortySeriesBarsUpToFourGroupsLinesBeyond) {
  const struct {
    const char* name;
    int lastGroup;
    TalvoChart::Kind kind;
  } rows[] = {{"four groups", 4, TalvoChart::Kind::Bar},
              {"five groups", 5, TalvoChart::Kind::Line}};
  dataModule_.engine.Nodes[0] = 60;
  std::vector<double> values;
  for (int i = 1; i <= 60; ++i) values.push_back(i);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Emptied between cases so the four-group rows do not stay for the five-group case.
    run("delete from NNI");
    for (int g = 1; g <= row.lastGroup; ++g) insertInputs(1, g, 5, values);
    // A single data ID, 5, as the bottom axis title repeats.
    view_ = {1, 5, 0};
    viewer_.refresh();
    ASSERT_EQ(viewer_.Chart1->seriesCount(), 40);
    EXPECT_EQ(viewer_.Chart1->seriesKind(39), row.kind);
    EXPECT_EQ(viewer_.Chart1->seriesTitle(39), "X40 データ  ");
    EXPECT_EQ(viewer_.Chart1->bottomAxisTitle(), "GroupID順の番号（Dataid 5）");
    EXPECT_EQ(viewer_.Chart1->bottomTickInterval(), 1);
    ASSERT_EQ(viewer_.Chart1->pointCount(39), row.lastGroup);
    // Series 39 is input 40, whose value is 40 in every group.
    EXPECT_EQ(viewer_.Chart1->point(39, row.lastGroup - 1).y(), 40);
    EXPECT_EQ(viewer_.Chart1->leftMaximum(), 60);  // all ten columns of every block
  }
}

// A week cycle over data that ends mid-week: the last data ID has inputs for groups 0..3 only.
// The chart draws the groups that have inputs, as the forecast draws the groups it forecast,
// never a point at 0 for a day the data does not have.
TEST_P(ViewerTest, GroupsWithoutInputsInADataIdAreNotDrawnAsZeros) {
  dataModule_.engine.Nodes[0] = 2;
  // Data ID 8 has seven groups and data ID 9 four, so each series has 7 + 4 points. More than four
  // groups draws lines.
  for (int g = 0; g <= 6; ++g) insertInputs(1, g, 8, {500.0 + g, 200.0 + g});
  for (int g = 0; g <= 3; ++g) insertInputs(1, g, 9, {600.0 + g, 250.0 + g});
  view_ = {1, 8, 1};  // data IDs 8 and 9
  viewer_.refresh();
  ASSERT_EQ(viewer_.Chart1->seriesCount(), 2);
  EXPECT_EQ(viewer_.Chart1->seriesKind(0), TalvoChart::Kind::Line);
  ASSERT_EQ(viewer_.Chart1->pointCount(0), 7 + 4);
  for (int n = 0; n < 11; ++n) {
    SCOPED_TRACE(n);
    // Point 8 is group 1 of data ID 9: 600 + 1 = 601.
    EXPECT_EQ(viewer_.Chart1->point(0, n), QPointF(n, n < 7 ? 500 + n : 600 + (n - 7)));
    EXPECT_EQ(viewer_.Chart1->point(1, n).y(), n < 7 ? 200 + n : 250 + (n - 7));
  }
}

TEST_P(ViewerTest, HiddenSeriesStayHiddenAcrossRedrawsUntilAllAreShown) {
  dataModule_.engine.Nodes[0] = 3;
  for (int g = 1; g <= 6; ++g) insertInputs(2, g, 1, {1, 2, 3});
  view_ = {2, 1, 0};
  viewer_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer_));
  ASSERT_EQ(viewer_.Chart1->seriesCount(), 3);
  QCheckBox* legend = viewer_.Chart1->legendCheckBox(1);
  // A click near the left edge hits the check box indicator rather than the legend text.
  QTest::mouseClick(legend, Qt::LeftButton, {}, QPoint(6, legend->height() / 2));  // its box
  viewer_.refresh();
  EXPECT_TRUE(viewer_.Chart1->seriesVisible(0));
  EXPECT_FALSE(viewer_.Chart1->seriesVisible(1));

  QTest::mouseClick(viewer_.cbvisible, Qt::LeftButton);  // off: all hidden
  viewer_.refresh();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(viewer_.Chart1->seriesVisible(i));
  // Turning the box back on shows every series at once, with no refresh needed.
  QTest::mouseClick(viewer_.cbvisible, Qt::LeftButton);  // on: all shown
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(viewer_.Chart1->seriesVisible(i));

  // The box switches the chart ground between sky blue and white.
  QTest::mouseClick(viewer_.cbbluecolor, Qt::LeftButton);
  EXPECT_EQ(viewer_.Chart1->backgroundColor(), skyBlue());
  QTest::mouseClick(viewer_.cbbluecolor, Qt::LeftButton);
  EXPECT_EQ(viewer_.Chart1->backgroundColor(), QColor(Qt::white));
}

TEST_P(ViewerTest, OpensBesideItsOwnerAndTellsWhenItCloses) {
  QWidget owner;
  owner.move(600, 400);
  viewer_.setImageFields(9, 4, "GBR");
  EXPECT_EQ(viewer_.imageX(), 9);
  EXPECT_EQ(viewer_.imageY(), 4);
  EXPECT_EQ(viewer_.imageRGB(), "GBR");
  // An empty colour string is stored as it is, not replaced.
  viewer_.setImageFields(5, 7, "");
  EXPECT_EQ(viewer_.imageRGB(), "");

  int closed = 0;
  QObject::connect(&viewer_, &InputDataViewer::closed, [&] { ++closed; });
  // Beside the owner where it fits; never off the screen, whatever the owner's place.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  viewer_.resize(200, 150);
  owner.move(area.topLeft() + QPoint(400, 20));
  viewer_.showBeside(&owner);
  EXPECT_TRUE(viewer_.isVisible());
  // Both the owner place and the viewer size are fixed here, so the placement is exact.
  EXPECT_EQ(viewer_.pos(), area.topLeft() + QPoint(50, 170));
  viewer_.close();
  EXPECT_EQ(closed, 1);
  // Owner places at the left, at the top-left corner and at the bottom-right edge: the whole frame
  // must stay inside the available area each time.
  for (const QPoint at :
       {QPoint(245, 100), QPoint(0, 0), QPoint(area.width() - 40, area.height())}) {
    owner.move(area.topLeft() + at);
    viewer_.showBeside(&owner);
    EXPECT_TRUE(area.contains(viewer_.frameGeometry()))
        << at.x() << "," << at.y() << " -> " << viewer_.frameGeometry().x() << ","
        << viewer_.frameGeometry().y();
    viewer_.close();
  }
}

TEST_P(ViewerTest, ADatabaseErrorIsShownAndThePanelComesBack) {
  // With the table gone, the query fails and refresh reports it through one error message.
  run("drop table NNI");
  viewer_.refresh();
  ASSERT_EQ(dialogs_.asked.size(), 1);
  EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Error);
  // The panel is enabled again even though the query failed.
  EXPECT_TRUE(viewer_.Panel1->isEnabled());
}

TALVO_INSTANTIATE_BACKENDS(ViewerTest);

}  // namespace
}  // namespace talvo
