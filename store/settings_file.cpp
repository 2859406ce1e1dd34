#include "store/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/command_host.h"
#include "datamodule/data_module.h"
#include "db/query_text.h"
#include "db/sql_values.h"
#include "store/case_record.h"
#include "util/csv_fields.h"
#include "util/database_files.h"
#include "util/decimal_digits.h"
#include "util/format.h"
#include "util/sql_text.h"
#include "util/text_codec.h"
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

// Proj columns past the file's fixed header, with their defaults and what a value must be.
struct RunSettingColumn {
  const char* name;
  int byDefault;
  bool (*valid)(long double);
  int lowest, highest;  // for the refusal's wording
};
constexpr RunSettingColumn kRunSettingColumns[] = {
    {"HoldOut", 0, isHoldOutValue, 0, kMaxHoldOut},
    {"Members", 1, isMembersValue, 1, kMaxMembers},
};

// Whether the row on q holds another value than the default in either column.
bool storesRunSettings(const db::Query& q) {
  for (const RunSettingColumn& c : kRunSettingColumns) {
    const QString name = QLatin1String(c.name);
    if (q.fieldIndex(name) >= 0 && !q.isNull(name) && q.asFloat(name) != c.byDefault) return true;
  }
  return false;
}

// A section after Proj: its table, header, key columns and texts.
struct Section {
  QString name;        // table name and section name as written
  QStringList header;  // the header the export writes; the first keyCount names key a row
  int keyCount = 0;
  QString orderBy;  // the export's row order
  int step = 0;     // progress step of 12
  QString error;    // the import's error box when the section is missing or unreadable
  QString update;   // head of the import's update statement
  QString label;    // runSql label of the import's statements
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

// A table of data: the sections of the file, their columns, keys and texts.
// NOLINTNEXTLINE(readability-function-size)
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

// The networks 2.. of the case's groups follow the sections above, one part per network: a line
// "Member,k", then its initial values (NNWRAN..NNDRAN, when it has any) and its learned weights
// (NNW..NND), written as member 1's are. A file without them is a case of one network.
const QString kMemberLine = QStringLiteral("Member");
const QString kMemberError =
    QStringLiteral("ファイルからネットワーク(Member)の係数データが読めません。");

// The table of a weight section's rows for the networks 2..: NNW -> NNWMEM, NNWRAN -> NNWMEMRAN.
QString memberTable(const QString& section) { return section.left(3) + "MEM" + section.mid(3); }

bool tableExists(DataModule& dataModule, const QString& table) {
  return db::tableExists(dataModule.workQuery, table);
}

// The networks 2.. the case has in `table` (NNWMEM or NNWMEMRAN), ascending.
std::vector<qint64> caseMembers(DataModule& dataModule, const QString& table,
                                const QString& where) {
  std::vector<qint64> members;
  if (!tableExists(dataModule, table)) return members;
  db::Query& q = dataModule.workQuery;
  q.close();
  q.setSql("select distinct MemberID from " + table + where + " order by MemberID");
  q.open();
  for (; !q.eof(); q.next()) members.push_back(std::llround(q.value(0).toDouble()));
  q.close();
  return members;
}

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

bool exportSection(DataModule& dataModule, const Section& s, const QString& where,
                   CommandHost& host, QString& out, QString* refusal,
                   const QString& table = QString()) {
  db::Query& q = dataModule.auxQuery;
  q.close();
  // Only the columns written: every value of a row is converted as it is fetched.
  q.setSql("select " + s.header.join(u',') + " from " + (table.isEmpty() ? s.name : table) + where +
           " order by " + s.orderBy);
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

// The lines of the file, read a piece at a time so that memory stays bounded whatever the
// file's size. The encoding is the whole file's, as for a file read at once: by its BOM, else
// UTF-8 when all of it is valid UTF-8, else CP932. `open` reads the file through once to find it
// and to refuse what is no text before anything else is done.
class FileLines {
 public:
  static constexpr qint64 kChunk = 1 << 20;
  // Far beyond any line of the file (a header of 100 names, a row of 14 numbers).
  static constexpr qsizetype kMaxLine = 1 << 20;

  // Nothing when the file can be read as text; else why not.
  std::optional<QString> open(const QString& path) {
    // Closing a descriptor of the open database would drop the program's locks on it.
    if (!openDatabaseFileNamedBy(path).isEmpty())
      return path + " は使用中のデータベースのファイルです。";
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) return path + "　のファイルを開けません。";
    const QByteArray head = file_.peek(3);
    if (head.startsWith("\xFF\xFE"))
      kind_ = Kind::Utf16Le;
    else if (head.startsWith("\xFE\xFF"))
      kind_ = Kind::Utf16Be;
    else if (head.startsWith("\xEF\xBB\xBF"))
      kind_ = Kind::Utf8;
    else
      kind_ = Kind::Utf8OrCp932;
    if (std::optional<QString> bad = scan()) return path + ": " + *bad;
    return rewind();
  }

  std::optional<QString> rewind() {
    if (!file_.seek(0)) return readError();
    bytes_.clear();
    text_.clear();
    pos_ = 0;
    lineNumber_ = 0;
    eof_ = false;
    ended_ = true;
    if (kind_ == Kind::Utf16Le || kind_ == Kind::Utf16Be) {
      decoder_ = QStringDecoder(kind_ == Kind::Utf16Le ? QStringConverter::Utf16LE
                                                       : QStringConverter::Utf16BE);
      file_.read(2);  // the BOM
    } else if (kind_ == Kind::Utf8) {
      file_.read(3);
    }
    return std::nullopt;
  }

  // The next line, without its line end, in `line` (valid until the next call): false at the
  // end of the file. A read error or a line beyond kMaxLine throws the reason.
  bool next(QStringView& line) {
    const bool utf16 = kind_ == Kind::Utf16Le || kind_ == Kind::Utf16Be;
    for (;;) {
      const qsizetype size = utf16 ? text_.size() : bytes_.size();
      const qsizetype at = utf16 ? text_.indexOf(u'\n', pos_) : bytes_.indexOf('\n', pos_);
      if (at >= 0 || (eof_ && pos_ < size)) {
        const qsizetype end = at >= 0 ? at : size;
        ended_ = at >= 0;
        if (utf16)
          line_ = QStringView(text_).sliced(pos_, end - pos_).toString();
        else
          line_ = decode(QByteArrayView(bytes_).sliced(pos_, end - pos_));
        pos_ = ended_ ? end + 1 : size;
        if (line_.endsWith(u'\r')) line_.chop(1);
        ++lineNumber_;
        line = line_;
        return true;
      }
      if (eof_) return false;
      if (size - pos_ > kMaxLine) throw std::runtime_error(tooLong(lineNumber_ + 1).toStdString());
      fill();
    }
  }

  int lineNumber() const { return lineNumber_; }
  bool opened() const { return file_.isOpen(); }
  // The last line handed out ended with a line end; a file cut short ends in a line without.
  bool lineEnded() const { return ended_; }

 private:
  enum class Kind { Utf8OrCp932, Utf8, Cp932, Utf16Le, Utf16Be };

  static QString tooLong(int line) {
    return QString("%1行目が長すぎます（%2バイト超）。設定-係数ファイルではありません。")
        .arg(line)
        .arg(kMaxLine);
  }

  QString readError() const { return "ファイルを読めません: " + file_.errorString(); }

  QByteArray readChunk() {
    QByteArray chunk = file_.read(kChunk);
    if (file_.error() != QFileDevice::NoError) throw std::runtime_error(readError().toStdString());
    return chunk;
  }

  // Drops what was handed out and appends the next piece of the file.
  void fill() {
    const QByteArray chunk = readChunk();
    if (chunk.isEmpty()) eof_ = true;
    if (kind_ == Kind::Utf16Le || kind_ == Kind::Utf16Be) {
      text_.remove(0, pos_);
      text_ += decoder_.decode(chunk);
    } else {
      bytes_.remove(0, pos_);
      bytes_ += chunk;
    }
    pos_ = 0;
  }

  QString decode(QByteArrayView bytes) const {
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return QString::fromLatin1(bytes);
    if (kind_ != Kind::Cp932) return QString::fromUtf8(bytes);
    // The line alone might pass for UTF-8; a leading ideographic space in CP932 (never valid
    // UTF-8) keeps it read as the file is.
    return decodeText(QByteArray("\x81\x40").append(bytes)).mid(1);
  }

  // Reads the file through: refuses NUL characters and endless lines, and tells UTF-8 from
  // CP932 when there is no BOM.
  std::optional<QString> scan() {
    QStringDecoder utf8(QStringConverter::Utf8);
    QStringDecoder utf16(kind_ == Kind::Utf16Be ? QStringConverter::Utf16BE
                                                : QStringConverter::Utf16LE);
    const bool wide = kind_ == Kind::Utf16Le || kind_ == Kind::Utf16Be;
    qint64 lineLength = 0;
    int line = 1;
    try {
      for (;;) {
        const QByteArray chunk = readChunk();
        if (chunk.isEmpty()) break;
        if (wide) {
          const QString text = utf16.decode(chunk);
          for (QChar c : text) {
            if (c.unicode() == 0) {
              lineNumber_ = line;
              return notText(line);
            }
            if (c == u'\n') {
              ++line;
              lineLength = 0;
            } else if (++lineLength > kMaxLine / 2) {
              lineNumber_ = line;
              return tooLong(line);
            }
          }
        } else {
          for (char c : chunk) {
            if (c == '\0') {
              lineNumber_ = line;
              return notText(line);
            }
            if (c == '\n') {
              ++line;
              lineLength = 0;
            } else if (++lineLength > kMaxLine) {
              lineNumber_ = line;
              return tooLong(line);
            }
          }
          // The decoder is lazy: only a conversion to QString decodes and records errors.
          if (kind_ == Kind::Utf8OrCp932 && !utf8.hasError()) {
            const QString decoded = utf8.decode(chunk);
            Q_UNUSED(decoded);
          }
        }
      }
    } catch (const std::runtime_error& e) {
      return QString::fromStdString(e.what());
    }
    if (kind_ == Kind::Utf8OrCp932) kind_ = utf8.hasError() ? Kind::Cp932 : Kind::Utf8;
    return std::nullopt;
  }

  static QString notText(int line) {
    return QString("%1行目にNUL文字があります。テキストのファイルではありません。").arg(line);
  }

  QFile file_;
  Kind kind_ = Kind::Utf8OrCp932;
  QStringDecoder decoder_;
  QByteArray bytes_;  // byte encodings: the piece being split
  QString text_;      // UTF-16: the piece being split
  qsizetype pos_ = 0;
  QString line_;
  int lineNumber_ = 0;
  bool eof_ = false;
  bool ended_ = true;
};

// The network of the case as the file leaves it, which every weight set must cover whole.
struct Shape {
  int inputs = 0, layers = 0, outputs = 0;
  std::array<int, 11> nodes{};  // nodes[1..layers]

