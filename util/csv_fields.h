// The field rule of the program's CSV readers (learning data, settings and coefficients).
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace talvo {

// Fields of a line: commas separate; outside quotes a run of characters 1..32 also ends a field
// and is skipped; "..." with "" for a quote; a comma at the very end gives one empty field; a NUL
// ends the line. Fields are views into the line, or into `quoted` for fields whose quotes were
// undone (a QString's characters stay where they are when the vector grows).
void splitCsvFieldViews(QStringView line, std::vector<QStringView>& fields,
                        std::vector<QString>& quoted);

// The same fields as strings of their own (header lines).
QStringList splitCsvFields(QStringView line);

}  // namespace talvo
