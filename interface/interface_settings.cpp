/*
 * Reads and writes a project's interface settings file. The file is comma-separated text: a
 * "dataname" header, ten setting lines in a fixed order, then one x (input) or z (output) line per
 * mapped item. interfaceSettingsLines builds these lines from NNORGSET and the map and norm side
 * tables, with appendItems adding the item lines, and writeInterfaceSettings writes them out.
 * readInterfaceSettings checks the file and the project and parses the whole text before any
 * write. storeAll then replaces the project's mapping, names and settings inside one BEGIN/COMMIT.
 * Names containing commas or quotes round-trip through settingsField and splitSettingsLine.
 */
#include "interface/interface_settings.h"

#include <QFileInfo>
#include <optional>
#include <vector>

#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "db/database.h"
#include "db/query_text.h"
#include "interface/original_load.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/side_tables.h"
#include "util/sql_text.h"
#include "util/text_file.h"

namespace talvo {

namespace {

// Label handed to zsqlExec and Zsql with every statement of this file.
const QString kLabel = "I/F";
const QString kDateForm = "yyyy/mm/dd hh:nn:ss:zzz";
const QString kHeader = "dataname,data1,data2,data3,data4";
// The ten setting lines must follow the header in exactly this order; parseInterfaceSettings
// matches each one case-insensitively against its entry here.
const QStringList kSettingNames{"ProjectID",     "datafile",         "Datefield", "NumfieldList",
                                "Starttime",     "Endtime",          "datacycle", "datacycleunit",
                                "forecastcycle", "forecastcycleunit"};

// Writes one line per mapped item of one kind: its label, case-1 name, item, offset and unit.
// Blocks come out in ascending order of the range column, and slots in order within each block.
void appendItems(TPROCF& procf, qint64 project, bool inputs, QStringList& lines) {
  const SideTables& k = sideTables(inputs);
  const QString p = num(project);
  struct Row {
    qint64 block;
    std::vector<std::array<QString, 3>> slots;  // item, offset, unit
  };
  // The map rows are buffered first because the per-block name lookup below reuses the same query,
  // Qry1.
  std::vector<Row> rows;
  db::Query& q = procf.Qry1;
  db::openSql(q,
              "select * from " + k.mapTable + " where projectid = " + p + " order by " + k.range);
  for (; !q.eof(); q.next()) {
    Row row{q.asInteger(k.range), {}};
    for (int j = 1; j <= 10; ++j) {
      const QString c = k.letter + QString::number(j);
      const QString item = q.asString(c + "a");
      // The first empty item ends a block, so any slots after it are never written out.
      if (item.isEmpty()) break;
      row.slots.push_back({item, num(q.asFloat(c + "n")), QString::number(q.asInteger(c + "b"))});
    }
    rows.push_back(std::move(row));
  }
  q.close();
  for (const Row& row : rows) {
    db::openSql(q, "select * from " + k.normTable + " where projectid = " + p +
                       " and caseid = 1 and " + k.range + " = " + QString::number(row.block));
    // With no case-1 norm row for the block, every name of that block is written empty.
    const bool named = !q.eof();
    for (size_t j = 0; j < row.slots.size(); ++j) {
      const QString c = k.letter + QString::number(j + 1);
      const QString name = named ? q.asString(c + "name") : QString();
      // The label is the lower-case letter plus block*10+slot, e.g. block 2, third slot gives
      // "x23".
      lines << k.letter.toLower() + QString::number(row.block * 10 + static_cast<qint64>(j) + 1) +
                   "," + settingsField(name) + "," + row.slots[j][0] + "," + row.slots[j][1] + "," +
                   row.slots[j][2];
    }
    q.close();
  }
}

using ItemLine = SettingsItem;
using ParsedFile = SettingsFileContent;

// Accepts only a whole number within kUnitYear..kUnitMillisecond after trimming, e.g. " 3 " gives
// 3; anything else gives nullopt.
std::optional<int> unitCode(const QString& text) {
  bool ok = false;
  const int u = text.trimmed().toInt(&ok);
  if (!ok || u < kUnitYear || u > kUnitMillisecond) return std::nullopt;
  return u;
}

}  // namespace

// Returns the first problem as text prefixed with its line number, or nullopt when the file is
// usable. l counts only non-blank lines: 0 is the header, 1..10 are the settings, and every later
// line is an item line or is ignored.
std::optional<QString> parseInterfaceSettings(const QString& text, SettingsFileContent& out) {
  TextLines lines(text);
  QStringView view;
  int l = 0;  // counts the lines that are not blank
  while (lines.next(view)) {
    QString line = view.toString();
    if (line.trimmed().isEmpty()) continue;
    const QString where = QString::number(lines.lineNumber()) + "行目: ";
    const qsizetype comma = line.indexOf(u',');
    const QString first = (comma < 0 ? line : line.left(comma)).trimmed();
    // The value is everything after the first comma and is left untrimmed; the data file path
    // (case 2) is stored exactly as written.
    const QString value = comma < 0 ? QString() : line.mid(comma + 1);
    if (l == 0) {
      if (first.compare("dataname", Qt::CaseInsensitive) != 0)
        return where + "インターフェース設定ファイルではありません。";
    } else if (l <= 10) {
      if (first.compare(kSettingNames[l - 1], Qt::CaseInsensitive) != 0)
        return where + kSettingNames[l - 1] + " の行がありません。";
      OriginalSettings& s = out.settings;
      switch (l) {
        case 1:
          break;  // the project number of the file is not used
        case 2:
          s.dataFile = value;
          break;
        case 3:
          s.dateItem = value.trimmed();
          if (!isPlainColumnName(s.dateItem)) return where + "日付項目が正しくありません。";
          break;
        case 4: {
          QString list = value;
          // Items may be separated by '&' or by spaces, e.g. "A&B C" gives A, B, C.
          // interfaceSettingsLines writes them joined with '&'.
          list.replace(u'&', u' ');
          s.items = list.split(u' ', Qt::SkipEmptyParts);
          break;
        }
        case 5:
        case 6: {
          const std::optional<QDateTime> t = parseDateTime(value.trimmed());
          if (!t) return where + "日時が正しくありません。(" + value + ")";
          (l == 5 ? s.start : s.end) = *t;
          // An end equal to the start is accepted; only an earlier end is refused.
          if (l == 6 && s.end < s.start)
            return where + "終了日時が開始日時より前です。(" + value.trimmed() + ")";
          break;
        }
        case 7:
        case 9: {
          const std::optional<long double> v = parseNumber(value.trimmed());
          if (!v) return where + "数値が正しくありません。(" + value + ")";
          // The conversion steps by the whole part: below 1 there is no step at all.
          if (!(*v >= 1) || *v > 1e9L)
            return where + (l == 7 ? "データ間隔" : "予測周期") +
                   "は1以上の数値で指定してください。(" + value.trimmed() + ")";
          (l == 7 ? s.dataCycle : s.forecastCycle) = static_cast<double>(*v);
          break;
        }
        case 8:
        case 10: {
          const std::optional<int> u = unitCode(value);
          if (!u) return where + "時間単位が正しくありません。(" + value + ")";
          (l == 8 ? s.dataCycleUnit : s.forecastCycleUnit) = *u;
          break;
        }
      }
    } else {
      // An item line is chosen by its first letter alone, so the number in its label is ignored.
      // Blocks are formed from the order of the lines, ten per block.
      const QChar c = first.isEmpty() ? QChar() : first.at(0).toLower();
      if (c == u'x' || c == u'z') {
        // Every space in the line becomes an underscore before splitting, including spaces inside
        // names and quoted fields.
        line.replace(u' ', u'_');
        const QStringList f = splitSettingsLine(line);
        // Field 0 is the label, then name, item, offset and unit; any fields beyond five are
        // ignored.
        if (f.size() < 5) return where + "項目の行には5つの値が必要です。";
        ItemLine item{f[1], f[2].trimmed(), 0, 0};
        // The mapping ends a block at its first empty item: the items after it would be lost.
        if (item.item.isEmpty()) return where + "元データの項目名がありません。";
        if (!isPlainColumnName(item.item))
          return where + "項目名が正しくありません。(" + item.item + ")";
        const std::optional<long double> offset = parseNumber(f[3].trimmed());
        const std::optional<int> unit = unitCode(f[4]);
        if (!offset || !unit) return where + "時間差か時間単位が正しくありません。";
        item.offset = static_cast<double>(*offset);
        item.unit = *unit;
        // Names longer than 60 characters are refused.
        if (item.name.size() > 60) return where + "名称が長すぎます。";
        (c == u'x' ? out.inputs : out.outputs).push_back(item);
        // Checked after the push, so the 1001st item of either kind is the one reported.
        if (out.inputs.size() > 1000 || out.outputs.size() > 1000)
          return where + "項目は入力、出力それぞれ1000までです。";
      }
      // Other lines are no item of either kind.
    }
    ++l;
  }
  // Fewer than eleven non-blank lines means the header or some setting line is missing.
  if (l <= 10) return "設定の行が足りません。(" + QString::number(l) + "行)";
  // Without either kind the conversion would leave the learning data without inputs or
  // outputs: such a file is one cut short or no settings file of a network.
  if (out.inputs.empty()) return "入力項目（x の行）がありません。(" + QString::number(l) + "行)";
  if (out.outputs.empty()) return "出力項目（z の行）がありません。(" + QString::number(l) + "行)";
  return std::nullopt;
}

namespace {

// storeitemblock: one block of up to ten items and their names (case 1).
bool storeBlock(TPROCF& procf, qint64 project, bool inputs, int block,
                const std::vector<ItemLine>& items, size_t from) {
  // Writes one map row holding all ten slots, and creates or renames the block's case-1 norm row.
  const SideTables& k = sideTables(inputs);
  const QString p = num(project), b = QString::number(block);
  QString cols = "insert into " + k.mapTable.toUpper() + " (projectid," + k.range;
  QString vals = ") values (" + p + "," + b;
  QStringList names;
  for (size_t j = 0; j < 10; ++j) {
    const QString c = k.letter + QString::number(j + 1);
    cols += " ," + c + "a ," + c + "n ," + c + "b";
    const bool has = from + j < items.size();
    // Slots past the end of the items get an empty ItemLine{}, so the stored block ends where the
    // file's items end.
    const ItemLine item = has ? items[from + j] : ItemLine{};
    vals +=
        ",'" + kSQLFILTER(item.item) + "'," + num(item.offset) + "," + QString::number(item.unit);
    names << item.name;
  }
  if (!zsqlExec(procf, procf.Qry1, cols + vals + ")", kLabel)) return false;

  const QString L = k.letter.toUpper();
  db::Query& q = procf.Qry1;
  db::openSql(q, "select * from " + k.normTable + " where projectid = " + p +
                     " and CaseID = 1 and " + k.range + " = " + b);
  // Whether a case-1 norm row for this block already exists decides between the insert and the
  // update below.
  const bool exists = !q.eof();
  q.close();
  QString sql;
  // A new row gets 1 in every "a" column, 0 in every "b" column, the names, and 0 in every exclude
  // column.
  if (!exists) {
    sql = "insert into " + k.normTable + " (  projectid, CaseID, " + k.range;
    for (int j = 1; j <= 10; ++j) sql += ", " + L + QString::number(j) + "a ";
    for (int j = 1; j <= 10; ++j) sql += ", " + L + QString::number(j) + "b ";
    for (int j = 1; j <= 10; ++j)
      sql += ", " + L + QString::number(j) + "name , " + L + QString::number(j) + "exclude ";
    sql += ") values ( " + p + ",1," + b;
    for (int j = 0; j < 10; ++j) sql += ",1";
    for (int j = 0; j < 10; ++j) sql += ",0";
    for (const QString& name : names) sql += ",'" + kSQLFILTER(name) + "',0";
    sql += " )";
  } else {
    QStringList sets;
    for (int j = 0; j < 10; ++j)
      sets << k.letter + QString::number(j + 1) + "name = '" + kSQLFILTER(names[j]) + "' ";
    sql = "update " + k.normTable + " set " + sets.join(",") + " where projectid = " + p +
          " and caseid = 1 and " + k.range + " = " + b;
  }
  return zsqlExec(procf, procf.Qry1, sql, kLabel);
}

// Runs in this order: delete the project's NNORGIN and NNORGOUT rows, blank every case-1 name,
// write NNORGSET, then store each block. It stops at the first false and relies on the caller's
// transaction to undo earlier steps.
bool storeAll(TPROCF& procf, qint64 project, const ParsedFile& f, CommandHost& host,
              const QString& fileName) {
  const QString p = num(project);
  if (!zsqlExec(procf, procf.Qry1, "delete from NNORGIN where projectid = " + p, kLabel) ||
      !zsqlExec(procf, procf.Qry1, "delete from NNORGOUT where projectid = " + p, kLabel))
    return false;
  for (bool inputs : {true, false}) {
    const SideTables& k = sideTables(inputs);
    QStringList sets;
    // Norm rows are never deleted, so names are blanked first; blocks the new file no longer
    // reaches would otherwise keep their old names.
    for (int j = 1; j <= 10; ++j) sets << k.letter + QString::number(j) + "name = ''";
    if (!zsqlExec(procf, procf.Qry1,
                  "update " + k.normTable + " set " + sets.join(",") + " where projectid = " + p +
                      " and caseid = 1",
                  kLabel))
      return false;
  }
  if (!writennorgset(procf, project, f.settings)) return false;
  int stored = 0;
  for (bool inputs : {true, false}) {
    const std::vector<ItemLine>& items = inputs ? f.inputs : f.outputs;
    for (size_t from = 0; from < items.size(); from += 10) {
      // The block number is from/10: with 23 items, blocks 0 and 1 hold ten each and block 2 holds
      // three.
      if (!storeBlock(procf, project, inputs, static_cast<int>(from / 10), items, from))
        return false;
      stored += static_cast<int>(std::min<size_t>(10, items.size() - from));
      // Progress is shown only when the host reports a repaint is due, not after every block.
      if (host.paintDue()) {
        host.show(HostText::StatusPanel0,
                  fileName + ":" + formatFloat("#,##0", static_cast<double>(stored)) + "件設定");
        host.repaint();
      }
    }
  }
  return true;
}

}  // namespace

// Leaves text without commas or quotes as it is; otherwise it wraps the text in quotes and doubles
// inner quotes, e.g. a"b becomes "a""b".
QString settingsField(const QString& text) {
  if (!text.contains(u',') && !text.contains(u'"')) return text;
  QString q = text;
  q.replace("\"", "\"\"");
  return "\"" + q + "\"";
}

// Splits on commas outside quotes. A quote anywhere starts a quoted run, and a doubled quote
// inside one gives a single quote. It always returns at least one field, so an empty line gives
// one empty field.
QStringList splitSettingsLine(const QString& line) {
  QStringList fields;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (quoted) {
      if (c == u'"') {
        if (i + 1 < line.size() && line.at(i + 1) == u'"') {
          field += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u',') {
      fields << field;
      field.clear();
    } else {
      field += c;
    }
  }
  fields << field;
  return fields;
}

// The header line is always present. Without an NNORGSET row, found stays false and no other lines
// follow.
SettingsLines interfaceSettingsLines(TPROCF& procf, qint64 project) {
  SettingsLines out;
  out.lines << kHeader;
  db::Query& q = procf.Qry1;
  db::openSql(q, "select * from NNORGSET where projectid = " + num(project));
  if (q.eof()) {
    q.close();
    return out;
  }
  out.found = true;
  QString list = q.asString("NumfieldList");
  list.replace(u' ', u'&');
  out.lines << "ProjectID," + num(project) << "datafile," + q.asString("datafile")
            << "Datefield," + q.asString("Datefield") << "NumfieldList," + list
            << "Starttime," + formatDateTime(kDateForm, q.asDateTime("Starttime"))
            << "Endtime," + formatDateTime(kDateForm, q.asDateTime("Endtime"))
            << "datacycle," + num(q.asFloat("datacycle"))
            << "datacycleunit," + QString::number(q.asInteger("datacycleunit"))
            << "forecastcycle," + num(q.asFloat("forecastcycle"))
            << "forecastcycleunit," + QString::number(q.asInteger("forecastcycleunit"));
  q.close();
  appendItems(procf, project, true, out.lines);
  appendItems(procf, project, false, out.lines);
  return out;
}

// Lines are joined with CRLF and end with one. error is set only on failure, and the return value
// is true when nothing failed.
bool writeInterfaceSettings(const SettingsLines& lines, const QString& path, TextEncoding encoding,
                            QString& error) {
  const std::optional<WriteFailure> failure =
      writeTextFile(path, lines.lines.join("\r\n") + "\r\n", encoding);
  if (failure) error = failure->path + " に書き込めません。" + failure->reason;
  return !failure;
}

SettingsRead readInterfaceSettings(TPROCF& procf, qint64 project, const QString& path,
                                   CommandHost& host) {
  using Status = SettingsRead::Status;
  SettingsRead out;
  auto fail = [&](Status status, const QString& text) {
    out.status = status;
    out.message = text;
    return out;
  };
  // Checks run from cheapest to dearest: file, project number, project row, file text. Each
  // refusal happens before any write.
  if (!QFileInfo(path).isFile()) return fail(Status::NoFile, path + "が見つかりません。");
  if (project == 0) return fail(Status::NoProject, "プロジェクトIDを選択してください。");
  try {
    db::openSql(procf.Qry1, "select * from proj where ProjectID = " + num(project));
    const bool registered = !procf.Qry1.eof();
    procf.Qry1.close();
    if (!registered)
      return fail(Status::NoProject, "プロジェクトIDを登録してから操作してください。");
  } catch (const db::DbError& e) {
    return fail(Status::StoreFailed, QString::fromUtf8(e.what()));
  }
  // A settings file is a few hundred lines; anything far larger is no settings file.
  const std::optional<QString> text = readTextFile(path, 16 * 1024 * 1024);
  if (!text) return fail(Status::CannotOpen, path + "　のファイルを開けません。");

  BusyGuard busy;
  const QString fileName = QFileInfo(path).fileName();
  host.show(HostText::StatusPanel0, fileName + "読み込み中");
  host.repaint();
  ParsedFile parsed;
  // Parsing finishes before BEGIN, so a refused file leaves the database untouched.
  if (const std::optional<QString> bad = parseInterfaceSettings(*text, parsed))
    return fail(Status::Refused, "設定ファイルを読み込めません。何も変更していません。\n" + *bad);

  try {
    if (!procf.Zsql(procf.Qry1, kLabel, "BEGIN"))
      return fail(Status::StoreFailed, "設定を保存できません。(ログ参照)");
    // Zsql rolls the transaction back on a failed statement: all or nothing.
    if (!storeAll(procf, project, parsed, host, fileName) ||
        !procf.Zsql(procf.Qry1, kLabel, "COMMIT"))
      return fail(Status::StoreFailed, "設定を保存できません。何も変更していません。(ログ参照)");
  } catch (const db::DbError& e) {
    // A DbError during storeAll is rolled back here, so none of its deletes or writes remain.
    procf.Zsql(procf.Qry1, kLabel, "ROLLBACK");
    return fail(Status::StoreFailed, QString::fromUtf8(e.what()));
  }
  // The counts reported are the parsed items of each kind, i.e. what storeAll stored.
  out.inputs = static_cast<int>(parsed.inputs.size());
  out.outputs = static_cast<int>(parsed.outputs.size());
  out.message = "インターフェース用データベースにデータを設定しました。";
  host.show(HostText::StatusPanel0,
            fileName + ":" + formatFloat("#,##0", static_cast<double>(out.inputs + out.outputs)) +
                "件設定");
  return out;
}

}  // namespace talvo