  int sources(int layer) const {
    return layer == 1 ? inputs : nodes[static_cast<size_t>(layer - 1)];
  }
  static int blocks(int sources) { return (sources + 9) / 10; }

  // Rows per group of the four tables of a set: hidden weights, hidden biases, output weights,
  // output biases.
  std::array<qint64, 4> rows() const {
    std::array<qint64, 4> n{};
    for (int l = 1; l <= layers; ++l) {
      n[0] += static_cast<qint64>(nodes[static_cast<size_t>(l)]) * blocks(sources(l));
      n[1] += nodes[static_cast<size_t>(l)];
    }
    n[2] = static_cast<qint64>(outputs) * blocks(nodes[static_cast<size_t>(layers)]);
    n[3] = outputs;
    return n;
  }

  // Whether a row's key (after the group) is a place of the network.
  bool holds(int table, const Key& k) const {
    const auto in = [](qint64 v, qint64 lo, qint64 hi) { return v >= lo && v <= hi; };
    switch (table) {
      case 0:
        return in(k[1], 1, layers) && in(k[2], 1, nodes[static_cast<size_t>(k[1])]) &&
               in(k[3], 0, blocks(sources(static_cast<int>(k[1]))) - 1);
      case 1:
        return in(k[1], 1, layers) && in(k[2], 1, nodes[static_cast<size_t>(k[1])]);
      case 2:
        return in(k[1], 1, outputs) && in(k[2], 0, blocks(nodes[static_cast<size_t>(layers)]) - 1);
      default:
        return in(k[1], 1, outputs);
    }
  }

