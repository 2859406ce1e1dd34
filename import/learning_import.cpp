#include "import/learning_import.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "base/command_host.h"
#include "base/seams.h"
#include "datamodule/grouped_inserts.h"
#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "util/csv_fields.h"
#include "util/database_files.h"
#include "util/format.h"
#include "util/line_reader.h"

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

// The value columns are decimal(15,4): a value that rounds to 1E11 or more does not fit.
constexpr long double kValueLimit = 99999999999.99995L;

// Appends the value of `column` to the statement: 0 for an input without a column, an empty
// field or one that is no number. False, with nothing appended, for a number the column cannot
// hold.
bool appendValue(StatementText& sql, const std::vector<QStringView>& fields, int column) {
  if (column < 0) {
    sql += u'0';
    return true;
  }
  const QStringView field = fields[static_cast<size_t>(column)];
  const bool plain = isPlainDecimal(field);
  // Eleven characters cannot reach the limit.
  if (plain && field.size() <= 11) {
    sql += field;
    return true;
  }
  bool tooLarge = false;
  const std::optional<long double> value = parseNumber(field.toString(), &tooLarge);
  if (!value) {
    if (tooLarge) return false;
    sql += u'0';
    return true;
  }
  if (std::fabs(*value) >= kValueLimit) return false;
  if (plain) {
    sql += field;
    return true;
  }
  char chars[kGeneralChars];
  sql += QLatin1String(chars, formatGeneralChars(*value, chars));
  return true;
}

void status(CommandHost& host, int panel, const QString& text) {
  host.show(panel == 1 ? HostText::StatusPanel1 : HostText::StatusPanel2, text);
}

QString insertedText(const QString& path, int samples) {
  return path + ":" + formatFloat("#,##0", static_cast<double>(samples)) + "件挿入";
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
                           "delete from NNRCASE where projectid = " + P,
                           "delete from NNRINT where projectid = " + P,
                           "update NNI set projectid = " + P + " where projectid = " + staged,
                           "update NNO set projectid = " + P + " where projectid = " + staged,
                           " update Proj set Inputno = " + QString::number(header.inputCount) +
                               ", Outputno = " + QString::number(header.outputCount) +
                               " where projectid = " + P};
  for (const QString& sql : steps)
    if (!zsqlExec(procf, procf.Qry1, sql, "rnn")) return false;
  return procf.Zsql(q, "rnn", "COMMIT");
}

// The end of an import that is one transaction: the project's forecasts emptied, its counts set,
// everything committed. False when a step failed (Zsql has rolled back and logged it) or the
// transaction is no longer the import's own.
bool finishLearningData(TPROCF& procf, const QString& P, const LearningHeader& header, int level) {
  if (procf.zrkdb.transactionCount() != level) return false;
  const QString steps[] = {
      "delete from NNR where projectid = " + P, "delete from NNRCASE where projectid = " + P,
      "delete from NNRINT where projectid = " + P,
      " update Proj set Inputno = " + QString::number(header.inputCount) +
          ", Outputno = " + QString::number(header.outputCount) + " where projectid = " + P};
  for (const QString& sql : steps)
    if (!zsqlExec(procf, procf.Qry1, sql, "rnn")) return false;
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
  if (header.inputCount == 0)
    message = ImportMessage{"E409 ", "CSVファイルに入力項目(X)が見つかりません。"};
  if (header.outputCount == 0)
    message = ImportMessage{"E410 ", "CSVファイルに出力項目(Z)が見つかりません。"};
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

// What ends an import, as the window and the command line are told it.
struct Failure {
  ImportOutcome::Status status;
  QString code;     // "E402 ", with the blank
  QString command;  // the text after the code in command-line mode
  QString window;   // the dialog text
  MessageKind kind = MessageKind::Warning;
  bool onStatusBar = true;  // also "読込エラー " + the dialog text in the right panel
  int line = 0;             // the line of the file that ended the import
};

Failure headerFailure(const ImportMessage& m) {
  return {ImportOutcome::Status::HeaderRejected, m.code, m.text, m.text};
}

Failure readFailure(const QString& path, int line, const QString& reason) {
  const QString text = QString("%1 の%2行目で読込を中止しました。%3 学習データは元のままです。")
                           .arg(path)
                           .arg(line)
                           .arg(reason);
  return {ImportOutcome::Status::ReadFailed,
          "E402 ",
          "CSVファイルを最後まで読めません。" + text,
          text,
          MessageKind::Warning,
          true,
          line};
}

QString countText(int n) { return formatFloat("#,##0", static_cast<double>(n)); }

// Inputs and outputs below the highest number that have no column: their values are 0.
QString missingColumnsNote(const LearningHeader& header) {
  QStringList missing;
  int count = 0;
  const auto collect = [&](const std::vector<int>& columns, const char* letter) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] >= 0) continue;
      if (++count <= 10) missing << QString("%1%2").arg(letter).arg(i + 1);
    }
  };
  collect(header.inputColumns, "X");
  collect(header.outputColumns, "Z");
  if (count == 0) return {};
  QString names = missing.join(u',');
  if (count > 10) names += "…ほか" + countText(count - 10) + "項目";
  return "CSVファイルに" + names + "の列がないため、0で読み込みました。";
}

