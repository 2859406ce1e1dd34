// The PostgreSQL side of the benchmarks: the server the tests name, and COPY of rows in its text
// form, the server's own limit for putting rows in, beside which the benchmarks measure the
// program's statements.
#pragma once

#include <libpq-fe.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace talvo::bench {

// The server of TALVO_TEST_PG (postgresql://HOST[:PORT]), TALVO_TEST_PG_USER and _PASS.
struct Postgres {
  QString host, port, user, pass;
  QByteArray conninfo(const QString& db) const {
    return QString("host=%1 port=%2 user=%3 password=%4 dbname=%5")
        .arg(host, port, user, pass, db)
        .toUtf8();
  }
  // Nothing when TALVO_TEST_PG is not set.
  static std::optional<Postgres> fromEnvironment() {
    const QString server = qEnvironmentVariable("TALVO_TEST_PG");
    if (server.isEmpty()) return std::nullopt;
    const QString hostPort = server.mid(QString("postgresql://").size());
    return Postgres{hostPort.section(':', 0, 0),
                    hostPort.section(':', 1, 1).isEmpty() ? "5432" : hostPort.section(':', 1, 1),
                    qEnvironmentVariable("TALVO_TEST_PG_USER"),
                    qEnvironmentVariable("TALVO_TEST_PG_PASS")};
  }
};

inline PGconn* connectOrDie(const QByteArray& conninfo) {
  PGconn* c = PQconnectdb(conninfo.constData());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(c));
    std::exit(1);
  }
  return c;
}

// Every row of `table` in COPY text form.
inline QByteArray tableText(PGconn* c, const char* table) {
  const QByteArray sql = QByteArray("copy (select * from ") + table + ") to stdout";
  PGresult* res = PQexec(c, sql.constData());
  if (PQresultStatus(res) != PGRES_COPY_OUT) std::exit(1);
  PQclear(res);
  QByteArray out;
  char* buffer = nullptr;
  int n = 0;
  while ((n = PQgetCopyData(c, &buffer, 0)) > 0) {
    out.append(buffer, n);
    PQfreemem(buffer);
  }
  while ((res = PQgetResult(c)) != nullptr) PQclear(res);
  return out;
}

// Copies `text` (tab-separated lines) into `table`; ends the program when the server refuses.
inline void copyIn(PGconn* c, const QByteArray& table, const QByteArray& text) {
  const QByteArray sql = "copy " + table + " from stdin";
  PGresult* res = PQexec(c, sql.constData());
  if (PQresultStatus(res) != PGRES_COPY_IN) std::exit(1);
  PQclear(res);
  constexpr qsizetype kChunk = 1 << 16;
  for (qsizetype at = 0; at < text.size(); at += kChunk)
    PQputCopyData(c, text.constData() + at,
                  static_cast<int>(std::min<qsizetype>(kChunk, text.size() - at)));
  PQputCopyEnd(c, nullptr);
  res = PQgetResult(c);
  if (PQresultStatus(res) != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(c));
    std::exit(1);
  }
  PQclear(res);
  while ((res = PQgetResult(c)) != nullptr) PQclear(res);
}

}  // namespace talvo::bench
