#include "store/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/command_host.h"
#include "datamodule/procf.h"
#include "db/sql_values.h"
#include "util/csv_fields.h"
#include "util/decimal_digits.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/sql_text.h"
#include "util/text_file.h"

namespace talvo {

namespace {

const QString kExportHead = QStringLiteral("設定-係数エクスポート ");
const QString kImportHead = QStringLiteral("設定-係数インポート ");

QString stepText(const QString& head, int step) { return head + QString::number(step) + "/12"; }

const QStringList& projHeader() {
  static const QStringList names = QStringLiteral(
                                       "ProjectName,CaseName,InputNode,HLayer,H1node,H2node,"
                                       "H3Node,H4node,H5node,H6Node,H7Node,H8Node,H9node,H10Node,"
                                       "H1func,H2func,H3func,H4func,H5func,H6func,H7func,H8func,"
                                       "H9func,H10func,OutputNode,ofunc,Wini,LearnRatio,LearnLoop,"
                                       "errorcalc,InLoop,Batchsize,dataiddate,GroupidStep,Dataid1,"
                                       "Dataid2,Dataidini,Groupidini,InputNo,OutputNo,Grpset,"
                                       "WeiRandom,ImageX,ImageY,ImageRGB,iniaddfunc")
                                       .split(u',');
  return names;
}

const QString kProjError = QStringLiteral("ファイルからプロジェクトデータが読めません。");

// A section after Proj: its table, header, key columns and texts.
struct Section {
  QString name;        // table name and section name as written
  QStringList header;  // the header the export writes; the first keyCount names key a row
  int keyCount = 0;
  QString orderBy;  // the export's row order
  int step = 0;     // progress step of 12
  QString error;    // the import's error box when the section is missing or unreadable
  QString update;   // head of the import's update statement
  QString label;    // Zsql label of the import's statements
  // Progress on every new node of the NNW tables: export and import wording.
  QString exportNode, importNode;
};

QStringList normalizeHeader(const QString& range, const QString& letter) {
  QStringList h{range};
  for (int j = 1; j <= 10; ++j)
    h << letter + QString::number(j) + "a" << letter + QString::number(j) + "b";
  for (int j = 1; j <= 10; ++j)
    h << letter + QString::number(j) + "name" << letter + QString::number(j) + "exclude";
  return h;
}

QStringList valueHeader(QStringList keys, const QString& letter) {
  for (int k = 1; k <= 10; ++k) keys << letter + QString::number(k);
  return keys;
}

const std::vector<Section>& sections() {
  static const std::vector<Section> all = [] {
    const QStringList w{"InGroupID", "HLayerID", "NodeID", "InRange"};
    const QStringList c{"InGroupID", "HLayerID", "NodeID", "C"};
    const QStringList v{"InGroupID", "NodeID", "InRange"};
    const QStringList d{"InGroupID", "NodeID", "D"};
    const QString wOrder = "InGroupID,HLayerID,NodeID,InRange";
    const QString cOrder = "InGroupID,HLayerID,NodeID";
    const QString vOrder = "InGroupID,NodeID,InRange";
    const QString dOrder = "InGroupID,NodeID";
    std::vector<Section> s;
    s.push_back({"ProjGrp",
                 {"GroupID", "Wini", "LearnRatio"},
                 1,
                 "groupid",
                 2,
                 "ファイルからグループ毎の学習パラメータが読めません。",
                 "update  ProjGrp set ",
                 "import ProjGrp",
                 {},
                 {}});
    s.push_back({"InNormalize",
                 normalizeHeader("InRange", "X"),
                 1,
                 "InRange",
                 3,
                 "ファイルから入力正規化係数データが読めません。",
                 "update  InNormalize set ",
                 "import innormalize",
                 {},
                 {}});
    s.push_back({"OutNormalize",
                 normalizeHeader("OutRange", "Z"),
                 1,
                 "OutRange",
                 4,
                 "ファイルから出力正規化係数データが読めません。",
                 "update  OutNormalize set ",
                 "import OutNormalize",
                 {},
                 {}});
    s.push_back({"NNWRAN", valueHeader(w, "W"), 4, wOrder, 5,
                 "ファイルから入力ランダム重み係数(W)初期値データが読めません。",
                 "update NNWRAN set ", "import NNWRAN",
                 "設定-係数エクスポート 5/12 group,layer,node=",
                 "設定-係数インポート 5/12 grp,layer,node="});
    s.push_back({"NNCRAN",
                 c,
                 3,
                 cOrder,
                 6,
                 "ファイルから入力ランダム係数(C)初期値データが読めません。",
                 "update NNCRAN set ",
                 "import NNNCRAN",
                 {},
                 {}});
    s.push_back({"NNVRAN",
                 valueHeader(v, "V"),
                 3,
                 vOrder,
                 7,
                 "ファイルから出力ランダム重み係数(V)初期値データが読めません。",
                 "update NNVRAN set ",
                 "import NNVRAN",
                 {},
                 {}});
    s.push_back({"NNDRAN",
                 d,
                 2,
                 dOrder,
                 8,
                 "ファイルから出力ランダム係数(D)初期値データが読めません。",
                 "update NNDRAN set ",
                 "import NNDRAN",
                 {},
                 {}});
    s.push_back({"NNW", valueHeader(w, "W"), 4, wOrder, 9,
                 "ファイルから入力重み係数(W)データが読めません。", "update NNW set ", "import NNW",
                 "設定-係数エクスポート 9/12 group,layer,node=",
                 "設定-係数インポート 9/12 group,layer,node="});
    s.push_back({"NNC",
                 c,
                 3,
                 cOrder,
                 10,
                 "ファイルから入力係数(C)データが読めません。",
                 "update  NNC set ",
                 "import NNC",
                 {},
                 {}});
    s.push_back({"NNV",
                 valueHeader(v, "V"),
                 3,
                 vOrder,
                 11,
                 "ファイルから出力重み係数(V)データが読めません。",
                 "update  NNV set ",
                 "import NNV",
                 {},
                 {}});
    s.push_back({"NND",
                 d,
                 2,
                 dOrder,
                 12,
                 "ファイルから出力係数(D)データが読めません。",
                 "update  NND set ",
                 "import NND",
                 {},
                 {}});
    return s;
  }();
  return all;
}

bool isRandomSection(const Section& s) { return s.step >= 5 && s.step <= 8; }

// ---------------------------------------------------------------- export

// The plain decimal text of a stored number, rounded half away from zero to its column's scale
// (scale < 0: no rounding), trailing zeros dropped. Built from the shortest text that reads back
// as the same double: that is the stored decimal wherever the double can hold it.
void appendNumber(std::string& out, double value, int scale) {
  // Most values: the decimal at the scale is the nearest whole number of value * 10^scale, since
  // the double lies within half a unit of the last place of the decimal it was stored from.
  static constexpr long double kPow10[] = {1e0L, 1e1L, 1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,
                                           1e8L, 1e9L, 1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L};
  if (scale >= 0 && scale <= 15) {
    const long double scaled = static_cast<long double>(value) * kPow10[scale];
    if (std::fabs(scaled) < 4e15L) {
      const auto whole = static_cast<long long>(scaled < 0 ? scaled - 0.5L : scaled + 0.5L);
      if (whole == 0) {
        out += '0';
        return;
      }
      char digits[24];
      const std::to_chars_result r =
          std::to_chars(digits, digits + sizeof digits, whole < 0 ? -whole : whole);
      int n = static_cast<int>(r.ptr - digits);
      int decimals = scale;
      while (decimals > 0 && n > 0 && digits[n - 1] == '0') {
        --n;
        --decimals;
      }
      if (whole < 0) out += '-';
      if (n <= decimals) {
        out += "0.";
        out.append(static_cast<size_t>(decimals - n), '0');
        out.append(digits, static_cast<size_t>(n));
      } else {
        out.append(digits, static_cast<size_t>(n - decimals));
        if (decimals > 0) {
          out += '.';
          out.append(digits + n - decimals, static_cast<size_t>(decimals));
        }
      }
      return;
    }
  }
  char sci[64];
  const std::to_chars_result r =
      std::to_chars(sci, sci + sizeof sci - 1, value, std::chars_format::scientific);
  if (r.ec != std::errc() || !std::isfinite(value)) {
    out += formatGeneral(value).toStdString();
    return;
  }
  *r.ptr = '\0';
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[40];
  int n = 0;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int point = std::atoi(p + 1) + 1;  // digits before the decimal point (p is at the 'e')
  if (scale >= 0) n = roundDecimalDigits(digits, n, point, scale);
  while (n > std::max(point, 0) && digits[n - 1] == '0') --n;
  if (std::all_of(digits, digits + n, [](char c) { return c == '0'; })) {
    out += '0';
    return;
  }
  char text[400];
  int t = 0;
  if (negative) text[t++] = '-';
  if (point <= 0) {
    text[t++] = '0';
    text[t++] = '.';
    for (int z = 0; z < -point; ++z) text[t++] = '0';
    for (int i = 0; i < n; ++i) text[t++] = digits[i];
  } else {
    for (int i = 0; i < std::max(point, n); ++i) {
      if (i == point) text[t++] = '.';
      text[t++] = i < n ? digits[i] : '0';
    }
  }
  out.append(text, static_cast<size_t>(t));
}

bool isSeparatorChar(QChar c) { return c.unicode() <= 32; }

// A text as one field: quoted, with quotes doubled, when a blank, a comma or a quote would
// otherwise split or end it, so that names travel unchanged.
QString fileField(const QString& text) {
  if (!std::any_of(text.begin(), text.end(),
                   [](QChar c) { return isSeparatorChar(c) || c == u',' || c == u'"'; }))
    return text;
  QString quoted = text;
  quoted.replace(u'"', QLatin1String("\"\""));
  return u'"' + quoted + u'"';
}

// The columns of the header on an open result set, looked up once.
class RowFormat {
 public:
  RowFormat(const db::Query& q, const QStringList& names) : names_(names) {
    for (const QString& n : names) {
      const int i = q.fieldIndex(n);
      index_.push_back(i);
      info_.push_back(i >= 0 ? q.fieldInfo(i) : db::FieldInfo{});
    }
  }