// Lines after the header as samples: blank lines and lines whose first field holds a "G" are
// skipped. `take` gets each sample's line number and fields and returns false to stop early.
std::optional<Failure> readSamples(
    LineReader& reader, const QString& path, const LearningHeader& header,
    const std::function<bool(int line, const std::vector<QStringView>& fields)>& take) {
  QString line;
  std::vector<QStringView> fields;
  std::vector<QString> quoted;
  while (reader.next(line)) {
    splitCsvFieldViews(line, fields, quoted);
    if (fields.empty()) continue;
    if (containsLetter(fields.front(), 'G')) continue;
    if (static_cast<int>(fields.size()) <= header.lastColumn)
      return readFailure(path, reader.lineNumber(),
                         QString("項目が%1個しかありません（%2個必要）。")
                             .arg(fields.size())
                             .arg(header.lastColumn + 1));
    if (!take(reader.lineNumber(), fields)) return std::nullopt;
  }
  if (reader.failed()) return readFailure(path, reader.lineNumber() + 1, reader.errorText());
  return std::nullopt;
}

// One pass of an import, in its phases: check the file, its project and its header; write the
// samples aside; swap them in for the project's data; report. Any failure after the check rolls
// back what was written aside, so the project keeps its data whole.
//
// The import is one transaction: on SQLite, and on PostgreSQL with its rows by COPY, a refused
// row undoes only itself. Where a refusal aborts the transaction, a second pass (`firstTry`
// false) writes the new rows in groups under the negated project ID, to take the project's
// place in one transaction at the end.
class LearningImport {
 public:
  LearningImport(TPROCF& procf, const QString& path, std::int64_t project, CommandHost& host,
                 bool firstTry)
      : procf_(procf),
        host_(host),
        path_(path),
        project_(project),
        P_(QString::number(project)),
        staged_(QString::number(-project)),
        oneTransaction_(procf.zrkdb.kind() == db::BackendKind::Sqlite || firstTry),
        mayRepeat_(firstTry && procf.zrkdb.kind() != db::BackendKind::Sqlite &&
                   !procf.zrkdb.canCopy()) {}

  // `again`: the PostgreSQL server refused a row of the first pass; the second one is needed.
  ImportOutcome run(bool& again) {
    if (std::optional<Failure> failure = checkFile()) {
      tell(*failure);
      return outcome_;
    }
    BusyGuard busy;
    std::optional<Failure> failure = checkHeader();
    if (!failure) failure = beginAside();
    status(host_, 1, path_ + "読み込み中");
    if (!failure) failure = writeAside();
    if (startOver_) {
      again = true;
      return outcome_;
    }
    if (!failure) failure = swapIn();
    if (failure) {
      if (begun_) rollBack();
      tell(*failure);
    } else {
      reportImported();
    }
    file_.close();
    busy.release();
    host_.handleEvents();
    procf_.engine.clearSamples();
    return outcome_;
  }

