#include "store/weight_store.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "datamodule/procf.h"
#include "util/format.h"

namespace talvo {

namespace {

using Real = TalvoEngine::Real;

// The four tables of one weight set and what the store says about them.
struct SetTexts {
  const char* w;
  const char* c;
  const char* v;
  const char* d;
  const char* beginLabel;
  const char* deleteLabel;
  const char* insertLabel;
  const char* endLabel;
  const char* insertError[4];  // W, C, V, D
};

// clang-format off
const SetTexts kLearned{"NNW", "NNC", "NNV", "NND",
                        "Weight", "Weight", "Weight", "Weight",
                        {"RNN係数W更新時にエラー発生", "RNN係数C更新時にエラー発生",
                         "RNN係数V更新時にエラー発生", "RNN係数D更新時にエラー発生"}};

const SetTexts kRandom{"NNWRAN", "NNCRAN", "NNVRAN", "NNDRAN",
                       "project", "Weightrandom", "Weight", "WeightRAN",
                       {"RANDOM係数初期値W更新時にエラー発生", "RANDOM係数C更新時にエラー発生",
                        "RANDOM係数更新時にエラー発生", "RNN係数D更新時にエラー発生"}};

// Members 2.. of a group: the same rows with the member in the key, the same texts.
const SetTexts kMemberLearned{"NNWMEM", "NNCMEM", "NNVMEM", "NNDMEM",
                              "Weight", "Weight", "Weight", "Weight",
                              {"RNN係数W更新時にエラー発生", "RNN係数C更新時にエラー発生",
                               "RNN係数V更新時にエラー発生", "RNN係数D更新時にエラー発生"}};

const SetTexts kMemberRandom{"NNWMEMRAN", "NNCMEMRAN", "NNVMEMRAN", "NNDMEMRAN",
                             "project", "Weightrandom", "Weight", "WeightRAN",
                             {"RANDOM係数初期値W更新時にエラー発生", "RANDOM係数C更新時にエラー発生",
                              "RANDOM係数更新時にエラー発生", "RNN係数D更新時にエラー発生"}};
// clang-format on

// Blocks of ten that hold `sources` values: 0 .. ceil(sources / 10) - 1.
int blocksOf(int sources) { return (sources + 9) / 10; }

// The rows of a group, or of one member of it (member 0: the group's own tables).
struct Key {
  QString project, caseId, group, member;
  Key(qint64 p, qint64 c, qint64 g, qint64 m = 0)
      : project(QString::number(p)),
        caseId(QString::number(c)),
        group(QString::number(g)),
        member(m > 0 ? QString::number(m) : QString()) {}
  QString where() const {
    return " where projectid = " + project + " and CaseID = " + caseId +
           " and InGroupID = " + group +
           (member.isEmpty() ? QString() : " and MemberID = " + member);
  }
  QString columns() const {
    return member.isEmpty() ? QStringLiteral("projectid, CaseID, InGroupID")
                            : QStringLiteral("projectid, CaseID, InGroupID, MemberID");
  }
  QString values() const {
    return project + "," + caseId + "," + group + "," +
           (member.isEmpty() ? QString() : member + ",");
  }
};

// The head of each table's insert, up to and with the key's values.
struct InsertHeads {
  QString w, c, v, d;
};

InsertHeads insertHeads(const SetTexts& t, const Key& key) {
  InsertHeads h;
  h.w = QStringLiteral(
            "insert into %1 (  %2, HLayerID, "
            "NodeID, InRange, W1 , W2 , W3 , W4 , W5 , W6 , W7 , W8 , W9 , "
            "W10 ) values ( ")
            .arg(QLatin1String(t.w), key.columns()) +
        key.values();
  h.c = QStringLiteral(
            "insert into %1 (  %2, HLayerID, NodeID, C ) "
            "values ( ")
            .arg(QLatin1String(t.c), key.columns()) +
        key.values();
  h.v = QStringLiteral(
            "insert into %1 (  %2, NodeID, "
            "InRange, V1 , V2 , V3 , V4 , V5 , V6 , V7 , V8 , V9 , V10 ) "
            "values ( ")
            .arg(QLatin1String(t.v), key.columns()) +
        key.values();
  h.d = QStringLiteral("insert into %1 (  %2, NodeID, D ) values ( ")
            .arg(QLatin1String(t.d), key.columns()) +
        key.values();
  return h;
}

// The rows of one weight set, in the order and layout of the stored set: per hidden layer and
// node its blocks of source weights then its bias; after the last hidden layer, per output its
// blocks of weights then its bias. Each row goes to `insert`, which answers false to stop.
template <class Source, class Insert>
bool forEachRow(const TalvoEngine& e, const Source& src, const SetTexts& t, const Key& key,
                Insert&& insert) {
  const InsertHeads h = insertHeads(t, key);

  // Each statement in a text of its own, handed over whole: the series keeps it until it is sent.
  const auto start = [](const QString& head) {
    QString text;
    text.reserve(512);
    text.append(head);
    return text;
  };
  char chars[kGeneralChars];
  const auto number = [&](Real value) {
    return QLatin1String(chars, formatGeneralChars(value, chars));
  };
  const auto count = [&](int value) {
    return QLatin1String(
        chars, static_cast<int>(std::to_chars(chars, chars + sizeof chars, value).ptr - chars));
  };
  for (int i = 1; i <= e.HLayer; ++i) {
    const int s = e.sourceCount(i);
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j) {
      for (int r = 0; r < blocksOf(s); ++r) {
        QString sql = start(h.w);
        sql.append(count(i)).append(u',').append(count(j)).append(u',').append(count(r));
        for (int k = 10 * r + 1; k <= 10 * r + 10; ++k) {
          sql.append(u',');
          if (k <= s)
            sql.append(number(src.w(i, k, j)));
          else
            sql.append(u'0');
        }
        sql.append(QLatin1String(" )"));
        if (!insert(std::move(sql), 0)) return false;
      }
      QString sql = start(h.c);
      sql.append(count(i)).append(u',').append(count(j)).append(u',');
      sql.append(number(src.c(i, j))).append(QLatin1String(" )"));
      if (!insert(std::move(sql), 1)) return false;
    }
  }
  if (e.HLayer < 1) return true;  // outputs follow the last hidden layer
  const int last = e.Nodes[static_cast<std::size_t>(e.HLayer)];
  for (int o = 1; o <= e.OutputNode; ++o) {
    for (int r = 0; r < blocksOf(last); ++r) {
      QString sql = start(h.v);
      sql.append(count(o)).append(u',').append(count(r));
      for (int k = 10 * r + 1; k <= 10 * r + 10; ++k) {
        sql.append(u',');
        if (k <= last)
          sql.append(number(src.v(k, o)));
        else
          sql.append(u'0');
      }
      sql.append(QLatin1String(" )"));
      if (!insert(std::move(sql), 2)) return false;
    }
    QString sql = start(h.d);
    sql.append(count(o)).append(u',');
    sql.append(number(src.d(o))).append(QLatin1String(" )"));
    if (!insert(std::move(sql), 3)) return false;
  }
  return true;
}

constexpr std::size_t kSeries = 4096;

// Replaces the stored set of the key, all or nothing. A statement that fails has already rolled
// back every open transaction in Zsql; the store then stops instead of writing the rest without
// one, so the previous set is what stays.
template <class Source>
bool saveSet(TPROCF& procf, TalvoEngine& e, const Key& key, const SetTexts& t, const Source& src) {
  e.applyShape();
  db::Query& q = procf.Qry2;
  if (!procf.Zsql(q, t.beginLabel, "BEGIN", 1)) return false;
  bool ok = true;
  try {
    for (const char* table : {t.w, t.c, t.v, t.d}) {
      q.close();
      q.setSql(QStringLiteral("delete %1 ").arg(table) + key.where());
      if (!procf.Zsql(q, t.deleteLabel, "EXEC", 1)) {
        procf.Zsql(q, t.endLabel, "ROLLBACK", 1);
        return false;
      }
    }
    // The rows go in series of a few thousand: PostgreSQL then answers a series, not each row.
    std::vector<QString> series;
    std::vector<int> tables;
    const auto send = [&] {
      const qsizetype refused = procf.ZsqlSeries(q, t.insertLabel, series);
      if (refused >= 0)
        procf.Errlog(QString::fromUtf8(t.insertError[tables[static_cast<std::size_t>(refused)]]));
      series.clear();
      tables.clear();
      return refused < 0;
    };
    ok = forEachRow(e, src, t, key, [&](QString&& sql, int table) {
      series.push_back(std::move(sql));
      tables.push_back(table);
      return series.size() < kSeries || send();
    });
    if (ok && !series.empty()) ok = send();
  } catch (...) {
    procf.Zsql(q, t.endLabel, "ROLLBACK", 1);
    throw;
  }
  if (ok) ok = procf.Zsql(q, t.endLabel, "COMMIT", 1);
  q.close();
  return ok;
}

// Field positions of a result set, looked up once instead of by name on every row.
struct Fields {
  explicit Fields(const db::Query& q, std::initializer_list<QString> names) {
    for (const QString& n : names) index.push_back(q.fieldIndex(n));
  }
  std::vector<int> index;
};

double at(const db::Query& q, int index) {
  if (index < 0) return 0;
  const QVariant v = q.value(index);
  return v.isValid() && !v.isNull() ? v.toDouble() : 0.0;
}

bool isBlock(double value, int low, int high) {
  return value >= low && value <= high && value == std::trunc(value);
}

// Rows of a set up to which a table is read whole: a streamed read prepares its statement
// anew every time, which costs more than the rows of a small network (a forecast reads
// thousands of them), while a large set (hundreds of thousands of rows) must not be held.
constexpr long long kWholeReadRows = 4096;

// Reads one table of the key and hands each row to `row`; `stream` for a large table.
template <class Row>
void readTable(TPROCF& procf, const char* table, const Key& key, bool stream,
               std::initializer_list<QString> names, Row&& row) {
  db::Query& q = procf.Qry2;
  q.close();
  // Only the columns used: every value of a row is converted as it is fetched.
  QString list;
  for (const QString& n : names) list += (list.isEmpty() ? "select " : ", ") + n;
  q.setSql(list + QStringLiteral(" from %1").arg(table) + key.where());
  q.setServerSideCursor(stream);
  try {
    q.open();
    const Fields f(q, names);
    for (; !q.eof(); q.next()) row(q, f.index);
  } catch (...) {
    q.close();
    q.setServerSideCursor(false);
    throw;
  }
  q.close();
  q.setServerSideCursor(false);
}

// What the rows of a set tell about the shape they were stored for. The key is the table's
// primary key, so counting the rows that fall in the shape counts distinct places.
struct FitCount {
  long long expected = 0, inShape = 0, read = 0;
  bool foreign = false;  // a row beyond the shape or a value in a zero-filled place