  int indexOf(const QString& name) const {
    const qsizetype at = names_.indexOf(name);
    return at < 0 ? -1 : index_[static_cast<size_t>(at)];
  }

  // Appends the row's line; false with the reason when a text cannot be written.
  bool append(const db::Query& q, QString& out, QString* refusal) const {
    // Numbers are gathered as bytes and go into the text once per row.
    line_.clear();
    const auto flush = [&] {
      out.append(QLatin1String(line_.data(), static_cast<qsizetype>(line_.size())));
      line_.clear();
    };
    for (size_t n = 0; n < index_.size(); ++n) {
      if (n > 0) line_ += ',';
      const int i = index_[n];
      if (i < 0) continue;
      const QVariant v = q.value(i);
      if (!v.isValid() || v.isNull()) continue;
      const db::FieldInfo& f = info_[n];
      switch (f.type) {
        case db::FieldType::Bcd:
          appendNumber(line_, v.toDouble(), f.precision > 0 ? f.scale : -1);
          break;
        case db::FieldType::Float:
          appendNumber(line_, v.toDouble(), -1);
          break;
        case db::FieldType::Integer:
          line_ += std::to_string(v.toLongLong());
          break;
        case db::FieldType::Date:
        case db::FieldType::DateTime: {
          const bool dateOnly =
              names_[static_cast<qsizetype>(n)].compare("dataiddate", Qt::CaseInsensitive) == 0;
          line_ += formatDateTime(dateOnly ? "yyyy/mm/dd" : "yyyy/mm/dd hh:nn:ss", v.toDateTime())
                       .toStdString();
          break;
        }
        default: {
          const QString text = v.toString();
          // A line holds one row: a line break in a name could not be read back.
          if (text.contains(u'\r') || text.contains(u'\n')) {
            *refusal = names_[static_cast<qsizetype>(n)] + "「" + text.simplified() +
                       "」に改行が含まれているため、エクスポートできません。"
                       "名前を変えてから、もう一度エクスポートしてください。";
            return false;
          }
          flush();
          out += fileField(text);
        }
      }
    }
    line_ += "\r\n";
    flush();
    return true;
  }