 private:
  // The file, then the project; nothing is read or written before both are there.
  std::optional<Failure> checkFile() {
    using Status = ImportOutcome::Status;
    const QFileInfo info(path_);
    if (path_.isEmpty() || !info.exists())
      return Failure{Status::NoFile,
                     "E401 ",
                     "CSVファイルがありません。",
                     path_ + "が見つかりません、設定してください。",
                     MessageKind::Warning,
                     false};
    // Closing a descriptor of the open database would drop the program's locks on it.
    if (!openDatabaseFileNamedBy(path_).isEmpty())
      return Failure{Status::CannotOpen,          "E402 ",
                     "CSVファイルが開けません。", path_ + " は使用中のデータベースのファイルです。",
                     MessageKind::Warning,        false};
    file_.setFileName(path_);
    if (info.isDir() || !file_.open(QIODevice::ReadOnly))
      return Failure{Status::CannotOpen,          "E402 ",
                     "CSVファイルが開けません。", path_ + "　のファイルを開けません。",
                     MessageKind::Warning,        false};
    QString projectMessage;
    if (project_ == 0) {
      projectMessage = "プロジェクトIDを選択してください。";
    } else {
      procf_.Qry1.close();
      procf_.Qry1.setSql("select * from proj where ProjectID = " + P_);
      // A query that fails says nothing of the project: the database is what is missing.
      if (!procf_.Zsql(procf_.Qry1, "rnn", "OPEN")) {
        const QString text =
            "プロジェクトを読めませんでした。学習データは元のままです。" + procf_.lasterror;
        return Failure{ImportOutcome::Status::StoreFailed, "E408 ", text, text, MessageKind::Error};
      }
      if (procf_.Qry1.isEmpty()) projectMessage = "プロジェクトIDを登録してから操作してください。";
      procf_.Qry1.close();
    }
    if (!projectMessage.isEmpty())
      return Failure{
          Status::NoProject,    "E201 ", "プロジェクト番号が見つかりません。", projectMessage,
          MessageKind::Warning, false};
    reader_.emplace(file_);
    return std::nullopt;
  }

  std::optional<Failure> checkHeader() {
    QString line;
    QStringList fields;
    if (reader_->next(line))
      fields = splitCsvFields(line);
    else if (reader_->failed())
      return readFailure(path_, 1, reader_->errorText());
    header_ = analyseLearningHeader(fields);
    if (const std::optional<ImportMessage> rejected = headerError(header_))
      return headerFailure(*rejected);
    return std::nullopt;
  }

  Failure storeFailure() const {
    // The connection broke during COMMIT and nobody could tell whether it went through.
    const QString text =
        procf_.zrkdb.commitOutcomeUnknown()
            ? "読み込んだデータを保存できたかどうか分かりません。"
              "保存中にサーバーとの接続が切れました。"
              "接続が戻ったら学習データを確かめてください。" +
                  procf_.lasterror
            : "読み込んだデータを保存できませんでした。学習データは元のままです。" +
                  procf_.lasterror;
    return {ImportOutcome::Status::StoreFailed, "E408 ", text, text, MessageKind::Error};
  }

  // Whether the connection still carries a statement (its error in lasterror when not).
  bool serverAnswers() {
    procf_.Qry1.close();
    procf_.Qry1.setSql("select 1 as one");
    const bool answered = procf_.Zsql(procf_.Qry1, "rnn", "OPEN");
    procf_.Qry1.close();
    return answered;
  }

  // The transaction is gone: a step failed, or something the window ran while the import
  // handled its events rolled it back. Nothing more is written.
  bool transactionLost() const {
    return oneTransaction_ && procf_.zrkdb.transactionCount() < level_;
  }

  // The import's transaction, with the project's rows deleted inside it; rows an earlier second
  // pass left aside are cleared.
  std::optional<Failure> beginAside() {
    if (oneTransaction_) {
      if (!procf_.Zsql(procf_.Qry1, "rnn", "BEGIN")) return storeFailure();
      level_ = procf_.zrkdb.transactionCount();
    }
    begun_ = true;
    for (const char* table : {"NNI", "NNO"}) {
      status(host_, 1, "ProjectID = " + P_ + table + " クリヤ中");
      const QString del = QString("delete from %1 where projectid = ").arg(table);
      if (!zsqlExec(procf_, procf_.Qry1, del + staged_, "rnn")) return storeFailure();
      if (oneTransaction_ && !zsqlExec(procf_, procf_.Qry1, del + P_, "rnn")) return storeFailure();
    }
    // The forecasts are emptied with the swap.
    status(host_, 1, "ProjectID = " + P_ + "NNR クリヤ中");
    if (transactionLost()) return storeFailure();
    return std::nullopt;
  }

  // A log line of a refused sample; a pass that may be done again keeps its lines until it is
  // known to stand.
  void logRefusal(const QString& text) {
    procf_.lasterror = text.left(255);
    const QString line = timeStamp() + " rnn:" + procf_.lasterror;
    if (mayRepeat_)
      heldLog_.push_back(line);
    else
      procf_.Errlog(line);
    ++outcome_.refusedSamples;
  }