  WeightFit fit() const {
    if (read == 0) return WeightFit::NotStored;
    return !foreign && inShape == expected ? WeightFit::Fits : WeightFit::OtherShape;
  }
};

// A shape that grew within its last block reads the stored zeros as weights; one that shrank
// leaves values in the places past its sources.
bool zeroPadded(const db::Query& q, const std::vector<int>& f, std::size_t first, int from) {
  for (int k = from; k <= 10; ++k)
    if (at(q, f[first + static_cast<std::size_t>(k - 1)]) != 0) return false;
  return true;
}

// The hidden layers' W and C.
template <class Sink>
void readHiddenLayers(TPROCF& procf, const TalvoEngine& e, const Key& key, const SetTexts& t,
                      Sink& dst, FitCount& count) {
  long long rows = 0, nodes = 0;
  for (int i = 1; i <= e.HLayer; ++i) {
    nodes += e.Nodes[static_cast<std::size_t>(i)];
    rows +=
        static_cast<long long>(e.Nodes[static_cast<std::size_t>(i)]) * blocksOf(e.sourceCount(i));
  }
  for (int i = 1; i <= e.HLayer; ++i)
    for (int j = 1; j <= e.Nodes[static_cast<std::size_t>(i)]; ++j)
      for (int k = 1; k <= e.sourceCount(i); ++k) dst.w(i, k, j) = 0;

  count.expected += rows;
  readTable(procf, t.w, key, rows > kWholeReadRows,
            {"HLayerID", "NodeID", "InRange", "W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8", "W9",
             "W10"},
            [&](const db::Query& q, const std::vector<int>& f) {
              ++count.read;
              const double i = at(q, f[0]), j = at(q, f[1]), r = at(q, f[2]);
              if (!isBlock(i, 1, e.HLayer)) {
                count.foreign = true;
                return;
              }
              const int li = static_cast<int>(i);
              const int s = e.sourceCount(li);
              if (!isBlock(j, 1, e.Nodes[static_cast<std::size_t>(li)]) ||
                  !isBlock(r, 0, blocksOf(s) - 1)) {
                count.foreign = true;
                return;
              }
              const int nj = static_cast<int>(j), nr = static_cast<int>(r);
              ++count.inShape;
              if (!zeroPadded(q, f, 3, s - 10 * nr + 1)) count.foreign = true;
              for (int k = 1; k <= 10 && 10 * nr + k <= s; ++k)
                dst.w(li, 10 * nr + k, nj) =
                    static_cast<Real>(at(q, f[static_cast<std::size_t>(2 + k)]));
            });
  count.expected += nodes;
  readTable(procf, t.c, key, nodes > kWholeReadRows, {"HLayerID", "NodeID", "C"},
            [&](const db::Query& q, const std::vector<int>& f) {
              ++count.read;
              const double i = at(q, f[0]), j = at(q, f[1]);
              if (!isBlock(i, 1, e.HLayer) ||
                  !isBlock(j, 1, e.Nodes[static_cast<std::size_t>(static_cast<int>(i))])) {
                count.foreign = true;
                return;
              }
              ++count.inShape;
              dst.c(static_cast<int>(i), static_cast<int>(j)) = static_cast<Real>(at(q, f[2]));
            });
}

// The output layer's V and D.
template <class Sink>
void readOutputLayer(TPROCF& procf, const TalvoEngine& e, const Key& key, const SetTexts& t,
                     Sink& dst, FitCount& count) {
  const int last = e.HLayer < 1 ? 0 : e.Nodes[static_cast<std::size_t>(e.HLayer)];
  for (int o = 1; o <= e.OutputNode && e.HLayer >= 1; ++o)
    for (int k = 1; k <= last; ++k) dst.v(k, o) = 0;
  const long long outputRows = static_cast<long long>(e.OutputNode) * blocksOf(last);
  count.expected += outputRows + e.OutputNode;
  readTable(
      procf, t.v, key, outputRows > kWholeReadRows,
      {"NodeID", "InRange", "V1", "V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9", "V10"},
      [&](const db::Query& q, const std::vector<int>& f) {
        ++count.read;
        const double o = at(q, f[0]), r = at(q, f[1]);
        if (e.HLayer < 1 || !isBlock(o, 1, e.OutputNode) || !isBlock(r, 0, blocksOf(last) - 1)) {
          count.foreign = true;
          return;
        }
        const int no = static_cast<int>(o), nr = static_cast<int>(r);
        ++count.inShape;
        if (!zeroPadded(q, f, 2, last - 10 * nr + 1)) count.foreign = true;
        for (int k = 1; k <= 10 && 10 * nr + k <= last; ++k)
          dst.v(10 * nr + k, no) = static_cast<Real>(at(q, f[static_cast<std::size_t>(1 + k)]));
      });
  readTable(procf, t.d, key, false, {"NodeID", "D"},
            [&](const db::Query& q, const std::vector<int>& f) {
              ++count.read;
              const double o = at(q, f[0]);
              if (e.HLayer < 1 || !isBlock(o, 1, e.OutputNode)) {
                count.foreign = true;
                return;
              }
              ++count.inShape;
              dst.d(static_cast<int>(o)) = static_cast<Real>(at(q, f[1]));
            });
}

// One read of each table instead of one query per row: the same result, as the rows are keyed
// by their position. Every W and V of the shape is first 0, so a block without a row reads as
// zeros; C and D keep their values where no row exists.
template <class Sink>
WeightFit readSet(TPROCF& procf, TalvoEngine& e, const Key& key, const SetTexts& t, Sink&& dst) {
  e.applyShape();
  FitCount count;
  readHiddenLayers(procf, e, key, t, dst, count);
  readOutputLayer(procf, e, key, t, dst, count);
  return count.fit();
}

// The engine's three weight sets as sources and targets of the store.
struct LearnedSet {
  TalvoEngine& e;
  Real& w(int i, int k, int j) const { return e.W(i, k, j); }
  Real& c(int i, int j) const { return e.C(i, j); }
  Real& v(int k, int o) const { return e.V(k, o); }
  Real& d(int o) const { return e.D(o); }
};

struct TrainingSet {
  TalvoEngine& e;
  Real& w(int i, int k, int j) const { return e.TW(i, k, j); }
  Real& c(int i, int j) const { return e.TC(i, j); }
  Real& v(int k, int o) const { return e.TV(k, o); }
  Real& d(int o) const { return e.TD(o); }
};

struct SavedCopy {
  const TalvoEngine& e;
  Real w(int i, int k, int j) const { return e.RW(i, k, j); }
  Real c(int i, int j) const { return e.RC(i, j); }
  Real v(int k, int o) const { return e.RV(k, o); }
  Real d(int o) const { return e.RD(o); }
};

}  // namespace