  std::optional<QString> problem() const {
    if (inputs < 1 || inputs > 1000) return QStringLiteral("InputNodeは1から1000です。");
    if (layers < 1 || layers > 10) return QStringLiteral("HLayerは1から10です。");
    for (int l = 1; l <= layers; ++l)
      if (nodes[static_cast<size_t>(l)] < 1 || nodes[static_cast<size_t>(l)] > 1000)
        return QString("H%1nodeは1から1000です。").arg(l);
    if (outputs < 1 || outputs > 200) return QStringLiteral("OutputNodeは1から200です。");
    return std::nullopt;
  }

  QString text() const {
    QStringList parts{QString::number(inputs)};
    for (int l = 1; l <= layers; ++l) parts << QString::number(nodes[static_cast<size_t>(l)]);
    parts << QString::number(outputs);
    return parts.join(u'-');
  }
};

// The rows a weight set of the file holds, per group and table, counting only places of the
// network; a key repeated right after itself is caught at once, any other repeat by the table's
// primary key when the rows are written.
struct SetCover {
  std::map<qint64, std::array<qint64, 4>> groups;
  qint64 rows = 0;
  Key last{};
  bool any = false;  // a row seen in the current section
};

class Importer {
 public:
  Importer(DataModule& dataModule, FileLines& lines, qint64 project, qint64 caseId,
           CommandHost& host, double loginid)
      : dataModule_(dataModule),
        lines_(lines),
        host_(host),
        project_(QString::number(project)),
        case_(QString::number(caseId)),
        where_(" where projectid = " + project_ + " and caseid = " + case_),
        loginid_(loginid) {}

