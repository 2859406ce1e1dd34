// The item mapping: each network input (X) and output (Z) of a project's case 1 mapped to an
// original item with a time offset and a name, stored ten to a block in NNORGIN / NNORGOUT and
// the names in InNormalize / OutNormalize. Also the opening of the interface on a project.
// No widget: the interface window and the command-line runner both call these.
#pragma once

#include <QString>
#include <array>

#include "interface/original_load.h"

namespace talvo {

class TPROCF;

inline constexpr int kMappingRows = 10;
inline constexpr int kMaxMappingPage = 99;

struct MappingRow {
  QString name;
  QString item;  // the original item; empty: the row maps nothing
  double offset = 0;
  int unit = kUnitMinute;
};
using MappingPage = std::array<MappingRow, kMappingRows>;

// The name a row gets when its name is empty: the item, then "(" offset unit ")" when the
// offset is not 0: T1 with -1 "時" gives "T1(-1時)".
QString automaticName(const QString& item, double offset, int unit);

// The page after paging by delta, kept within 0..99.
int pageAfter(int page, int delta);

// FormShow's work on the database: the interface tables made, the project checked (E501 no
// project, E502 not registered, E503 case not 1), deleted projects' settings removed, the stored
// settings read.
struct InterfaceOpening {
  QString code;  // "E501".."E503"; empty when the project can be worked on
  QString text;  // lbproject: the error text or "プロジェクト番号=" + number + " " + name
  QString tableError;  // a table that could not be prepared (not shown)
  bool hasSettings = false;
  OriginalSettings settings;  // the stored row; defaults when there is none
  bool canReuse = false;      // NNORG holds a row
  bool ready = false;         // NNORGSET holds the project's row: mapping and conversion open
};
// An error is also reported as code + " I/F変換エラー " + text, without a box.
InterfaceOpening openInterface(TPROCF& procf, qint64 project, int caseNumber);

// readvalue: the stored rows of page `page` of inputs or outputs with their names; with
// fillNames, empty names of mapped rows get their automatic name (then `changed` is true).
struct PageRead {
  MappingPage rows;
  MappingPage stored;  // as stored, before names were filled
  bool changed = false;
};
PageRead readvalue(TPROCF& procf, qint64 project, bool inputs, int page, bool fillNames);

// setvalue: saves the shown page into the kind's stored mapping, re-packed so that items are
// numbered from 1 without gaps. Empty names of mapped rows are filled in `rows`. With
// updateNames the names go to InNormalize / OutNormalize of case 1 as well. False when the
// project has no NNORGSET row (nothing saved) or the mapping rows could not be written (the
// stored mapping is then unchanged; the error is in the log).
bool setvalue(TPROCF& procf, qint64 project, bool inputs, int page, MappingPage& rows,
              bool updateNames);

// saveinname / saveoutname: the names of the packed items in #NNORGTEMP, block by block.
void saveinname(TPROCF& procf, qint64 project);
void saveoutname(TPROCF& procf, qint64 project);

}  // namespace talvo
