// Quoting of free text for statements and for the CSV writer.
#pragma once

#include <QString>

namespace talvo {

// Every "'" doubled, then every CR LF pair made a single LF (a lone CR stays).
QString kSQLFILTER(const QString& text);
// Every CR LF pair made a single LF.
QString ZListFilter(const QString& text);

}  // namespace talvo
