// Peak resident memory of importing a settings and coefficient file of about 1 GB (what "I=" and
// "設定-係数インポート" do) into a new case on the embedded database. The file is that of a
// 1000-1000-1000-200 network with as many groups as the size takes; the import reads it a piece
// at a time, so its peak must stay far below the file's size.
//   bench_settings_import_memory        a file of about 1024 MB
//   bench_settings_import_memory MB     a file of about MB megabytes
// With TALVO_TEST_PG (and _USER, _PASS) set, the same file goes into a fresh PostgreSQL database
// too.
// Build without the sanitizers for the figure: their shadow memory and quarantine count as
// resident too.
#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/command_host.h"
#include "bench/empty_database.h"
#include "bench/pg_copy.h"
#include "datamodule/data_module.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/settings_file.h"

namespace {

constexpr double kLimitMb = 300;
constexpr int kInputs = 1000, kHidden = 1000, kOutputs = 200;

void fail(const char* what, const QString& why) {
  std::fprintf(stderr, "%s failed: %s\n", what, why.toUtf8().constData());
  std::exit(1);
}

// Resident memory high-water mark of this process in MB since the last reset; the reset makes
// the kernel start it again from the current resident size.
void resetPeakResident() {
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double residentMb(const char* field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(static_cast<qsizetype>(std::strlen(field)))
                 .trimmed()
                 .split(' ')[0]
                 .toDouble() /
             1024;
  return -1;
}

long long rows(talvo::DataModule& dataModule, const char* table) {
  talvo::db::Query q(dataModule.connection);
  q.setSql(QString("select count(*) from %1 where CaseID = 1").arg(table));
  q.open();
  return q.value(0).toLongLong();
}

// Writes the file a section at a time through a buffer, as the export lays it out.
class FileWriter {
 public:
  explicit FileWriter(const QString& path)
      : file_(std::fopen(path.toLocal8Bit().constData(), "wb")) {
    if (!file_) fail("open", path);
  }
  ~FileWriter() { close(); }
  void close() {
    if (file_) {
      flush();
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  void line(const std::string& text) {
    buffer_ += text;
    buffer_ += "\r\n";
    if (buffer_.size() > (1u << 20)) flush();
  }
  // A weight with fifteen decimals, as the tables store them.
  void value(std::mt19937_64& gen) {
    const long long v = static_cast<long long>(gen() % 2000000000000000ULL) - 1000000000000000LL;
    char text[32];
    std::snprintf(text, sizeof text, "%s0.%015lld", v < 0 ? "-" : "", v < 0 ? -v : v);
    buffer_ += ',';
    buffer_ += text;
  }
  void raw(const std::string& text) { buffer_ += text; }
  void end() { line(""); }

 private:
  void flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail("write", "");
    buffer_.clear();
  }
  std::FILE* file_;
  std::string buffer_;
};

std::string normalizeHeader(const char* range, const char* letter) {
  std::string h = range;
  for (int j = 1; j <= 10; ++j)
    h += std::string(",") + letter + std::to_string(j) + "a," + letter + std::to_string(j) + "b";
  for (int j = 1; j <= 10; ++j)
    h += std::string(",") + letter + std::to_string(j) + "name," + letter + std::to_string(j) +
         "exclude";
  return h;
}

void normalizeRows(FileWriter& w, int count, const char* letter) {
  for (int r = 0; r < (count + 9) / 10; ++r) {
    std::string line = std::to_string(r);
    for (int j = 1; j <= 10; ++j) line += ",1,0";
    for (int j = 1; j <= 10; ++j)
      line += std::string(",") + letter + std::to_string(r * 10 + j) + ",0";
    w.line(line);
  }
}

void writeFile(const QString& path, int groups) {
  FileWriter w(path);
  std::mt19937_64 gen(7);
  w.line("projectid,1,caseid,1");
  w.line("Proj");
  w.line(
      "ProjectName,CaseName,InputNode,HLayer,H1node,H2node,H3Node,H4node,H5node,H6Node,H7Node,"
      "H8Node,H9node,H10Node,H1func,H2func,H3func,H4func,H5func,H6func,H7func,H8func,H9func,"
      "H10func,OutputNode,ofunc,Wini,LearnRatio,LearnLoop,errorcalc,InLoop,Batchsize,dataiddate,"
      "GroupidStep,Dataid1,Dataid2,Dataidini,Groupidini,InputNo,OutputNo,Grpset,WeiRandom,ImageX,"
      "ImageY,ImageRGB,iniaddfunc");
  w.line("bench,large," + std::to_string(kInputs) + ",2," + std::to_string(kHidden) + "," +
         std::to_string(kHidden) + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0," +
         std::to_string(kOutputs) + ",2,0.5,0.01,100,0,1,0,2024/01/01,1,1,2,1,0," +
         std::to_string(kInputs) + "," + std::to_string(kOutputs) + ",0,0,0,0,,0");
  w.line("InNormalize");
  w.line(normalizeHeader("InRange", "X"));
  normalizeRows(w, kInputs, "X");
  w.line("OutNormalize");
  w.line(normalizeHeader("OutRange", "Z"));
  normalizeRows(w, kOutputs, "Z");

  const auto values = [&](int n) {
    for (int k = 0; k < n; ++k) w.value(gen);
    w.end();
  };
  std::string header = "InGroupID,HLayerID,NodeID,InRange";
  for (int k = 1; k <= 10; ++k) header += ",W" + std::to_string(k);
  w.line("NNW");
  w.line(header);
  for (int g = 0; g < groups; ++g)
    for (int layer = 1; layer <= 2; ++layer)
      for (int j = 1; j <= kHidden; ++j)
        for (int r = 0; r < (layer == 1 ? kInputs : kHidden) / 10; ++r) {
          w.raw(std::to_string(g) + "," + std::to_string(layer) + "," + std::to_string(j) + "," +
                std::to_string(r));
          values(10);
        }
  w.line("NNC");
  w.line("InGroupID,HLayerID,NodeID,C");
  for (int g = 0; g < groups; ++g)
    for (int layer = 1; layer <= 2; ++layer)
      for (int j = 1; j <= kHidden; ++j) {
        w.raw(std::to_string(g) + "," + std::to_string(layer) + "," + std::to_string(j));
        values(1);
      }
  header = "InGroupID,NodeID,InRange";
  for (int k = 1; k <= 10; ++k) header += ",V" + std::to_string(k);
  w.line("NNV");
  w.line(header);
  for (int g = 0; g < groups; ++g)
    for (int o = 1; o <= kOutputs; ++o)
      for (int r = 0; r < kHidden / 10; ++r) {
        w.raw(std::to_string(g) + "," + std::to_string(o) + "," + std::to_string(r));
        values(10);
      }
  w.line("NND");
  w.line("InGroupID,NodeID,D");
  for (int g = 0; g < groups; ++g)
    for (int o = 1; o <= kOutputs; ++o) {
      w.raw(std::to_string(g) + "," + std::to_string(o));
      values(1);
    }
  w.close();
}

// Creates the tables on the connection dataModule has just made.
void createTables(talvo::DataModule& dataModule) {
  for (const auto& t : talvo::schema::baseTables()) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(talvo::schema::createStatement(t));
    dataModule.workQuery.execSql();
  }
  talvo::runSchemaUpgrade(dataModule);
}

// Imports the file into case 1 of project 1, a case the file creates, and prints the figures.
void measure(const char* backend, talvo::DataModule& dataModule, const QString& path) {
  talvo::HeadlessHost host;
  const double before = residentMb("VmRSS:");
  resetPeakResident();
  QElapsedTimer timer;
  timer.start();
  const talvo::SettingsImport imported = talvo::importSettings(dataModule, path, 1, 1, host);
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  const double peak = residentMb("VmHWM:");
  if (!imported.imported) fail("import", imported.message);
  const long long weightRows = rows(dataModule, "NNW") + rows(dataModule, "NNC") +
                               rows(dataModule, "NNV") + rows(dataModule, "NND");
  std::printf("%-10s import: %lld weight rows in %.1f s (%.0f rows/s)\n", backend, weightRows,
              seconds, static_cast<double>(weightRows) / seconds);
  std::printf(
      "%-10s peak resident during the import %6.0f MB   limit %4.0f MB   (%.0f MB before it)\n",
      backend, peak, kLimitMb, before);
  if (std::getenv("BENCH_DETAIL"))
    std::printf("after it: anon %.0f MB, file %.0f MB, shmem %.0f MB, heap in use %.0f MB\n",
                residentMb("RssAnon:"), residentMb("RssFile:"), residentMb("RssShmem:"),
                static_cast<double>(mallinfo2().uordblks) / 1048576.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const double targetMb = argc > 1 ? std::atof(argv[1]) : 1024;
  // A group's rows take about 41.5 MB of text.
  const int groups = std::max(1, static_cast<int>(targetMb / 41.5 + 0.5));

  QTemporaryDir dir;
  const QString path = dir.filePath("large.csv");
  QElapsedTimer timer;
  timer.start();
  writeFile(path, groups);
  const double fileMb = static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0);
  std::printf("file: %.0f MB, %d groups of a %d-%d-%d-%d network, written in %.1f s\n", fileMb,
              groups, kInputs, kHidden, kHidden, kOutputs,
              static_cast<double>(timer.nsecsElapsed()) / 1e9);
  std::fflush(stdout);

  {
    talvo::DataModule dataModule;
    dataModule.datadir = dir.path();
    dataModule.cfgserver = "sqlite:bench.sqlite3";
    talvo::bench::createEmptySqlite(dir.path() + "/bench.sqlite3");
    if (!dataModule.openConnection()) return 1;
    createTables(dataModule);
    measure("SQLite", dataModule, path);
  }
  // The server of the tests, when one is named, in a database of its own.
  if (const std::optional<talvo::bench::Postgres> pg = talvo::bench::Postgres::fromEnvironment()) {
    PGconn* admin = talvo::bench::connectOrDie(pg->conninfo("postgres"));
    const QString name =
        QString("bench_settings_import_%1").arg(QCoreApplication::applicationPid());
    PQclear(PQexec(admin, ("create database " + name).toUtf8().constData()));
    {
      talvo::DataModule dataModule;
      dataModule.datadir = dir.path();
      dataModule.cfgserver = "postgresql://" + pg->host + ":" + pg->port;
      dataModule.cfgdatabase = name;
      dataModule.cfguser = pg->user;
      dataModule.cfgpassword = pg->pass;
      if (!dataModule.openConnection()) return 1;
      createTables(dataModule);
      measure("PostgreSQL", dataModule, path);
      dataModule.connection.close();
    }
    PQclear(PQexec(admin, ("drop database " + name).toUtf8().constData()));
    PQfinish(admin);
  }
  return 0;
}
