/*
 * kSQLFILTER doubles each quote, so it's becomes it''s, then applies ZListFilter's CR LF folding.
 */
#include "util/sql_text.h"

namespace talvo {

QString kSQLFILTER(const QString& text) {
  QString out = text;
  out.replace(u'\'', QStringLiteral("''"));
  return ZListFilter(out);
}

QString ZListFilter(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

}  // namespace talvo