bool weightsave(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  return saveSet(procf, procf.engine, Key(project, caseId, group), kLearned,
                 LearnedSet{procf.engine});
}

WeightFit weightread(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  return readSet(procf, procf.engine, Key(project, caseId, group), kLearned,
                 LearnedSet{procf.engine});
}

bool weirandomsave(TPROCF& procf, qint64 project, qint64 caseId, qint64 group, int fromSaved) {
  const Key key(project, caseId, group);
  if (fromSaved != 0) return saveSet(procf, procf.engine, key, kRandom, SavedCopy{procf.engine});
  return saveSet(procf, procf.engine, key, kRandom, TrainingSet{procf.engine});
}

bool hasRandomValues(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from NNWRAN where  ProjectID = " + QString::number(project) +
           " and CaseID = " + QString::number(caseId) +
           " and InGroupID = " + QString::number(group));
  q.open();
  const bool found = !q.eof();
  q.close();
  return found;
}

std::vector<int> storedMembers(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  std::vector<int> members;
  for (const auto& [g, list] : storedMembersOfCase(procf, project, caseId, group))
    if (g == group) members = list;
  return members;
}

std::map<qint64, std::vector<int>> storedMembersOfCase(TPROCF& procf, qint64 project, qint64 caseId,
                                                       std::optional<qint64> group) {
  db::Query& q = procf.Qry2;
  q.close();
  q.setSql("select distinct InGroupID, MemberID from NNWMEM where projectid = " +
           QString::number(project) + " and CaseID = " + QString::number(caseId) +
           (group ? " and InGroupID = " + QString::number(*group) : QString()) +
           " order by InGroupID, MemberID");
  std::map<qint64, std::vector<int>> members;
  try {
    q.open();
    for (; !q.eof(); q.next())
      members[static_cast<qint64>(at(q, 0))].push_back(static_cast<int>(at(q, 1)));
  } catch (...) {
    q.close();
    throw;
  }
  q.close();
  return members;
}

