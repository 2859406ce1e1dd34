// COPY of rows in PostgreSQL's text form: the server's own limit for putting rows in, beside
// which the benchmarks measure the program's statements.
#pragma once

#include <libpq-fe.h>

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace talvo::bench {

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
