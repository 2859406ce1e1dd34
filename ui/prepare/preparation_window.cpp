/*
 * Lets the user enter the server, database, user and password, connect, and create the program's
 * tables. A connection that opens locks the fields, writes them to the configuration file and
 * checks each of TablePreparation's tables, showing a red or green indicator beside its name.
 * Making tables creates the missing ones and checks again; disconnecting closes the connection and
 * resets every indicator. ImageList1 holds two pictures, index 0 red for missing or not connected
 * and 1 green, and every indicator and the connect button use those indices.
 */
#include "ui/prepare/preparation_window.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/seams.h"
#include "ui/controls/caption_button.h"

namespace talvo {

namespace {

// The two states of an indicator, drawn rather than shipped as files.
QPixmap indicator(const QColor& color) {
  // A 16 by 16 transparent square with a 13-pixel circle inset by 1.5, outlined in a darker shade
  // of the fill.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(color.darker(150));
  p.setBrush(color);
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  return pixmap;
}

}  // namespace

PreparationWindow::PreparationWindow(QWidget* parent) : QWidget(parent) {
  buildControls();
  FormCreate();
}

void PreparationWindow::buildControls() {
  // Index 0 is red and 1 is green; setImage and setConnectButton take only these two indices.
  ImageList1 = {indicator(QColor(200, 60, 50)), indicator(QColor(40, 160, 70))};

  auto* root = new QVBoxLayout(this);
  for (const char* text :
       {"TalvoAIで使用するテーブルを作成します。",
        "もしユーザー作成の既存同一テーブル名がある場合は", "名称変更か削除ねがいます。"})
    root->addWidget(new QLabel(QString::fromUtf8(text), this));

  auto* panel = new QFrame(this);
  panel->setObjectName("PnConnection");
  panel->setFrameShape(QFrame::StyledPanel);
  PnConnection = panel;
  auto* form = new QGridLayout(panel);
  auto addField = [&](int row, const char* label, const char* name) {
    auto* edit = new QLineEdit(panel);
    edit->setObjectName(name);
    auto* caption = new QLabel(QString::fromUtf8(label), panel);
    caption->setBuddy(edit);
    form->addWidget(caption, row, 0);
    form->addWidget(edit, row, 1);
    return edit;
  };
  ServerName = addField(0, "ｻｰﾊﾞｰ名", "ServerName");
  DBname = addField(1, "DBNAME", "DBname");
  UserName = addField(2, "ﾕｰｻﾞｰ名", "UserName");
  PassWord = addField(3, "ﾊﾟｽﾜｰﾄﾞ", "PassWord");
  PassWord->setEchoMode(QLineEdit::Password);
  root->addWidget(panel);

  auto* buttons = new QHBoxLayout;
  btconnect = new CaptionButton(this);
  btconnect->setObjectName("btconnect");
  btconnect->setColor(palette().button().color());
  btconnect->setCursor(Qt::PointingHandCursor);
  // Wide enough for both captions, so the buttons do not move on connecting.
  btconnect->setMinimumWidth(120);
  btclose = new QPushButton(QString::fromUtf8("切断"), this);
  btclose->setObjectName("btclose");
  buttons->addWidget(btconnect);
  buttons->addWidget(btclose);
  buttons->addStretch();
  root->addLayout(buttons);

  auto* tables = new QGridLayout;
  for (int i = 0; i < TablePreparation::kTableCount; ++i) {
    Image[i] = new QLabel(this);
    Image[i]->setObjectName("Image" + QString::number(i + 1));
    Label[i] = new QLabel(this);
    Label[i]->setObjectName("Label" + QString::number(i + 1));
    // Six tables per column pair: table i sits in row i % 6 of columns (i / 6) * 2 and the next
    // one, so i = 7 lands in row 1, columns 2 and 3.
    const int row = i % 6;
    const int column = (i / 6) * 2;
    tables->addWidget(Image[i], row, column);
    tables->addWidget(Label[i], row, column + 1);
  }
  // Columns 1 and 3 hold the names and take the spare width.
  tables->setColumnStretch(1, 1);
  tables->setColumnStretch(3, 1);
  root->addLayout(tables);

  btmake = new QPushButton(QString::fromUtf8("テーブル作成"), this);
  btmake->setObjectName("btmake");
  root->addWidget(btmake);

  StatusLine = new QLabel(this);
  StatusLine->setObjectName("StatusLine");
  StatusLine->setWordWrap(true);
  // The status text can be selected with the mouse, so an error or path can be copied.
  StatusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  root->addWidget(StatusLine);

  connect(btconnect, &QAbstractButton::clicked, this, [this] { BtconnectClick(); });
  connect(btclose, &QPushButton::clicked, this, [this] { btcloseClick(); });
  connect(btmake, &QPushButton::clicked, this, [this] { btmakeClick(); });
}

QString PreparationWindow::GetVersionInfo(const QString& name) const {
  // Only "FileVersion", in any case, gives TALVO_VERSION; every other name gives empty text.
  return name.compare("FileVersion", Qt::CaseInsensitive) == 0 ? QString(TALVO_VERSION) : QString();
}

void PreparationWindow::FormCreate() {
  // The program sets its title only after this window exists, so the caption carries the
  // default title, the program's file name.
  setWindowTitle(QGuiApplication::applicationDisplayName() + "  Ver" +
                 GetVersionInfo("FileVersion"));

  connected_ = false;
  for (QLineEdit* edit : {ServerName, DBname, UserName, PassWord}) edit->clear();

  dataDir_ = prepareDataFolder();
  iniFile_ = configFilePathIn(dataDir_);
  // Fills the fields from an existing configuration; when none can be read, a file holding only
  // the "[SYSTEM]" line is created.
  if (const std::optional<ConnectionFields> f = readToolConfig(iniFile_)) {
    DBname->setText(f->database);
    UserName->setText(f->user);
    PassWord->setText(f->password);
    ServerName->setText(f->server);
  } else {
    createinifile("[SYSTEM]");
  }

  PnConnection->setEnabled(true);
  // Starts in the not-connected state: red indicator on the connect button and all tables red.
  setConnectButton(QString::fromUtf8("接続"), 0);
  labelini();
  showStatus(QString::fromUtf8("未接続"));
}

void PreparationWindow::showStatus(const QString& text) {
  StatusLine->setText(text);
  // A long reason or path makes the window taller rather than squeezing the table list.
  if (QLayout* l = layout()) {
    l->activate();
    // totalHeightForWidth is negative when the layout has no height-for-width, so the minimum
    // height is used instead.
    int needed = l->totalHeightForWidth(width());
    if (needed < 0) needed = l->totalMinimumSize().height();
    // The window only grows here, never shrinks.
    if (needed > height()) resize(width(), needed);
  }
}

void PreparationWindow::setImage(QLabel* image, int index) {
  image->setPixmap(ImageList1.at(index));
  // The index is kept as a property, so the state can be read back from the label.
  image->setProperty("imageIndex", index);
}

void PreparationWindow::setConnectButton(const QString& caption, int index) {
  btconnect->setCaption(caption);
  // The button carries the same red or green picture as the table indicators.
  btconnect->setImage(ImageList1.at(index));
  btconnect->setProperty("imageIndex", index);
}

void PreparationWindow::labelini() {
  prep_.labelini();
  for (int i = 1; i <= TablePreparation::kTableCount; ++i) {
    setImage(Image[i - 1], 0);
    Label[i - 1]->setText(prep_.name(i));
  }
  btclose->setEnabled(false);
  btmake->setEnabled(false);
}

void PreparationWindow::BtconnectClick() {
  // A click while connected attempts nothing; it only brings connected_ back in line with prep_
  // below.
  if (!connected_) {
    const ConnectionFields fields{ServerName->text(), DBname->text(), UserName->text(),
                                  PassWord->text()};
    // Kept even when the attempt fails.
    connectionString_ = connectionString(fields);
    if (prep_.connect(fields, dataDir_)) {
      connected_ = true;
      setConnectButton(QString::fromUtf8("接続中"), 1);
      btclose->setEnabled(true);
      btmake->setEnabled(true);
      PnConnection->setEnabled(false);
      showStatus(QString::fromUtf8("接続先: ") + prep_.connectedTo());
      // The configuration is written before the tables are checked, and only after the connection
      // opened.
      setinifile();
      tablecheck();
    } else {
      // The configuration file keeps what it had: only a connection that opened is written.
      connected_ = false;
      showStatus(QString::fromUtf8("接続できません: ") + prep_.lastError());
      dialogs().message(QString::fromUtf8("データベースに接続できません。\n") + prep_.lastError(),
                        MessageKind::Error, MessageButtons::Ok);
    }
  }
  // If the connection has dropped since the last click, this resets the button and the table list.
  connected_ = prep_.connected();
  if (!connected_) {
    prep_.Query1.close();
    prep_.Query4.close();
    setConnectButton(QString::fromUtf8("接続"), 0);
    labelini();
  }
}

void PreparationWindow::setinifile() {
  talvo::setinifile(iniFile_,
                    {ServerName->text(), DBname->text(), UserName->text(), PassWord->text()});
}

void PreparationWindow::createinifile(const QString& line) { talvo::createinifile(iniFile_, line); }

void PreparationWindow::tablecheck() {
  if (!connected_) return;
  // A failed check is reported, but the indicators are still set from prep_.exists.
  if (!prep_.tablecheck())
    dialogs().message(prep_.lastError(), MessageKind::Error, MessageButtons::Ok);
  for (int i = 1; i <= TablePreparation::kTableCount; ++i)
    setImage(Image[i - 1], prep_.exists(i) ? 1 : 0);
  btclose->setEnabled(true);
  // Making tables is offered only while at least one table is missing.
  btmake->setEnabled(prep_.anyMissing());
}

void PreparationWindow::btmakeClick() {
  if (!connected_) return;
  const TablePreparation::MakeResult result = prep_.makeMissing();
  // On failure the failed table's name heads the warning, and no check runs, so the indicators
  // keep their earlier state.
  if (!result.ok) {
    dialogs().message(
        result.failedTable +
            QString::fromUtf8("のテーブル作成に失敗しました。データベースを検査修正して"
                              "再度作成が必要です。"),
        MessageKind::Warning, MessageButtons::Ok);
    return;
  }
  // Checks again first, so the new tables show green before the completion message.
  tablecheck();
  dialogs().message(QString::fromUtf8("テーブル作成を完了しました。"), MessageKind::Information,
                    MessageButtons::Ok);
}

void PreparationWindow::btcloseClick() {
  prep_.close();
  connected_ = false;
  btmake->setEnabled(false);
  // Re-enabled here because the connect button may have been disabled elsewhere.
  btconnect->setEnabled(true);
  PnConnection->setEnabled(true);
  setConnectButton(QString::fromUtf8("接続"), 0);
  labelini();
  showStatus(QString::fromUtf8("未接続"));
}

}  // namespace talvo