  // The whole file is checked before the first statement that changes anything; then it is
  // read again and written in one transaction.
  SettingsImport run() {
    db::Query& q = dataModule_.auxQuery;
    SettingsImport result;
    try {
      host_.show(HostText::StatusPanel1, stepText(kImportHead, 1));
      pass(false);
      const std::array<bool, 2> replace{cover_[0].rows > 0, cover_[1].rows > 0};
      if (const std::optional<QString> bad = lines_.rewind()) throw Refused{*bad, 0};
      if (!dataModule_.runSql(q, "import", SqlMode::Begin))
        throw Refused{kProjError + "\n" + dataModule_.lasterror, 0};
      replace_ = replace;
      pass(true);
      if (!dataModule_.runSql(q, "import", SqlMode::Commit))
        refuse(sections().back().error, dbRefusal());
      result.imported = true;
    } catch (const Refused& r) {
      rollback();
      result.message = r.message;
      result.failedLine = r.line;
    } catch (const db::DbError& e) {
      rollback();
      result.message = refusalText(*error_, e.text());
      result.failedLine = line_;
    } catch (const std::bad_alloc&) {
      rollback();
      result.message = *error_ + "\n" + outOfMemory() + "\n" + cancelled();
      result.failedLine = line_;
    } catch (const std::exception& e) {
      rollback();
      result.message = refusalText(*error_, QString::fromUtf8(e.what()));
      result.failedLine = line_;
    }
    q.close();
    return result;
  }

  static QString outOfMemory() {
    return QStringLiteral("メモリが足りないため、ファイルを読み終えられませんでした。");
  }
  static QString cancelled() {
    return QStringLiteral("インポートを取り消しました。何も変更していません。");
  }

 private:
  void rollback() {
    if (dataModule_.connection.transactionCount() > 0)
      dataModule_.runSql(dataModule_.auxQuery, "import", SqlMode::Rollback);
  }

  QString dbRefusal() const {
    return "データベースが書き込みを受け付けませんでした: " + dataModule_.lasterror;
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
    db::Query& q = dataModule_.workQuery;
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
          name.compare(u"CaseID", Qt::CaseInsensitive) == 0 ||
          name.compare(u"MemberID", Qt::CaseInsensitive) == 0)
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
    // The file's last line without its line end may be a number cut short.
    if (!lines_.lineEnded())
      refuse(error, "ファイルが行の途中で終わっています（最後の行に改行がありません）。");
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

  // Sent only when writing; the checking pass builds and checks the same text.
  void exec(const QString& sql, const QString& label, const QString& error) {
    if (!writing_) return;
    db::Query& q = dataModule_.auxQuery;
    q.close();
    q.setSql(sql);
    if (!dataModule_.runSql(q, label, SqlMode::Exec)) refuse(error, dbRefusal());
  }

  void show(const QString& text) {
    if (writing_) host_.show(HostText::StatusPanel1, text);
  }

  bool positive(const std::vector<Column>& cols, const char* name) const {
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
        const std::optional<long double> v = parseNumber(fields_[i].toString());
        return v && *v > 0;
      }
    return false;
  }