 private:
  QStringList names_;
  std::vector<int> index_;
  std::vector<db::FieldInfo> info_;
  mutable std::string line_;
};

// Leaves the query closed and reading whole again on every way out.
struct StreamGuard {
  explicit StreamGuard(db::Query& q) : q_(q) { q_.setServerSideCursor(true); }
  ~StreamGuard() {
    q_.close();
    q_.setServerSideCursor(false);
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  db::Query& q_;
};

bool exportSection(TPROCF& procf, const Section& s, const QString& where, CommandHost& host,
                   QString& out, QString* refusal) {
  db::Query& q = procf.Qry3;
  q.close();
  // Only the columns written: every value of a row is converted as it is fetched.
  q.setSql("select " + s.header.join(u',') + " from " + s.name + where + " order by " + s.orderBy);
  const StreamGuard stream(q);
  q.open();
  out += s.name + "\r\n" + s.header.join(u',') + "\r\n";
  const RowFormat format(q, s.header);
  const int group = format.indexOf("InGroupID"), layer = format.indexOf("HLayerID"),
            node = format.indexOf("NodeID");
  const bool nodes = !s.exportNode.isEmpty() && group >= 0 && layer >= 0 && node >= 0;
  QVariant lastNode;
  for (; !q.eof(); q.next()) {
    if (nodes && q.value(node) != lastNode) {
      lastNode = q.value(node);
      host.show(HostText::StatusPanel1, s.exportNode + q.value(group).toString() + ", " +
                                            q.value(layer).toString() + ", " + lastNode.toString());
    }
    host.progress();
    if (!format.append(q, out, refusal)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- import

bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// A number as a statement may carry it: optional sign, digits with an optional decimal point,
// optional exponent; ASCII digits only, so the text is always one number token.
bool isNumberText(QStringView s) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  if (i < n && (s[i] == u'-' || s[i] == u'+')) ++i;
  int digits = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == u'.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < n && (s[i] == u'-' || s[i] == u'+')) ++i;
    int exponent = 0;
    while (i < n && isDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

// A key value: a whole number of at most 15 digits.
std::optional<qint64> keyValue(QStringView s) {
  qsizetype i = s.startsWith(u'-') ? 1 : 0;
  if (s.size() == i || s.size() - i > 15) return std::nullopt;
  qint64 v = 0;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    v = v * 10 + (s[i].unicode() - u'0');
  }
  return s.startsWith(u'-') ? -v : v;
}

using Key = std::array<qint64, 4>;
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = 0;
    for (qint64 v : k) h = h * 1000003u ^ std::hash<qint64>()(v);
    return h;
  }
};

// A column of the section's table as the header names it.
struct Column {
  QString name;  // the table's spelling
  db::FieldType type = db::FieldType::Other;
};

// A refused file: the message names the section and the line.
struct Refused {
  QString message;
  int line;
};

class Importer {
 public:
  Importer(TPROCF& procf, const QString& text, qint64 project, qint64 caseId, CommandHost& host,
           double loginid)
      : procf_(procf),
        lines_(text),
        host_(host),
        project_(QString::number(project)),
        case_(QString::number(caseId)),
        where_(" where projectid = " + project_ + " and caseid = " + case_),
        loginid_(loginid) {}

  SettingsImport run() {
    db::Query& q = procf_.Qry3;
    SettingsImport result;
    try {
      if (!procf_.Zsql(q, "import", "BEGIN"))
        throw Refused{kProjError + "\n" + procf_.lasterror, 0};
      body();
      if (!procf_.Zsql(q, "import", "COMMIT")) refuse(sections().back().error, dbRefusal());
      result.imported = true;
    } catch (const Refused& r) {
      rollback();
      result.message = r.message;
      result.failedLine = r.line;
    } catch (const db::DbError& e) {
      rollback();
      result.message = refusalText(*error_, e.text());
      result.failedLine = line_;
    } catch (...) {
      rollback();
      throw;
    }
    q.close();
    return result;
  }

 private:
  static QString cancelled() {
    return QStringLiteral("インポートを取り消しました。何も変更していません。");
  }

  void rollback() {
    if (procf_.zrkdb.transactionCount() > 0) procf_.Zsql(procf_.Qry3, "import", "ROLLBACK");
  }

  QString dbRefusal() const {
    return "データベースが書き込みを受け付けませんでした: " + procf_.lasterror;
  }

  QString refusalText(const QString& sectionError, const QString& detail) const {
    const QString where = atEnd_ ? QString("ファイルが%1行で終わっています。").arg(line_ - 1)
                                 : QString("%1行目").arg(line_) + (detail.isEmpty() ? "。" : ": ");
    return sectionError + "\n" + where + detail + "\n" + cancelled();
  }

  [[noreturn]] void refuse(const QString& sectionError, const QString& detail) {
    throw Refused{refusalText(sectionError, detail), line_};
  }

  // The next line with any field; false at the end of the file. Blank lines are skipped.
  bool advance() {
    QStringView line;
    while (lines_.next(line)) {
      line_ = lines_.lineNumber();
      splitCsvFieldViews(line, fields_, quoted_);
      if (!fields_.empty()) return true;
    }
    if (!atEnd_) {
      atEnd_ = true;
      ++line_;
    }
    fields_.clear();
    return false;
  }

  // A line that names a section rather than holding a row: its first field begins with a
  // letter (rows begin with a number).
  bool isSectionLine() const {
    return !fields_.empty() && !fields_[0].isEmpty() && fields_[0][0].isLetter();
  }

  bool sectionIs(const QString& name) const {
    return !atEnd_ && !fields_.empty() && fields_[0].compare(name, Qt::CaseInsensitive) == 0;
  }

  // The table's columns, asked of the database once.
  const std::vector<Column>& tableColumns(const QString& table) {
    auto it = tables_.find(table);
    if (it != tables_.end()) return it->second;
    db::Query& q = procf_.QryWork;
    q.close();
    q.setSql("select * from " + table + " where 1 = 0");
    q.open();
    std::vector<Column> cols;
    for (int i = 0; i < q.fieldCount(); ++i) {
      const db::FieldInfo f = q.fieldInfo(i);
      cols.push_back({f.label, f.type});
    }
    q.close();
    return tables_.emplace(table, std::move(cols)).first->second;
  }

  // The header line: every name a column of the table other than the case's own keys, none
  // twice, the section's key columns first.
  std::vector<Column> readHeader(const QString& table, const QStringList& keys,
                                 const QString& error) {
    if (!advance()) refuse(error, {});
    if (fields_.size() > 100) refuse(error, "見出しの列名が100を超えています。");
    const std::vector<Column>& all = tableColumns(table);
    std::vector<Column> cols;
    for (QStringView name : fields_) {
      const Column* found = nullptr;
      for (const Column& c : all)
        if (name.compare(c.name, Qt::CaseInsensitive) == 0) found = &c;
      if (!found || name.compare(u"ProjectID", Qt::CaseInsensitive) == 0 ||
          name.compare(u"CaseID", Qt::CaseInsensitive) == 0)
        refuse(error, "列名「" + name.toString() + "」は" + table + "に取り込めません。");
      for (const Column& c : cols)
        if (c.name == found->name) refuse(error, "列名「" + name.toString() + "」が二度あります。");
      cols.push_back(*found);
    }
    for (qsizetype k = 0; k < keys.size(); ++k)
      if (static_cast<size_t>(k) >= cols.size() ||
          cols[static_cast<size_t>(k)].name.compare(keys[k], Qt::CaseInsensitive) != 0)
        refuse(error, "見出しが" + keys.join(u',') + "で始まっていません。");
    if (cols.size() <= static_cast<size_t>(keys.size()))
      refuse(error, "見出しに値の列がありません。");
    return cols;
  }

  void checkFieldCount(const std::vector<Column>& cols, const QString& error) {
    if (fields_.size() != cols.size())
      refuse(error, QString("項目数が見出しと合いません（見出し%1、この行%2）。")
                        .arg(cols.size())
                        .arg(fields_.size()));
  }

  // The field as a literal of its column; refused when it is none.
  void appendLiteral(QString& sql, const Column& col, QStringView field, const QString& error) {
    switch (col.type) {
      case db::FieldType::Bcd:
      case db::FieldType::Float:
      case db::FieldType::Integer:
        if (field.isEmpty()) {
          sql += QLatin1String("null");
          return;
        }
        if (!isNumberText(field)) badValue(col, field, error);
        sql += field;
        return;
      case db::FieldType::Date:
      case db::FieldType::DateTime:
        if (field.isEmpty()) {
          sql += QLatin1String("null");
          return;
        }
        if (!db::parseDateTimeText(field.toString())) badValue(col, field, error);
        sql += u'\'';
        sql += field;
        sql += u'\'';
        return;
      default:
        sql += u'\'';
        sql += kSQLFILTER(field.toString());
        sql += u'\'';
    }
  }

  [[noreturn]] void badValue(const Column& col, QStringView field, const QString& error) {
    refuse(error, col.name + "の値「" + field.toString() + "」が読めません。");
  }

  void exec(const QString& sql, const QString& label, const QString& error) {
    db::Query& q = procf_.Qry3;
    q.close();
    q.setSql(sql);
    if (!procf_.Zsql(q, label, "EXEC")) refuse(error, dbRefusal());
  }

  bool positive(const std::vector<Column>& cols, const char* name) const {
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
        const std::optional<long double> v = parseNumber(fields_[i].toString());
        return v && *v > 0;
      }
    return false;
  }

  void body() {
    host_.show(HostText::StatusPanel1, stepText(kImportHead, 1));
    if (!advance() || !advance() || !sectionIs("PROJ")) refuse(kProjError, {});
    const std::vector<Column> proj = readHeader("Proj", {}, kProjError);
    if (!advance()) refuse(kProjError, {});
    checkFieldCount(proj, kProjError);
    if (projExists()) {
      QString sql = "update Proj set ";
      for (size_t i = 0; i < proj.size(); ++i) {
        if (i > 0) sql += " ,";
        sql += proj[i].name + "=";
        appendLiteral(sql, proj[i], fields_[i], kProjError);
      }
      exec(sql + where_, "import", kProjError);
    } else {
      // A case that does not exist yet is created from the file: its weights must come with
      // the network they were learned on, never under another case's set-up.
      const QString stamp = "'" + timeStamp() + "'";
      const QString ope = QString::number(loginid_, 'f', 0);
      QString columns = "projectid,caseid", values = project_ + ", " + case_;
      for (size_t i = 0; i < proj.size(); ++i) {
        columns += "," + proj[i].name;
        values += ", ";
        appendLiteral(values, proj[i], fields_[i], kProjError);
      }
      for (const char* c : {"Regidate", "Updatedate", "RegiOpe", "UpdateOpe"})
        if (std::none_of(proj.begin(), proj.end(), [c](const Column& col) {
              return col.name.compare(QLatin1String(c), Qt::CaseInsensitive) == 0;
            })) {
          columns += QLatin1String(",") + c;
          values += ", " + (QString(c).endsWith("date") ? stamp : ope);
        }
      exec("insert into Proj (" + columns + ") values (" + values + " )", "import", kProjError);
    }
    const bool perGroup = positive(proj, "Grpset");
    const bool random = positive(proj, "WeiRandom");

    host_.show(HostText::StatusPanel1, stepText(kImportHead, 2));
    advance();
    for (const Section& s : sections()) {
      if (s.step == 2) {
        if (perGroup && sectionIs(s.name)) importSection(s);
        continue;
      }
      if (isRandomSection(s) && !random) continue;
      host_.show(HostText::StatusPanel1, stepText(kImportHead, s.step));
      if (!sectionIs(s.name)) refuse(s.error, {});
      importSection(s);
    }
    if (!atEnd_) refuse(sections().back().error, "ここから後の行は読めません。");
  }

  bool projExists() {
    db::Query& q = procf_.QryWork;
    q.close();
    q.setSql("select projectid from Proj" + where_);
    q.open();
    const bool found = !q.eof();
    q.close();
    return found;
  }

  // Keys of the case's rows already in the table.
  std::unordered_set<Key, KeyHash> existingKeys(const Section& s) {
    std::unordered_set<Key, KeyHash> keys;
    db::Query& q = procf_.QryWork;
    q.close();
    q.setSql("select " + s.header.mid(0, s.keyCount).join(u',') + " from " + s.name + where_);
    const StreamGuard stream(q);
    q.open();
    for (; !q.eof(); q.next()) {
      Key k{};
      for (int i = 0; i < s.keyCount; ++i)
        k[static_cast<size_t>(i)] = std::llround(q.value(i).toDouble());
      keys.insert(k);
    }
    return keys;
  }

  // Header and rows up to the next section line or the end; each row inserted or updated.
  void importSection(const Section& s) {
    error_ = &s.error;
    const std::vector<Column> cols = readHeader(s.name, s.header.mid(0, s.keyCount), s.error);
    std::unordered_set<Key, KeyHash> keys = existingKeys(s);
    const auto keyCount = static_cast<size_t>(s.keyCount);
    QString columnList;
    for (const Column& c : cols) columnList += (columnList.isEmpty() ? "" : ",") + c.name;
    const QString insertHead = "insert into " + s.name + " (projectid,caseid," + columnList +
                               ") values (" + project_ + ", " + case_;
    QString lastNode;
    QString sql;
    while (advance() && !isSectionLine()) {
      checkFieldCount(cols, s.error);
      Key key{};
      for (size_t k = 0; k < keyCount; ++k) {
        const std::optional<qint64> v = keyValue(fields_[k]);
        if (!v) badValue(cols[k], fields_[k], s.error);
        key[k] = *v;
      }
      if (!s.importNode.isEmpty() && fields_[2] != lastNode) {
        lastNode = fields_[2].toString();
        host_.show(HostText::StatusPanel1, s.importNode + fields_[0].toString() + ", " +
                                               fields_[1].toString() + ", " + lastNode);
      }
      host_.progress();
      const bool exists = keys.count(key) > 0;
      if (exists) {
        sql = s.update;
        for (size_t i = keyCount; i < cols.size(); ++i) {
          if (i > keyCount) sql += u',';
          sql += cols[i].name;
          sql += QLatin1String(" = ");
          appendLiteral(sql, cols[i], fields_[i], s.error);
        }
        sql += where_;
        for (size_t k = 0; k < keyCount; ++k) {
          sql += QLatin1String(" and ");
          sql += cols[k].name;
          sql += QLatin1String(" = ");
          sql += fields_[k];
        }
      } else {
        sql = insertHead;
        for (size_t i = 0; i < cols.size(); ++i) {
          sql += QLatin1String(", ");
          appendLiteral(sql, cols[i], fields_[i], s.error);
        }
        sql += QLatin1String(" )");
      }
      exec(sql, s.label, s.error);
      if (!exists) keys.insert(key);
    }
  }

  TPROCF& procf_;
  TextLines lines_;
  CommandHost& host_;
  const QString project_, case_, where_;
  const double loginid_;
  int line_ = 0;
  bool atEnd_ = false;
  std::vector<QStringView> fields_;
  std::vector<QString> quoted_;
  std::map<QString, std::vector<Column>> tables_;
  const QString* error_ = &kProjError;  // the section being read
};

}  // namespace

FileDialogOptions settingsExportDialog(const TPROCF& procf, qint64 project, qint64 caseId) {
  FileDialogOptions o;
  o.defaultExtension = "CSV";
  o.fileName =
      "Project=" + QString::number(project) + "Case=" + QString::number(caseId) + "SetWeight";
  o.filter = "CSV(カンマ区切り)(*.CSV)|*.CSV";
  o.initialDir = procf.ZGetPersonalDir();
  return o;
}

FileDialogOptions settingsImportDialog(const TPROCF& procf) {
  FileDialogOptions o;
  o.title = "CSV file";
  o.filter = "CSVファイル(*.csv)|*.csv|全ファイル(*.*)|*.*";
  o.initialDir = procf.datadir;
  return o;
}

SettingsExport exportSettings(TPROCF& procf, qint64 project, qint64 caseId, CommandHost& host) {
  BusyGuard busy;
  SettingsExport result;
  QString& out = result.text;
  const QString p = QString::number(project), c = QString::number(caseId);
  const QString where = " where projectid = " + p + " and caseid = " + c;
  out += "projectid," + p + ",caseid," + c + "\r\n";

  host.show(HostText::StatusPanel1, stepText(kExportHead, 1));
  db::Query& q = procf.Qry3;
  q.close();
  q.setSql("select * from Proj" + where);
  q.open();
  if (q.eof()) {
    q.close();
    result.text.clear();
    result.refusal = "プロジェクトID=" + p + " ケースID=" + c + "のデータがありません。";
    return result;
  }
  out += "Proj\r\n" + projHeader().join(u',') + "\r\n";
  const bool written = RowFormat(q, projHeader()).append(q, out, &result.refusal);
  const bool perGroup = q.asFloat("Grpset") > 0;
  const bool random = q.asFloat("WeiRandom") > 0;
  q.close();

  for (const Section& s : sections()) {
    if (!written) break;
    if (isRandomSection(s) && !random) continue;
    host.show(HostText::StatusPanel1, stepText(kExportHead, s.step));
    if (s.step == 2 && !perGroup) continue;
    if (!exportSection(procf, s, where, host, out, &result.refusal)) break;
  }
  if (!result.refusal.isEmpty()) result.text.clear();
  return result;
}

bool writeSettingsFile(const QString& path, const QString& text, TextEncoding encoding,
                       QString* error) {
  const std::optional<WriteFailure> failure = writeTextFile(path, text, encoding);
  if (failure) *error = failure->reason;
  return !failure;
}

std::optional<QString> settingsFileProblem(const QString& path) {
  if (!QFileInfo::exists(path)) return path + "が見つかりません、設定してください。";
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    return path + "　のファイルを開けません。";
  return std::nullopt;
}

SettingsImport importSettings(TPROCF& procf, const QString& path, qint64 project, qint64 caseId,
                              CommandHost& host, double loginid) {
  BusyGuard busy;
  const std::optional<QString> text = readTextFile(path);
  if (!text) {
    SettingsImport refused;
    refused.message = path + "　のファイルを開けません。";
    return refused;
  }
  return Importer(procf, *text, project, caseId, host, loginid).run();
}

}  // namespace talvo
