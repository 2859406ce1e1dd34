// The database schema shared by both programs: every table with its columns in creation order,
// their types as the creating statements write them, and the primary key.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace talvo::schema {

// The weight value columns (NNW..NND, NNWRAN..NNDRAN and the members' tables) as the start-up
// upgrade leaves them: decimal(kWeightDigits, kWeightScale). The preparation tool creates the
// first eight at 28 digits; learning refuses a weight the widened columns cannot hold.
inline constexpr int kWeightDigits = 38;
inline constexpr int kWeightScale = 15;
// "(38,15)": the digits and scale as a type's text carries them.
QString weightPrecisionText();

struct Column {
  QString name;
  QString type;  // with any "null" or "default" clause, e.g. "Decimal(5,0) default 1"
};

struct Table {
  QString name;  // temporary tables begin with "#"
  QList<Column> columns;
  QStringList primaryKey;
};

// The base tables the preparation tool creates, in its fixed order: Proj, InNormalize,
// OutNormalize, Operator, NNI, NNO, NNW, NNC, NNV, NND, NNR. Proj without the upgrade columns,
// weight values as decimal(28,15).
const QList<Table>& baseTables();
// The tables the start-up upgrade creates: ProjGrp, NNWRAN, NNCRAN, NNVRAN, NNDRAN, NNRCASE
// (the case that made a project's forecast results), NNSPREAD (the spread of each group's
// forecast errors), NNRINT (the forecast intervals beside NNR), and the members 2.. of the
// averaged networks of a group: NNWMEM, NNCMEM, NNVMEM, NNDMEM (learned) and NNWMEMRAN,
// NNCMEMRAN, NNVMEMRAN, NNDMEMRAN (initial values), keyed like NNW.. with MemberID after
// InGroupID.
const QList<Table>& upgradeTables();
// The data interface's tables: NNORGSET, NNORGIN, NNORGOUT.
const QList<Table>& interfaceTables();
// NNORGFILE: the one row telling which file NNORG was loaded from, for which project, by which
// operator (LoadOpe) and when; written with the data by every load.
const Table& loadedFileTable();
// NNLOCK: who learns a case, converts a project or loads the original data right now.
const QList<Table>& lockTables();
// #AUTOTEMP, #IFTEMP, #IFTEMPDATE, #NNORGTEMP.
const QList<Table>& temporaryTables();

// The columns the upgrade adds to Proj, in the order they end up after RegiOpe.
const QList<Column>& projUpgradeColumns();

// Any table above by name, compared without regard to case; nullptr when there is none.
const Table* findTable(const QString& name);

// The creating statement: "create table Proj ( ProjectID Decimal(12,0), ..., primary key
// (ProjectID,CaseID))"; a temporary table in the same form: "create table #IFTEMP ( fname
// varchar(30), avalue decimal(18,15), bvalue decimal(18,5), primary key (fname))".
QString createStatement(const Table& table);
// createStatement of findTable(name); an unknown name is a programming error (std::out_of_range).
QString createStatement(const QString& name);
// "drop table #AUTOTEMP " (one blank at the end), run before a temporary table is re-created.
QString dropStatement(const QString& name);

// "create table NNORG (Time datetime,T1 decimal(15,4),T2 decimal(15,4), primary key ( Time))":
// one column per header item in file order, named by the item unchanged; the date item is the
// datetime key, every other item decimal(15,4). `table` names another table of the same shape
// (the load fills one aside before it takes NNORG's place).
QString nnorgCreateStatement(const QStringList& items, const QString& dateItem,
                             const QString& table = QStringLiteral("NNORG"));

}  // namespace talvo::schema