  // The network the case has once the Proj line is stored: the line's values, else the
  // stored row's.
  Shape shapeOf(const std::vector<Column>& cols) {
    QStringList names{"InputNode", "HLayer", "OutputNode"};
    for (int l = 1; l <= 10; ++l) names << QString("H%1node").arg(l);
    std::map<QString, long double> values;
    db::Query& q = dataModule_.workQuery;
    q.close();
    q.setSql("select " + names.join(u',') + " from Proj" + where_);
    q.open();
    if (!q.eof())
      for (const QString& n : names) values[n.toLower()] = q.asFloat(n);
    q.close();
    for (size_t i = 0; i < cols.size(); ++i) {
      const QString n = cols[i].name.toLower();
      if (!names.contains(cols[i].name, Qt::CaseInsensitive)) continue;
      values[n] = parseNumber(fields_[i].toString()).value_or(0);
    }
    const auto whole = [&](const QString& n) {
      const long double v = values.contains(n.toLower()) ? values[n.toLower()] : 0;
      return std::fabs(v) < 1e6L ? static_cast<int>(v) : -1;
    };
    Shape s;
    s.inputs = whole("InputNode");
    s.layers = whole("HLayer");
    s.outputs = whole("OutputNode");
    for (int l = 1; l <= 10; ++l) s.nodes[static_cast<size_t>(l)] = whole(names[l + 2]);
    return s;
  }

