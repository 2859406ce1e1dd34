#include "ui/interface/nnorglistf.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "datamodule/procf.h"
#include "interface/original_load.h"
#include "store/samples.h"
#include "ui/controls/window_placement.h"
#include "ui/interface/fetching_query_model.h"
#include "util/format.h"

namespace talvo {

namespace {

struct ModeText {
  const char* word;
  const char* caption;
  const char* fileName;
};

constexpr ModeText kModes[] = {
    {"NNORG", "Original Data", "オリジナルデータ"},
    {"NNIO", "Talvo AI input Data", "入力データ"},
};

const ModeText* modeText(const QString& mode) {
  for (const ModeText& m : kModes)
    if (mode == QLatin1String(m.word)) return &m;
  return nullptr;
}

class BusyCursor {
 public:
  BusyCursor() { dialogs().busy(true); }
  ~BusyCursor() { dialogs().busy(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

QString TNNORGListF::caption(const QString& mode) {
  const ModeText* m = modeText(mode);
  return m ? QString::fromUtf8(m->caption) : QString();
}

QString TNNORGListF::csvFileName(const QString& mode) {
  const ModeText* m = modeText(mode);
  return m ? QString::fromUtf8(m->fileName) : QString();
}

TNNORGListF::TNNORGListF(QWidget* parent) : QDialog(parent) {
  setObjectName("NNORGListF");
  setModal(true);
  resize(900, 560);
  if (PROCF) {
    Qry1 = std::make_unique<db::Query>(PROCF->zrkdb);
    // Rows are streamed from the server as the grid asks for them.
    Qry1->setServerSideCursor(true);
    Qry1->setCommandTimeout(120);
  }

  auto* top = new QWidget(this);
  top->setObjectName("Panel1");
  btcsv = new QPushButton(QStringLiteral("CSV出力"), top);
  btcsv->setObjectName("btcsv");
  btcsv->setToolTip(QStringLiteral("CSVファイル出力"));
  connect(btcsv, &QPushButton::clicked, this, [this] { btcsvClick(); });
  edname = new QLineEdit(top);
  edname->setObjectName("edname");
  edname->setToolTip(QStringLiteral("検索条件"));
  edname->setVisible(false);
  auto* h = new QHBoxLayout(top);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(btcsv);
  h->addWidget(edname);
  h->addStretch(1);

  model_ = new FetchingQueryModel(this);
  connect(model_, &FetchingQueryModel::fetchFailed, this, [](const QString& error) {
    dialogs().message(error, MessageKind::Error, MessageButtons::Ok);
  });
  Dbglist = new QTableView(this);
  Dbglist->setObjectName("Dbglist");
  Dbglist->setModel(model_);
  Dbglist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Dbglist->setSelectionBehavior(QAbstractItemView::SelectRows);
  Dbglist->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Fixed row heights: the grid never measures rows it has not fetched.
  Dbglist->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Dbglist->verticalHeader()->setDefaultSectionSize(Dbglist->fontMetrics().height() + 6);
  Dbglist->installEventFilter(this);
  // Columns were measured on the first rows; wider values further down widen them as they come
  // into view (never narrower, so a width the user set stays).
  connect(Dbglist->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    for (int c = 0; c < model_->columnCount(); ++c) {
      const int wanted = static_cast<QAbstractItemView*>(Dbglist)->sizeHintForColumn(c);
      if (wanted > Dbglist->columnWidth(c)) Dbglist->setColumnWidth(c, wanted);
    }
  });

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(50);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(top);
  layout->addWidget(Dbglist, 1);
}

TNNORGListF::~TNNORGListF() { closeQuery(); }

int TNNORGListF::execMode(const QString& mode) {
  edname->setText(mode);
  return exec();
}

void TNNORGListF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  keepOnScreen(*this);
  FormShow();
}

void TNNORGListF::FormShow() {
  setWindowTitle(caption(edname->text()));
  closeQuery();
  Timer1->start();
}

void TNNORGListF::Timer1Timer() {
  Timer1->stop();
  nlist();
}

void TNNORGListF::closeQuery() {
  if (model_) model_->clear();
  if (Qry1) Qry1->close();
}

void TNNORGListF::done(int result) {
  stopFetching_ = true;
  Timer1->stop();
  closeQuery();
  QDialog::done(result);
}

int TNNORGListF::countFromData(const QString& table, const QString& projectText) {
  db::Query& q = PROCF->QryWork;
  q.close();
  q.setSql("select top 1 dataid from " + table + " where projectid = " + projectText +
           " order by dataid");
  q.open();
  if (q.eof()) return 0;
  const QString dataid = formatGeneral(q.asFloat("dataid"));
  q.close();
  q.setSql("select max(range) as mr from " + table + " where projectid = " + projectText +
           " and dataid = " + dataid);
  q.open();
  const int count = q.eof() ? 0 : static_cast<int>((q.asInteger("mr") + 1) * 10);
  q.close();
  return count;
}

void TNNORGListF::nlist() {
  if (!Qry1 || !PROCF) return;
  QString error;
  btcsv->setEnabled(false);
  {
    const BusyCursor busy;
    repaint();
    try {
      const QString mode = edname->text();
      if (mode == "NNORG") {
        statement_ = "select * from  NNORG";
        const QString item = dateItem ? dateItem() : QString();
        // Another project's load may have put a file without this item in its place.
        if (const std::optional<QString> replaced = replacedOriginalMessage(*PROCF, item, {})) {
          statement_.clear();
          error = *replaced;
        } else if (!item.isEmpty()) {
          statement_ += " order by " + item;
        }
      } else if (mode == "NNIO") {
        const TalvoEngine& e = PROCF->engine;
        const QString p = num(project);
        int inputs = truncInt(static_cast<double>(e.InputNo));
        int outputs = truncInt(static_cast<double>(e.OutputNo));
        if (inputs <= 0) inputs = countFromData("NNI", p);
        if (outputs <= 0) outputs = countFromData("NNO", p);
        makenniosql(inputs, outputs, statement_, project);
      }
      closeQuery();
      Qry1->setSql(statement_);
      if (!statement_.isEmpty()) {
        Qry1->open();
        model_->attach(*Qry1);
        // Measured on the rows fetched so far: a time stamp is as wide in every row.
        Dbglist->resizeColumnsToContents();
      }
    } catch (const db::DbError& e) {
      error = e.text();
    }
  }
  btcsv->setEnabled(true);
  if (!error.isEmpty()) dialogs().message(error, MessageKind::Error, MessageButtons::Ok);
}

bool TNNORGListF::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Dbglist && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (fetching_) {
      // Esc stops the reading rather than closing the window; other keys wait for it.
      if (key->key() == Qt::Key_Escape) stopFetching_ = true;
      return true;
    }
    // The grid itself only goes to the last row it holds, and reads one batch behind it: the
    // last rows of a large table were out of reach.
    if (key->matches(QKeySequence::MoveToEndOfDocument)) {
      fetchToEnd();
      // Also from no current cell, where the grid's own move would go to the first row.
      const int last = model_->rowCount() - 1;
      if (last >= 0) {
        const int column = std::max(Dbglist->currentIndex().column(), 0);
        Dbglist->setCurrentIndex(model_->index(last, column));
        Dbglist->scrollToBottom();
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool TNNORGListF::fetchToEnd() {
  if (fetching_) return false;
  fetching_ = true;
  stopFetching_ = false;
  const int batch = model_->batchSize();
  // Larger batches between repaints: the rows come faster, the window still answers.
  model_->setBatchSize(std::max(batch, 4096));
  {
    const BusyCursor busy;
    while (!stopFetching_ && model_->canFetchMore()) {
      model_->fetchMore();
      // The row numbers at the grid's foot say how far it has read.
      Dbglist->scrollToBottom();
      QCoreApplication::processEvents();
    }
  }
  model_->setBatchSize(batch);
  fetching_ = false;
  return !stopFetching_ && !model_->canFetchMore();
}

void TNNORGListF::btcsvClick() {
  if (!Qry1 || !Qry1->active() || Qry1->isEmpty()) {
    dialogs().message(QStringLiteral("データが見つかりません。"), MessageKind::Warning,
                      MessageButtons::Ok);
    return;
  }
  btcsv->setEnabled(false);
  try {
    PROCF->ZQryToCSV(csvFileName(edname->text()), *Qry1);
  } catch (const db::DbError& e) {
    dialogs().busy(false);
    dialogs().message(e.text(), MessageKind::Error, MessageButtons::Ok);
  }
  model_->queryMoved();
  btcsv->setEnabled(true);
}

}  // namespace talvo
