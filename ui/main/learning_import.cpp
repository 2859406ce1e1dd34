#include "ui/main/learning_import.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include "core/command_host.h"
#include "core/grouped_inserts.h"
#include "core/procf.h"
#include "core/seams.h"
#include "core/util/csv_fields.h"
#include "core/util/format.h"
#include "core/util/line_reader.h"

namespace talvo {

namespace {

constexpr qint64 kPumpIntervalMs = 100;

bool containsLetter(QStringView text, char upper) {
  const char16_t lower = static_cast<char16_t>(upper - 'A' + 'a');
  for (QChar c : text)
    if (c.unicode() == static_cast<char16_t>(upper) || c.unicode() == lower) return true;
  return false;
}

// The number after the first character: optional sign and decimal digits, nothing else.
// Values beyond int become INT_MAX so they still count as "above the limit".
std::optional<int> columnNumber(const QString& field) {
  if (field.size() < 2) return std::nullopt;
  qsizetype i = 1;
  bool negative = false;
  if (field[i] == u'+' || field[i] == u'-') {
    negative = field[i] == u'-';
    ++i;
  }
  if (i >= field.size()) return std::nullopt;
  long long value = 0;
  for (; i < field.size(); ++i) {
    const char16_t c = field[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = std::min<long long>(value * 10 + (c - u'0'), std::numeric_limits<int>::max());
  }
  if (negative) value = -value;
  return static_cast<int>(value);
}

// The text an ID goes into a statement as; nothing when it is no number, so a field can never
// add anything but a number to a statement.
std::optional<QString> idLiteral(QStringView field) {
  if (isPlainDecimal(field)) return field.toString();
  const std::optional<long double> value = parseNumber(field.toString());
  if (!value) return std::nullopt;
  return formatGeneral(*value);
}

// One statement's characters, gathered without a heap allocation per piece.
class StatementText {
 public:
  void clear() { chars_.clear(); }
  StatementText& operator+=(QStringView text) {
    chars_.append(text.utf16(), text.size());
    return *this;
  }
  StatementText& operator+=(char16_t c) {
    chars_.append(c);
    return *this;
  }
  StatementText& operator+=(QLatin1String text) {
    for (char c : text) chars_.append(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return *this;
  }
  // "group,data,range" after the statement's head.
  void appendHead(QStringView group, QStringView data, int range) {
    *this += group;
    *this += u',';
    *this += data;
    *this += u',';
    char digits[16];
    *this += QLatin1String(
        digits,
        static_cast<int>(std::to_chars(digits, digits + sizeof digits, range).ptr - digits));
  }
  QString text() const {
    return QString(reinterpret_cast<const QChar*>(chars_.constData()), chars_.size());
  }

 private:
  QVarLengthArray<char16_t, 512> chars_;
};

void appendValue(StatementText& sql, const std::vector<QStringView>& fields, int column) {
  if (column < 0) {
    sql += u'0';
    return;
  }
  const QStringView field = fields[static_cast<size_t>(column)];
  if (isPlainDecimal(field)) {
    sql += field;
    return;
  }
  const std::optional<long double> value = parseNumber(field.toString());
  if (!value) {
    sql += u'0';
    return;
  }
  char chars[kGeneralChars];
  sql += QLatin1String(chars, formatGeneralChars(*value, chars));
}

void status(CommandHost& host, int panel, const QString& text) {
  host.show(panel == 1 ? HostText::StatusPanel1 : HostText::StatusPanel2, text);
}

QString insertedText(const QString& path, int samples) {
  return path + ":" + formatFloat("#,##0", static_cast<double>(samples)) + "件挿入";
}

bool exec(TPROCF& procf, const QString& sql, const QString& label) {
  procf.Qry1.close();
  procf.Qry1.setSql(sql);
  return procf.Zsql(procf.Qry1, label, "EXEC");
}

// The staged rows take the place of the project's learning data, its forecasts are emptied
// and its counts set: all or nothing. False when the database refused a step (Zsql has rolled
// back and logged it).
bool replaceLearningData(TPROCF& procf, const QString& P, const QString& staged,
                         const LearningHeader& header) {
  db::Query& q = procf.Qry1;
  q.close();
  if (!procf.Zsql(q, "rnn", "BEGIN")) return false;
  const QString steps[] = {"delete from NNI where projectid = " + P,
                           "delete from NNO where projectid = " + P,
                           "delete from NNR where projectid = " + P,
                           "update NNI set projectid = " + P + " where projectid = " + staged,
                           "update NNO set projectid = " + P + " where projectid = " + staged,
                           " update Proj set Inputno = " + QString::number(header.inputCount) +
                               ", Outputno = " + QString::number(header.outputCount) +
                               " where projectid = " + P};
  for (const QString& sql : steps)
    if (!exec(procf, sql, "rnn")) return false;
  return procf.Zsql(q, "rnn", "COMMIT");
}

// The end of an import that is one transaction: the project's forecasts emptied, its counts set,
// everything committed. False when a step failed (Zsql has rolled back and logged it) or the
// transaction is no longer the import's own.
bool finishLearningData(TPROCF& procf, const QString& P, const LearningHeader& header, int level) {
  if (procf.zrkdb.transactionCount() != level) return false;
  const QString steps[] = {"delete from NNR where projectid = " + P,
                           " update Proj set Inputno = " + QString::number(header.inputCount) +
                               ", Outputno = " + QString::number(header.outputCount) +
                               " where projectid = " + P};
  for (const QString& sql : steps)
    if (!exec(procf, sql, "rnn")) return false;
  procf.Qry1.close();
  return procf.Zsql(procf.Qry1, "rnn", "COMMIT");
}

}  // namespace

LearningHeader analyseLearningHeader(const QStringList& fields) {
  LearningHeader h;
  std::vector<int> inputs(kImportMaxInputs, -1), outputs(kImportMaxOutputs, -1);
  for (qsizetype i = 0; i < fields.size(); ++i) {
    const QString& f = fields[i];
    const int column = static_cast<int>(i);
    if (f.compare(QLatin1String("DATAID"), Qt::CaseInsensitive) == 0) {
      h.dataIdColumn = column;
    } else if (f.compare(QLatin1String("GROUPID"), Qt::CaseInsensitive) == 0) {
      h.groupIdColumn = column;
    } else if (containsLetter(f, 'X')) {
      const std::optional<int> n = columnNumber(f);
      if (!n || *n < 1) continue;
      h.inputCount = std::max(h.inputCount, *n);
      if (*n <= kImportMaxInputs) inputs[static_cast<size_t>(*n - 1)] = column;
    } else if (containsLetter(f, 'Z')) {
      const std::optional<int> n = columnNumber(f);
      if (!n || *n < 1) continue;
      h.outputCount = std::max(h.outputCount, *n);
      if (*n <= kImportMaxOutputs) outputs[static_cast<size_t>(*n - 1)] = column;
    }
  }
  inputs.resize(static_cast<size_t>(std::min(h.inputCount, kImportMaxInputs)));
  outputs.resize(static_cast<size_t>(std::min(h.outputCount, kImportMaxOutputs)));
  h.inputColumns = std::move(inputs);
  h.outputColumns = std::move(outputs);
  h.lastColumn = std::max(h.dataIdColumn, h.groupIdColumn);
  for (int c : h.inputColumns) h.lastColumn = std::max(h.lastColumn, c);
  for (int c : h.outputColumns) h.lastColumn = std::max(h.lastColumn, c);
  return h;
}

std::optional<ImportMessage> headerError(const LearningHeader& header) {
  std::optional<ImportMessage> message;
  if (header.inputCount > kImportMaxInputs)
    message = ImportMessage{"E405 ", "CSVファイルの入力項目が1000を超えました。"};
  if (header.outputCount > kImportMaxOutputs)
    message = ImportMessage{"E406 ", "CSVファイルの出力項目が200を超えました。"};
  if (header.dataIdColumn < 0)
    message = ImportMessage{"E403 ", "CSVファイルにDataidの項目が見つかりません。"};
  if (header.groupIdColumn < 0)
    message = ImportMessage{"E404 ", "CSVファイルにGroupidの項目が見つかりません。"};
  return message;
}

std::optional<QString> chooseLearningCsv(const TPROCF& procf) {
  FileDialogOptions options;
  options.title = "CSV file";
  options.initialDir = procf.datadir;
  options.filter = "CSVファイル(*.csv)|*.csv|全ファイル(*.*)|*.*";
  return dialogs().openFile(options);
}

namespace {

// One pass over the file. `firstTry`: on PostgreSQL the whole import is one transaction until
// the server refuses a row; that ends the transaction, and `again` asks for a second pass in
// groups, which gives each refused row its own outcome.
ImportOutcome importOnce(TPROCF& procf, const QString& path, std::int64_t project,
                         CommandHost& host, bool firstTry, bool& again) {
  using Status = ImportOutcome::Status;
  ImportOutcome outcome;
  again = false;
  const bool window = !procf.cmdmode;

  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) {
    procf.report(
        "E401 ",
        window ? path + "が見つかりません、設定してください。" : "CSVファイルがありません。",
        MessageKind::Warning);
    outcome.status = Status::NoFile;
    return outcome;
  }
  QFile file(path);
  if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
    procf.report("E402 ",
                 window ? path + "　のファイルを開けません。" : "CSVファイルが開けません。",
                 MessageKind::Warning);
    outcome.status = Status::CannotOpen;
    return outcome;
  }

  const QString P = QString::number(project);
  QString projectMessage;
  if (project == 0) {
    projectMessage = "プロジェクトIDを選択してください。";
  } else {
    procf.Qry1.close();
    procf.Qry1.setSql("select * from proj where ProjectID = " + P);
    const bool opened = procf.Zsql(procf.Qry1, "rnn", "OPEN");
    if (!opened || procf.Qry1.isEmpty())
      projectMessage = "プロジェクトIDを登録してから操作してください。";
    procf.Qry1.close();
  }
  if (!projectMessage.isEmpty()) {
    procf.report("E201 ", window ? projectMessage : "プロジェクト番号が見つかりません。",
                 MessageKind::Warning);
    outcome.status = Status::NoProject;
    return outcome;
  }

  BusyGuard busy;
  LineReader reader(file);
  QString line;
  QStringList headerFields;
  int lineNo = 0;
  QString readError;
  if (reader.next(line)) {
    lineNo = 1;
    headerFields = splitCsvFields(line);
  } else if (reader.failed()) {
    lineNo = 1;
    readError = reader.errorText();
  }
  const LearningHeader header = analyseLearningHeader(headerFields);
  const std::optional<ImportMessage> rejected =
      readError.isEmpty() ? headerError(header) : std::nullopt;

  // The project's learning data is replaced only by a file that can be imported: a wrong file
  // chosen by mistake leaves it as it was.
  const bool replacing = !rejected && readError.isEmpty();
  // A crash or a lost connection half-way leaves the old learning data whole, never part of
  // the new file. The import is one transaction: on SQLite a refused row undoes only itself;
  // on PostgreSQL it aborts the transaction, and the second pass writes the new rows in groups
  // under the negated project ID, to take the project's place in one transaction at the end.
  // Rows left there by an end half-way are cleared first.
  const QString staged = QString::number(-project);
  const bool oneTransaction = procf.zrkdb.kind() == db::BackendKind::Sqlite || firstTry;
  const QString target = oneTransaction ? P : staged;
  int level = 0;  // the import's own transaction level
  // The transaction is gone: a step failed, or something the window ran while the import
  // handled its events rolled it back. Nothing more is written; the old data is whole.
  bool lost = false;
  const auto transactionLost = [&] {
    return oneTransaction && replacing && procf.zrkdb.transactionCount() < level;
  };
  if (replacing) {
    if (oneTransaction) {
      lost = !procf.Zsql(procf.Qry1, "rnn", "BEGIN");
      level = procf.zrkdb.transactionCount();
    }
    status(host, 1, "ProjectID = " + P + "NNI クリヤ中");
    exec(procf, "delete from NNI where projectid = " + staged, "rnn");
    if (oneTransaction && !lost) exec(procf, "delete from NNI where projectid = " + P, "rnn");
    status(host, 1, "ProjectID = " + P + "NNO クリヤ中");
    exec(procf, "delete from NNO where projectid = " + staged, "rnn");
    if (oneTransaction && !lost) exec(procf, "delete from NNO where projectid = " + P, "rnn");
    status(host, 1, "ProjectID = " + P + "NNR クリヤ中");
    lost = lost || transactionLost();
  }
  status(host, 1, path + "読み込み中");

  if (rejected) {
    procf.report(rejected->code, rejected->text, MessageKind::Warning);
    status(host, 2, "読込エラー " + rejected->text);
    outcome.status = Status::HeaderRejected;
  } else if (readError.isEmpty() && !lost) {
    const int RX = header.inputRanges();
    const int RZ = header.outputRanges();
    procf.engine.InRangeMax = RX;
    procf.engine.OutRangeMax = RZ;

    auto columnOf = [](const std::vector<int>& columns, int n) {
      return n <= static_cast<int>(columns.size()) ? columns[static_cast<size_t>(n - 1)] : -1;
    };
    StatementText sql;
    const QString nniInsert =
        " insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2,X3,X4,X5,X6,X7,X8,X9,X10) "
        "values ( " +
        target + u',';
    const QString nnoInsert =
        " insert into NNO (ProjectId,GroupId,DataId,Range,Z1,Z2,Z3,Z4,Z5,Z6,Z7,Z8,Z9,Z10) "
        "values ( " +
        target + u',';
    std::vector<QStringView> fields;
    std::vector<QString> quoted;
    // Statements are answered with their group, in order: a sample counts once as refused,
    // whichever of its statements were.
    qint64 lastRefused = -1;
    const bool mayRepeat = oneTransaction && procf.zrkdb.kind() != db::BackendKind::Sqlite;
    std::vector<QString> heldLog;
    std::optional<GroupedInserts> held;
    if (oneTransaction)
      held.emplace(procf, procf.Qry1, "rnn", GroupedInserts::InOpenTransaction{});
    else
      held.emplace(procf, procf.Qry1, "rnn");
    GroupedInserts& writer = *held;
    writer.onRefused = [&](qint64 sample) {
      if (sample == lastRefused) return;
      lastRefused = sample;
      ++outcome.refusedSamples;
    };
    QElapsedTimer sincePump;
    sincePump.start();
    for (;;) {
      if (!reader.next(line)) {
        if (reader.failed()) {
          lineNo = reader.lineNumber() + 1;
          readError = reader.errorText();
        }
        break;
      }
      lineNo = reader.lineNumber();
      splitCsvFieldViews(line, fields, quoted);
      if (fields.empty()) continue;  // blank line
      if (containsLetter(fields.front(), 'G')) continue;
      if (static_cast<int>(fields.size()) <= header.lastColumn) {
        readError = QString("項目が%1個しかありません（%2個必要）。")
                        .arg(fields.size())
                        .arg(header.lastColumn + 1);
        break;
      }
      ++outcome.samples;
      const qint64 sample = outcome.samples;
      const QStringView groupField = fields[static_cast<size_t>(header.groupIdColumn)];
      const QStringView dataField = fields[static_cast<size_t>(header.dataIdColumn)];
      const std::optional<QString> g = idLiteral(groupField);
      const std::optional<QString> d = idLiteral(dataField);
      if (!g || !d) {
        // The statement would be refused for its ID anyway; it is never built from the text.
        procf.lasterror = QString("GroupID または DataID が数値ではありません。%1行目: %2, %3")
                              .arg(lineNo)
                              .arg(groupField.toString(), dataField.toString())
                              .left(255);
        // A pass that may be done again keeps its log lines until it is known to stand.
        const QString logLine = timeStamp() + " rnn:" + procf.lasterror;
        if (mayRepeat)
          heldLog.push_back(logLine);
        else
          procf.Errlog(logLine);
        ++outcome.refusedSamples;
      } else {
        for (int range = 0; range <= RX; ++range) {
          sql.clear();
          sql += nniInsert;
          sql.appendHead(*g, *d, range);
          for (int j = 1; j <= 10; ++j) {
            sql += u',';
            appendValue(sql, fields, columnOf(header.inputColumns, range * 10 + j));
          }
          sql += u')';
          writer.exec(sql.text(), sample);
        }
        for (int range = 0; range <= RZ; ++range) {
          sql.clear();
          sql += nnoInsert;
          sql.appendHead(*g, *d, range);
          for (int j = 1; j <= 10; ++j) {
            sql += u',';
            appendValue(sql, fields, columnOf(header.outputColumns, range * 10 + j));
          }
          sql += u')';
          writer.exec(sql.text(), sample);
        }
      }
      // The count is shown whenever the window gets its turn - a few times a second, between
      // groups, so nothing it runs can land inside the import's open group - and at the end.
      if (sincePump.elapsed() >= kPumpIntervalMs) {
        writer.flush();
        status(host, 2, insertedText(path, outcome.samples));
        host.handleEvents();
        sincePump.restart();
        if (transactionLost()) {
          lost = true;
          break;
        }
      }
      if (writer.ended) break;
    }
    writer.flush();
    if (writer.ended) {
      again = true;
      return outcome;
    }
    for (const QString& logLine : heldLog) procf.Errlog(logLine);
    if (outcome.samples > 0) status(host, 2, insertedText(path, outcome.samples));
  }

  if (!readError.isEmpty()) {
    // The rows already written stay; the counts and the window below describe them.
    outcome.status = Status::ReadFailed;
    outcome.failedLine = lineNo;
    const QString text = QString("%1 の%2行目で読込を中止しました。%3 （%4件挿入済み）")
                             .arg(path)
                             .arg(lineNo)
                             .arg(readError)
                             .arg(formatFloat("#,##0", static_cast<double>(outcome.samples)));
    status(host, 2, "読込エラー " + text);
    procf.report("E402 ", window ? text : "CSVファイルを最後まで読めません。" + text,
                 MessageKind::Warning);
  }
  if (replacing) {
    const bool swapped = !lost && (oneTransaction ? finishLearningData(procf, P, header, level)
                                                  : replaceLearningData(procf, P, staged, header));
    if (!swapped) {
      if (oneTransaction) {
        procf.ZSQL_All_Rollback();
      } else {
        exec(procf, "delete from NNI where projectid = " + staged, "rnn");
        exec(procf, "delete from NNO where projectid = " + staged, "rnn");
      }
      outcome.status = Status::StoreFailed;
      const QString text =
          "読み込んだデータを保存できませんでした。学習データは元のままです。" + procf.lasterror;
      status(host, 2, "読込エラー " + text);
      procf.report("E408 ", text, MessageKind::Error);
    }
  }
  if (replacing && outcome.status != Status::StoreFailed) {
    const int stored = outcome.samples - outcome.refusedSamples;
    if (outcome.refusedSamples > 0) {
      const QString refused = "データベースが" +
                              formatFloat("#,##0", static_cast<double>(outcome.refusedSamples)) +
                              "件のサンプルを拒否しました（" +
                              formatFloat("#,##0", static_cast<double>(stored)) + "件読込）。";
      procf.Errlog(timeStamp() + " " + path + ":" + refused);
      status(host, 2, "読込エラー " + refused);
      if (stored == 0 && readError.isEmpty()) {
        // Nothing was imported: a failure, whatever the window says.
        outcome.status = Status::NothingImported;
        procf.report("E407 ", "データを1件も読み込めませんでした。" + refused,
                     MessageKind::Warning);
      } else if (readError.isEmpty() && window) {
        dialogs().message("データベースにデータを読み込みました。" + refused, MessageKind::Warning,
                          MessageButtons::Ok);
      }
    } else if (readError.isEmpty() && window) {
      dialogs().message("データベースにデータを読み込みました。", MessageKind::Information,
                        MessageButtons::Ok);
    }
  }

  file.close();
  busy.release();
  host.handleEvents();
  procf.engine.clearSamples();
  return outcome;
}

}  // namespace

ImportOutcome importLearningCsv(TPROCF& procf, const QString& path, std::int64_t project,
                                CommandHost& host) {
  // The window handles its events during an import; a second click must not interleave a
  // second import with the first one's statements.
  static bool running = false;
  if (running) {
    ImportOutcome outcome;
    outcome.status = ImportOutcome::Status::Busy;
    return outcome;
  }
  running = true;
  const std::unique_ptr<bool, void (*)(bool*)> runningGuard(&running, [](bool* r) { *r = false; });
  bool again = false;
  const ImportOutcome first = importOnce(procf, path, project, host, true, again);
  if (!again) return first;
  return importOnce(procf, path, project, host, false, again);
}

}  // namespace talvo