bool saveGroupMembers(TPROCF& procf, qint64 project, qint64 caseId, qint64 group,
                      std::vector<TalvoEngine>& others) {
  db::Query& q = procf.Qry2;
  if (!procf.Zsql(q, "Weight", "BEGIN", 1)) return false;
  try {
    // A failing statement in here has rolled back the whole unit already.
    if (!weightsave(procf, project, caseId, group)) return false;
    const Key key(project, caseId, group);
    for (const char* table :
         {kMemberLearned.w, kMemberLearned.c, kMemberLearned.v, kMemberLearned.d}) {
      q.close();
      q.setSql(QStringLiteral("delete %1 ").arg(QLatin1String(table)) + key.where());
      if (!procf.Zsql(q, "Weight", "EXEC", 1)) return false;
    }
    for (std::size_t k = 0; k < others.size(); ++k) {
      TalvoEngine& member = others[k];
      if (!saveSet(procf, member, Key(project, caseId, group, static_cast<qint64>(k) + 2),
                   kMemberLearned, LearnedSet{member}))
        return false;
    }
  } catch (...) {
    procf.Zsql(q, "Weight", "ROLLBACK", 1);
    throw;
  }
  const bool ok = procf.Zsql(q, "Weight", "COMMIT", 1);
  q.close();
  return ok;
}

