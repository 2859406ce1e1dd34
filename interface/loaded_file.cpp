/*
 * Keeps a one-row record in NNORGFILE of which file was last loaded into NNORG, for which project,
 * by which operator and when, and checks it against a project's own data file before conversion.
 * recordLoadedFile replaces the row, and loadedFile reads it back with the operator's name.
 * loadedFileProblem compares the recorded file using sameDataFile, or falls back to other
 * projects' NNORGSET files when no record exists. described and remedy word the messages, and
 * every query runs on QryWork.
 */
#include "interface/loaded_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "db/query_text.h"
#include "schema/tables.h"
#include "util/format.h"
#include "util/sql_text.h"

namespace talvo {

namespace {

const QString kLabel = "I/F";
const QString kTable = "NNORGFILE";
// One pattern both writes Loaddate and shows it again.
const QString kWhenForm = "yyyy/mm/dd hh:nn:ss";

bool tableExists(TPROCF& procf, const QString& table) {
  return db::tableExists(procf.QryWork, table);
}

QString shownFile(const QString& path) {
  return path.isEmpty() ? QStringLiteral("（なし）") : path;
}

// Falls back from the operator's name to the operator number, then to empty, which leaves that
// part out of the description.
QString who(const LoadedFile& f) {
  if (!f.operatorName.isEmpty()) return f.operatorName;
  if (f.loadOpe != 0) return "オペレータ " + formatGeneral(f.loadOpe);
  return QString();
}

// The command-line runner and the window name different ways of loading again.
QString remedy(const QString& projectFile, bool commandLine) {
  const QString again = commandLine ? QStringLiteral("D= で ") : QStringLiteral("「CSV読込」で ");
  return again + shownFile(projectFile) + " を読み込み直してから変換してください。";
}

// "/data/b.csv（プロジェクト 6 の読込、二郎、2024/05/01 09:00:00）"
QString described(const LoadedFile& f) {
  QStringList by{"プロジェクト " + num(f.project) + " の読込"};
  if (const QString name = who(f); !name.isEmpty()) by << name;
  if (f.loaded.isValid()) by << formatDateTime(kWhenForm, f.loaded);
  return shownFile(f.dataFile) + "（" + by.join("、") + "）";
}

}  // namespace

bool recordLoadedFile(TPROCF& procf, qint64 project, const QString& path) {
  if (!tableExists(procf, kTable) &&
      !zsqlExec(procf, procf.QryWork, schema::createStatement(kTable), kLabel))
    return false;
  // Every row is deleted first, so the table holds only the latest load.
  if (!zsqlExec(procf, procf.QryWork, "delete from " + kTable, kLabel)) return false;
  return zsqlExec(procf, procf.QryWork,
                  "insert into " + kTable + " (ProjectID, datafile, LoadOpe, Loaddate) values (" +
                      num(project) + ", '" + kSQLFILTER(path) + "', " +
                      formatGeneral(procf.login.loginid) + ", '" +
                      formatDateTime(kWhenForm, QDateTime::currentDateTime()) + "')",
                  kLabel);
}

std::optional<LoadedFile> loadedFile(TPROCF& procf) {
  if (!tableExists(procf, kTable)) return std::nullopt;
  db::Query& q = procf.QryWork;
  db::openSql(q, "select ProjectID, datafile, LoadOpe, Loaddate from " + kTable);
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  LoadedFile f;
  // ProjectID is read as a float and truncated to an integer.
  f.project = truncInt64(q.asFloat("ProjectID"));
  f.dataFile = q.asString("datafile");
  f.loadOpe = q.asFloat("LoadOpe");
  f.loaded = q.asDateTime("Loaddate");
  q.close();
  // The name is looked up only for a nonzero operator; an id with no Operator row leaves it empty.
  if (f.loadOpe != 0) {
    db::openSql(q, "select OpName from Operator where OpId = " + formatGeneral(f.loadOpe));
    if (!q.eof()) f.operatorName = q.asString("OpName").trimmed();
    q.close();
  }
  return f;
}

// Two empty paths match by the first test; an empty path never matches a non-empty one.
// canonicalFilePath is empty for a file that does not exist, so when either file is missing,
// cleaned absolute paths are compared: /data/./b.csv and /data/b.csv match even after the file is
// gone.
bool sameDataFile(const QString& a, const QString& b) {
  if (a == b) return true;
  if (a.isEmpty() || b.isEmpty()) return false;
  const QFileInfo fa(a), fb(b);
  const QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
  if (!ca.isEmpty() && !cb.isEmpty()) return ca == cb;
  return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

QString loadedFileText(const std::optional<LoadedFile>& f) {
  if (!f) return QStringLiteral("読込データ：読込元ファイルの記録がありません。");
  return "読込データ：" + described(*f);
}

std::optional<QString> loadedFileProblem(TPROCF& procf, qint64 project, const QString& projectFile,
                                         bool commandLine) {
  // Nothing loaded: the date item's check says so in its own words.
  if (!tableExists(procf, "NNORG")) return std::nullopt;
  const QString p = num(project);
  if (const std::optional<LoadedFile> f = loadedFile(procf)) {
    // Only the file is compared, not the project recorded with it.
    if (sameDataFile(f->dataFile, projectFile)) return std::nullopt;
    // The verdict first: a status line too narrow for both paths still shows it.
    return "プロジェクト " + p + " は変換できません。読込データ " + described(*f) +
           " はこのプロジェクトのオリジナルデータファイル " + shownFile(projectFile) +
           " ではありません。" + remedy(projectFile, commandLine);
  }
  // Loaded before records were kept: a database where every project names this file (one
  // user, one site) goes on as before; another project's file may be what was loaded last.
  QStringList others;
  db::Query& q = procf.QryWork;
  db::openSql(q, "select ProjectID, datafile from NNORGSET where ProjectID <> " + p +
                     " order by ProjectID");
  // Projects with no file, or with this same file, do not count; when none is left, the conversion
  // goes on.
  for (; !q.eof(); q.next()) {
    const QString file = q.asString("datafile").trimmed();
    if (!file.isEmpty() && !sameDataFile(file, projectFile))
      others << "プロジェクト " + formatGeneral(q.asFloat("ProjectID")) + " の " + file;
  }
  q.close();
  if (others.isEmpty()) return std::nullopt;
  return "プロジェクト " + p + " は変換できません。読込データがどのファイルから読み込まれたか記録" +
         "がなく、" + others.join("、") + " かもしれません（このプロジェクトのファイルは " +
         shownFile(projectFile) + "）。" + remedy(projectFile, commandLine);
}

}  // namespace talvo