  // The samples as statements, into the import's transaction or under the staging key.
  std::optional<Failure> writeAside() {
    const QString target = oneTransaction_ ? P_ : staged_;
    const QString nniInsert =
        " insert into NNI (ProjectId,GroupId,DataId,Range,X1,X2,X3,X4,X5,X6,X7,X8,X9,X10) "
        "values ( " +
        target + u',';
    const QString nnoInsert =
        " insert into NNO (ProjectId,GroupId,DataId,Range,Z1,Z2,Z3,Z4,Z5,Z6,Z7,Z8,Z9,Z10) "
        "values ( " +
        target + u',';
    const int RX = header_.inputRanges();
    const int RZ = header_.outputRanges();
    std::optional<GroupedInserts> held;
    if (oneTransaction_)
      held.emplace(procf_, procf_.Qry1, "rnn", GroupedInserts::InOpenTransaction{});
    else
      held.emplace(procf_, procf_.Qry1, "rnn");
    GroupedInserts& writer = *held;
    // Statements are answered with their group, in order: a sample counts once as refused,
    // whichever of its statements were.
    qint64 lastRefused = -1;
    writer.onRefused = [&](qint64 sample) {
      if (sample == lastRefused) return;
      lastRefused = sample;
      ++outcome_.refusedSamples;
    };

    StatementText sql;
    // A sample's statements are built whole before any is sent: a value that does not fit
    // refuses the sample, never one of its rows.
    std::vector<QString> statements;
    bool lost = false;
    QElapsedTimer sincePump;
    sincePump.start();
    const auto take = [&](int line, const std::vector<QStringView>& fields) {
      ++outcome_.samples;
      const qint64 sample = outcome_.samples;
      const QStringView groupField = fields[static_cast<size_t>(header_.groupIdColumn)];
      const QStringView dataField = fields[static_cast<size_t>(header_.dataIdColumn)];
      const std::optional<QString> g = idLiteral(groupField);
      const std::optional<QString> d = idLiteral(dataField);
      if (!g || !d) {
        // The statement would be refused for its ID anyway; it is never built from the text.
        logRefusal(QString("GroupID または DataID が数値ではありません。%1行目: %2, %3")
                       .arg(line)
                       .arg(groupField.toString(), dataField.toString()));
      } else {
        statements.clear();
        const Sample one{line, fields, *g, *d};
        if (rangeStatements(one, nniInsert, RX, header_.inputColumns, "X", sql, statements) &&
            rangeStatements(one, nnoInsert, RZ, header_.outputColumns, "Z", sql, statements))
          for (const QString& statement : statements) writer.exec(statement, sample);
      }
      // The count is shown whenever the window gets its turn - a few times a second, between
      // groups, so nothing it runs can land inside the import's open group - and at the end.
      if (sincePump.elapsed() >= kPumpIntervalMs) {
        writer.flush();
        status(host_, 2, insertedText(path_, outcome_.samples));
        host_.handleEvents();
        sincePump.restart();
        if (transactionLost()) {
          lost = true;
          return false;
        }
      }
      return !writer.ended;
    };
    std::optional<Failure> failure = readSamples(*reader_, path_, header_, take);
    writer.flush();
    return afterSamples(writer, failure, lost);
  }

  // One sample of the file: its line, its fields and its two IDs as they are written.
  struct Sample {
    int line;
    const std::vector<QStringView>& fields;
    const QString& group;
    const QString& data;
  };

  static int columnOf(const std::vector<int>& columns, int n) {
    return n <= static_cast<int>(columns.size()) ? columns[static_cast<size_t>(n - 1)] : -1;
  }

  // The statements of one table's ranges of a sample, added to `statements`; false, with the
  // refusal logged, at the first value that does not fit.
  bool rangeStatements(const Sample& one, const QString& insert, int ranges,
                       const std::vector<int>& columns, const char* letter, StatementText& sql,
                       std::vector<QString>& statements) {
    int tooLarge = 0;
    for (int range = 0; range <= ranges; ++range) {
      sql.clear();
      sql += insert;
      sql.appendHead(one.group, one.data, range);
      for (int j = 1; j <= 10; ++j) {
        sql += u',';
        if (!appendValue(sql, one.fields, columnOf(columns, range * 10 + j)) && tooLarge == 0)
          tooLarge = range * 10 + j;
      }
      sql += u')';
      if (tooLarge != 0) {
        logRefusal(QString("値が大きすぎます。%1行目 %2%3: %4")
                       .arg(one.line)
                       .arg(letter)
                       .arg(tooLarge)
                       .arg(one.fields[static_cast<size_t>(columnOf(columns, tooLarge))]
                                .left(40)
                                .toString()));
        return false;
      }
      statements.push_back(sql.text());
    }
    return true;
  }