WeightFit memberweightread(TPROCF& procf, TalvoEngine& target, qint64 project, qint64 caseId,
                           qint64 group, int member) {
  return readSet(procf, target, Key(project, caseId, group, member), kMemberLearned,
                 LearnedSet{target});
}

bool memberrandomsave(TPROCF& procf, TalvoEngine& source, qint64 project, qint64 caseId,
                      qint64 group, int member) {
  return saveSet(procf, source, Key(project, caseId, group, member), kMemberRandom,
                 TrainingSet{source});
}

bool hasMemberRandomValues(TPROCF& procf, qint64 project, qint64 caseId, qint64 group, int member) {
  db::Query& q = procf.Qry1;
  q.close();
  q.setSql("select * from NNWMEMRAN" + Key(project, caseId, group, member).where());
  q.open();
  const bool found = !q.eof();
  q.close();
  return found;
}

WeightFit memberrandomread(TPROCF& procf, TalvoEngine& target, qint64 project, qint64 caseId,
                           qint64 group, int member) {
  return readSet(procf, target, Key(project, caseId, group, member), kMemberRandom,
                 TrainingSet{target});
}

void weirandomread(TPROCF& procf, qint64 project, qint64 caseId, qint64 group) {
  readSet(procf, procf.engine, Key(project, caseId, group), kRandom, TrainingSet{procf.engine});
}

}  // namespace talvo