  void pass(bool writing) {
    writing_ = writing;
    line_ = 0;
    atEnd_ = false;
    error_ = &kProjError;
    cover_ = {};
    if (!advance() || !advance() || !sectionIs("PROJ")) refuse(kProjError, {});
    const std::vector<Column> proj = readHeader("Proj", {}, kProjError);
    if (!advance()) refuse(kProjError, {});
    checkFieldCount(proj, kProjError);
    checkRunSettings(proj);
    shape_ = shapeOf(proj);
    if (projExists()) {
      QString sql = "update Proj set ";
      for (size_t i = 0; i < proj.size(); ++i) {
        if (i > 0) sql += " ,";
        sql += proj[i].name + "=";
        appendLiteral(sql, proj[i], fields_[i], kProjError);
      }
      exec(sql + where_, "import", kProjError);
      // A file without the column is a case at its default: a row holding another value gets
      // the default back, a row at it is left as it is.
      for (const RunSettingColumn& c : kRunSettingColumns) {
        if (hasColumn(proj, c.name)) continue;
        const QString value = QString::number(c.byDefault);
        exec(QStringLiteral("update Proj set %1 = %2").arg(QLatin1String(c.name), value) + where_ +
                 QStringLiteral(" and %1 <> %2").arg(QLatin1String(c.name), value),
             "import", kProjError);
      }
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

    show(stepText(kImportHead, 2));
    advance();
    for (const Section& s : sections()) {
      if (s.step == 2) {
        if (perGroup && sectionIs(s.name)) importSection(s);
        continue;
      }
      if (isRandomSection(s) && !random) continue;
      show(stepText(kImportHead, s.step));
      if (!sectionIs(s.name)) refuse(s.error, {});
      importSection(s);
      if (s.step == 8 || s.step == 12) checkCover(s.step == 8 ? 1 : 0);
    }
    importMembers();
    if (!atEnd_) refuse(sections().back().error, "ここから後の行は読めません。");
  }

  static bool hasColumn(const std::vector<Column>& cols, const char* name) {
    return std::any_of(cols.begin(), cols.end(), [name](const Column& c) {
      return c.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    });
  }

  // The held-out count and the networks per group of the Proj line: empty (the default) or a
  // whole number within the bounds.
  void checkRunSettings(const std::vector<Column>& cols) {
    for (size_t i = 0; i < cols.size(); ++i)
      for (const RunSettingColumn& c : kRunSettingColumns) {
        if (cols[i].name.compare(QLatin1String(c.name), Qt::CaseInsensitive) != 0) continue;
        const QStringView field = fields_[i];
        if (field.isEmpty()) continue;
        const std::optional<long double> v =
            isNumberText(field) ? parseNumber(field.toString()) : std::nullopt;
        if (!v || !c.valid(*v))
          refuse(kProjError,
                 cols[i].name + "の値「" + field.toString() +
                     QString("」は%1から%2の整数ではありません。").arg(c.lowest).arg(c.highest));
      }
  }

  // The parts "Member,k" after member 1's weights. The case's networks 2.. go whenever the file
  // brings weights: kept beside new weights of member 1 they would be averaged with a network
  // they were never learned with.
  void importMembers() {
    const std::array<SetCover, 2> first = cover_;
    std::vector<qint64> seen;
    bool cleared = false;
    const auto clear = [&] {
      if (cleared || !writing_) return;
      cleared = true;
      for (const char* t : {"NNWMEM", "NNCMEM", "NNVMEM", "NNDMEM", "NNWMEMRAN", "NNCMEMRAN",
                            "NNVMEMRAN", "NNDMEMRAN"})
        if (tableExists(dataModule_, t))
          exec(QStringLiteral("delete from ") + t + where_, "import", kMemberError);
    };
    while (sectionIs(kMemberLine)) {
      error_ = &kMemberError;
      const std::optional<qint64> k =
          fields_.size() == 2 ? keyValue(fields_[1]) : std::optional<qint64>();
      if (!k || *k < 2 || *k > 100)
        refuse(kMemberError, QStringLiteral("ネットワーク番号は2から100です。"));
      if (std::find(seen.begin(), seen.end(), *k) != seen.end())
        refuse(kMemberError, "ネットワーク" + QString::number(*k) + "が二度あります。");
      seen.push_back(*k);
      if (!tableExists(dataModule_, "NNWMEM"))
        refuse(kMemberError, QStringLiteral("データベースにネットワーク2以降の表がありません。"));
      clear();
      member_ = *k;
      cover_ = {};
      advance();
      const bool initial = sectionIs("NNWRAN");
      for (const Section& s : sections()) {
        if (s.step < 5 || (isRandomSection(s) && !initial)) continue;
        show(stepText(kImportHead, s.step));
        if (!sectionIs(s.name)) refuse(s.error, {});
        importSection(s);
        if (s.step == 8 || s.step == 12) checkCover(s.step == 8 ? 1 : 0);
      }
      member_ = 0;
    }
    cover_ = first;
    if (first[0].rows > 0) clear();
  }

  bool projExists() {
    db::Query& q = dataModule_.workQuery;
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
    db::Query& q = dataModule_.workQuery;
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

  // A weight section: 0..3 of the learned set (NNW..NND) or of the random set (NNWRAN..);
  // nothing for the others.
  static std::optional<std::pair<int, int>> weightTable(const Section& s) {
    if (s.step >= 9) return std::pair{0, s.step - 9};
    if (s.step >= 5) return std::pair{1, s.step - 5};
    return std::nullopt;
  }

  // After the last table of a set: every group the set lists holds every place of the network
  // in all four tables, or the file is refused.
  void checkCover(int set) {
    const SetCover& c = cover_[static_cast<size_t>(set)];
    if (c.rows == 0) return;  // the case's weights stay as they are
    const std::vector<Section>& all = sections();
    const size_t first = set == 0 ? all.size() - 4 : all.size() - 8;
    if (const std::optional<QString> bad = shape_.problem())
      refuse(all[first].error,
             "Projのネットワークの形が正しくないため、重みを取り込めません（" + *bad + "）");
    const std::array<qint64, 4> need = shape_.rows();
    for (const auto& [group, have] : c.groups)
      for (size_t t = 0; t < 4; ++t) {
        if (have[t] == need[t]) continue;
        const Section& table = all[first + t];
        const QString count =
            have[t] < need[t] ? QString("%1行のうち%2行しかありません。").arg(need[t]).arg(have[t])
                              : QString("%1行のところ%2行あります。").arg(need[t]).arg(have[t]);
        refuse(table.error, QString("%1のグループ%2は、ネットワーク%3の")
                                    .arg(table.name)
                                    .arg(group)
                                    .arg(shape_.text()) +
                                count +
                                "ファイルが途中で切れているか、重みがProjのネットワークと"
                                "合いません。");
      }
  }

  // A weight row's place in the set: a key twice is refused, a place of the network is counted.
  void countCover(SetCover& cover, const Section& s, const Key& key, int layer) {
    if (cover.any && key == cover.last) refuse(s.error, "同じキーの行が二度あります。");
    cover.any = true;
    cover.last = key;
    ++cover.rows;
    // Places outside the network are kept as they come; they fill no place of it.
    if (shape_.problem() == std::nullopt && shape_.holds(layer, key))
      ++cover.groups[key[0]][static_cast<size_t>(layer)];
    else
      cover.groups[key[0]];
  }

  // The update of the row of the current line's key.
  void updateStatement(QString& sql, const Section& s, const std::vector<Column>& cols) {
    const auto keyCount = static_cast<size_t>(s.keyCount);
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
  }

  // Header and rows up to the next section line or the end. Weight rows replace the case's
  // whole set; other rows are inserted or update the row of their key.
  void importSection(const Section& s) {
    error_ = &s.error;
    // A network 2..: its own tables, whose rows of the case were removed before.
    const QString target = member_ > 0 ? memberTable(s.name) : s.name;
    const std::vector<Column> cols = readHeader(target, s.header.mid(0, s.keyCount), s.error);
    const std::optional<std::pair<int, int>> weight = weightTable(s);
    SetCover* cover = weight ? &cover_[static_cast<size_t>(weight->first)] : nullptr;
    const bool replacing = weight && (member_ > 0 || replace_[static_cast<size_t>(weight->first)]);
    if (writing_ && replacing && weight->second == 0 && member_ == 0)
      for (size_t t = 0; t < 4; ++t) {
        const Section& table = sections()[sections().size() - (weight->first == 0 ? 4 : 8) + t];
        exec("delete from " + table.name + where_, table.label, table.error);
      }
    // The spread of the replaced weights would otherwise give their intervals to the new ones.
    if (writing_ && replacing && weight->first == 0 && weight->second == 0 &&
        tableExists(dataModule_, "NNSPREAD"))
      exec("delete from NNSPREAD" + where_, sections()[sections().size() - 4].label,
           sections()[sections().size() - 4].error);
    std::unordered_set<Key, KeyHash> keys;
    if (writing_ && !replacing) keys = existingKeys(s);
    const auto keyCount = static_cast<size_t>(s.keyCount);
    QString columnList;
    for (const Column& c : cols) columnList += (columnList.isEmpty() ? "" : ",") + c.name;
    const QString insertHead =
        member_ > 0 ? "insert into " + target + " (projectid,caseid,MemberID," + columnList +
                          ") values (" + project_ + ", " + case_ + ", " + QString::number(member_)
                    : "insert into " + s.name + " (projectid,caseid," + columnList + ") values (" +
                          project_ + ", " + case_;
    QString lastNode;
    QString sql;
    if (cover) cover->any = false;
    while (advance() && !isSectionLine()) {
      checkFieldCount(cols, s.error);
      Key key{};
      for (size_t k = 0; k < keyCount; ++k) {
        const std::optional<qint64> v = keyValue(fields_[k]);
        if (!v) badValue(cols[k], fields_[k], s.error);
        key[k] = *v;
      }
      if (cover) countCover(*cover, s, key, weight->second);
      if (!s.importNode.isEmpty() && fields_[2] != lastNode) {
        lastNode = fields_[2].toString();
        show(s.importNode + fields_[0].toString() + ", " + fields_[1].toString() + ", " + lastNode);
      }
      host_.progress();
      const bool exists = !replacing && keys.contains(key);
      if (exists) {
        updateStatement(sql, s, cols);
      } else {
        sql = insertHead;
        for (size_t i = 0; i < cols.size(); ++i) {
          sql += QLatin1String(", ");
          appendLiteral(sql, cols[i], fields_[i], s.error);
        }
        sql += QLatin1String(" )");
      }
      exec(sql, s.label, s.error);
      if (writing_ && !exists && !replacing) keys.insert(key);
    }
  }

  DataModule& dataModule_;
  FileLines& lines_;
  CommandHost& host_;
  const QString project_, case_, where_;
  const double loginid_;
  bool writing_ = false;
  int line_ = 0;
  bool atEnd_ = false;
  std::vector<QStringView> fields_;
  std::vector<QString> quoted_;
  std::map<QString, std::vector<Column>> tables_;
  const QString* error_ = &kProjError;  // the section being read
  Shape shape_;
  std::array<SetCover, 2> cover_;  // learned set, random set
  std::array<bool, 2> replace_{};  // the file holds rows of the set: it replaces the case's
  qint64 member_ = 0;              // the network 2.. being read; 0 for member 1
};

}  // namespace

FileDialogOptions settingsExportDialog(const DataModule& dataModule, qint64 project,
                                       qint64 caseId) {
  FileDialogOptions o;
  o.defaultExtension = "CSV";
  o.fileName =
      "Project=" + QString::number(project) + "Case=" + QString::number(caseId) + "SetWeight";
  o.filter = "CSV(カンマ区切り)(*.CSV)|*.CSV";
  o.initialDir = dataModule.ZGetPersonalDir();
  return o;
}

FileDialogOptions settingsImportDialog(const DataModule& dataModule) {
  FileDialogOptions o;
  o.title = "CSV file";
  o.filter = "CSVファイル(*.csv)|*.csv|全ファイル(*.*)|*.*";
  o.initialDir = dataModule.datadir;
  return o;
}

SettingsExport exportSettings(DataModule& dataModule, qint64 project, qint64 caseId,
                              CommandHost& host) {
  BusyGuard busy;
  SettingsExport result;
  QString& out = result.text;
  const QString p = QString::number(project), c = QString::number(caseId);
  const QString where = " where projectid = " + p + " and caseid = " + c;
  out += "projectid," + p + ",caseid," + c + "\r\n";

  host.show(HostText::StatusPanel1, stepText(kExportHead, 1));
  db::Query& q = dataModule.auxQuery;
  q.close();
  q.setSql("select * from Proj" + where);
  q.open();
  if (q.eof()) {
    q.close();
    result.text.clear();
    result.refusal = "プロジェクトID=" + p + " ケースID=" + c + "のデータがありません。";
    return result;
  }
  // The held-out count and the networks per group end the line only when they differ from the
  // defaults: the file of a case at the defaults is the file it always was.
  QStringList header = projHeader();
  if (storesRunSettings(q)) header << kRunSettingColumns[0].name << kRunSettingColumns[1].name;
  out += "Proj\r\n" + header.join(u',') + "\r\n";
  const bool written = RowFormat(q, header).append(q, out, &result.refusal);
  const bool perGroup = q.asFloat("Grpset") > 0;
  const bool random = q.asFloat("WeiRandom") > 0;
  q.close();

  for (const Section& s : sections()) {
    if (!written) break;
    if (isRandomSection(s) && !random) continue;
    host.show(HostText::StatusPanel1, stepText(kExportHead, s.step));
    if (s.step == 2 && !perGroup) continue;
    if (!exportSection(dataModule, s, where, host, out, &result.refusal)) break;
  }
  if (written && result.refusal.isEmpty()) {
    const std::vector<qint64> learned = caseMembers(dataModule, "NNWMEM", where);
    const std::vector<qint64> initial = caseMembers(dataModule, "NNWMEMRAN", where);
    std::vector<qint64> members = learned;
    members.insert(members.end(), initial.begin(), initial.end());
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    for (const qint64 k : members) {
      if (!result.refusal.isEmpty()) break;
      out += kMemberLine + "," + QString::number(k) + "\r\n";
      const QString memberWhere = where + " and MemberID = " + QString::number(k);
      const bool hasInitial = std::find(initial.begin(), initial.end(), k) != initial.end();
      for (const Section& s : sections()) {
        if (s.step < 5 || (isRandomSection(s) && !hasInitial)) continue;
        host.show(HostText::StatusPanel1, stepText(kExportHead, s.step));
        if (!exportSection(dataModule, s, memberWhere, host, out, &result.refusal,
                           memberTable(s.name)))
          break;
      }
    }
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
  if (!openDatabaseFileNamedBy(path).isEmpty())
    return path + " は使用中のデータベースのファイルです。";
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    return path + "　のファイルを開けません。";
  return std::nullopt;
}

SettingsImport importSettings(DataModule& dataModule, const QString& path, qint64 project,
                              qint64 caseId, CommandHost& host, double loginid) {
  BusyGuard busy;
  SettingsImport refused;
  try {
    FileLines lines;
    if (const std::optional<QString> bad = lines.open(path)) {
      refused.message =
          lines.opened() ? kProjError + "\n" + *bad + "\n" + Importer::cancelled() : *bad;
      refused.failedLine = lines.lineNumber();
      return refused;
    }
    return Importer(dataModule, lines, project, caseId, host, loginid).run();
  } catch (const std::bad_alloc&) {
    refused.message = Importer::outOfMemory() + "\n" + Importer::cancelled();
  }
  return refused;
}

}  // namespace talvo