  // The end of the rows' pass: over again row by row after a refusal, else the held log lines
  // written and the count shown.
  std::optional<Failure> afterSamples(const GroupedInserts& writer, std::optional<Failure> failure,
                                      bool lost) {
    if (writer.ended) {
      // A refused row starts the file over row by row; a server that is gone ends the import.
      if (!serverAnswers()) return storeFailure();
      startOver_ = true;
      return std::nullopt;
    }
    for (const QString& line : heldLog_) procf_.Errlog(line);
    if (outcome_.samples > 0) status(host_, 2, insertedText(path_, outcome_.samples));
    if (!failure && lost) failure = storeFailure();
    return failure;
  }

  QString refusedText() const {
    return "データベースが" + countText(outcome_.refusedSamples) + "件のサンプルを拒否しました（" +
           countText(outcome_.samples - outcome_.refusedSamples) + "件読込）。";
  }

  // The rows written aside become the project's learning data, its forecasts are emptied and
  // its counts set, all at once; a file that brought no sample replaces nothing.
  std::optional<Failure> swapIn() {
    if (outcome_.samples == outcome_.refusedSamples) {
      const QString text =
          "データを1件も読み込めませんでした。" +
          (outcome_.samples == 0 ? QString("CSVファイルにデータ行がありません。") : refusedText());
      return Failure{ImportOutcome::Status::NothingImported, "E407 ", text, text};
    }
    const bool swapped = oneTransaction_ ? finishLearningData(procf_, P_, header_, level_)
                                         : replaceLearningData(procf_, P_, staged_, header_);
    if (!swapped) return storeFailure();
    procf_.engine.InRangeMax = header_.inputRanges();
    procf_.engine.OutRangeMax = header_.outputRanges();
    return std::nullopt;
  }

  void rollBack() {
    if (oneTransaction_) {
      if (procf_.zrkdb.transactionCount() > 0) procf_.ZSQL_All_Rollback();
    } else {
      zsqlExec(procf_, procf_.Qry1, "delete from NNI where projectid = " + staged_, "rnn");
      zsqlExec(procf_, procf_.Qry1, "delete from NNO where projectid = " + staged_, "rnn");
    }
  }

  void tell(const Failure& failure) {
    outcome_.status = failure.status;
    outcome_.failedLine = failure.line;
    if (failure.onStatusBar) status(host_, 2, "読込エラー " + failure.window);
    procf_.report(Report{failure.code, failure.command, failure.window, failure.kind});
  }

  void reportImported() {
    QString summary;
    if (outcome_.refusedSamples > 0) {
      summary = refusedText();
      procf_.Errlog(timeStamp() + " " + path_ + ":" + summary);
      status(host_, 2, "読込エラー " + summary);
    }
    if (const QString note = missingColumnsNote(header_); !note.isEmpty()) {
      procf_.Errlog(timeStamp() + " " + path_ + ":" + note);
      status(host_, 2,
             (summary.isEmpty() ? insertedText(path_, outcome_.samples) : "読込エラー " + summary) +
                 " " + note);
      summary += note;
    }
    dialogs().message("データベースにデータを読み込みました。" + summary,
                      summary.isEmpty() ? MessageKind::Information : MessageKind::Warning,
                      MessageButtons::Ok);
  }

  TPROCF& procf_;
  CommandHost& host_;
  const QString path_;
  const std::int64_t project_;
  const QString P_;
  const QString staged_;
  const bool oneTransaction_;
  const bool mayRepeat_;
  QFile file_;
  std::optional<LineReader> reader_;
  LearningHeader header_;
  ImportOutcome outcome_;
  int level_ = 0;  // the import's own transaction level
  bool begun_ = false;
  bool startOver_ = false;
  std::vector<QString> heldLog_;
};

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
  const ImportOutcome first = LearningImport(procf, path, project, host, true).run(again);
  if (!again) return first;
  return LearningImport(procf, path, project, host, false).run(again);
}

}  // namespace talvo
