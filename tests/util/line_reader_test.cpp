#include "util/line_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <cstring>

#include "tests/support/row_name.h"

namespace talvo {
namespace {

QByteArray sjis(const QString& text) { return QStringEncoder("Shift_JIS").encode(text); }
QByteArray utf16(QStringEncoder::Encoding e, const QString& text) {
  return QStringEncoder(e, QStringEncoder::Flag::WriteBom).encode(text);
}

struct ReadRow {
  const char* name;
  QByteArray bytes;
  QStringList lines;
};

class LineReading : public testing::TestWithParam<ReadRow> {};

TEST_P(LineReading, GivesEachLineOnceWithoutItsEnd) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(GetParam().bytes);
  ASSERT_TRUE(file.seek(0));
  LineReader reader(file);
  QStringList lines;
  QString line;
  while (reader.next(line)) lines << line;
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.lineNumber(), lines.size());
  EXPECT_FALSE(reader.next(line));  // the end stays the end
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineReading,
    testing::Values(
        ReadRow{"Empty", "", {}},
        ReadRow{"CrLfAndLfMixed", "a,1\r\nb,2\nc,3\r\n", {"a,1", "b,2", "c,3"}},
        ReadRow{"LastLineCutByTheEnd", "a\nb,2", {"a", "b,2"}},
        ReadRow{"CrRightBeforeTheEnd", "a\r", {"a"}},
        ReadRow{"BlankLinesAreLines", "\n\r\na\n\n", {"", "", "a", ""}},
        ReadRow{"LoneCrInsideStays", "a\rb\n", {"a\rb"}},
        ReadRow{"Utf8Bom",
                "\xEF\xBB\xBF"
                "DATAID,\xC3\xA9\n1,2\n",
                {"DATAID,é", "1,2"}},
        // Declared UTF-8: a line of bad bytes is not taken for Shift_JIS.
        ReadRow{"Utf8BomKeepsBadLinesUtf8",
                "\xEF\xBB\xBF"
                "a\n" +
                    sjis("あ") + "\n",
                {"a", QString(QChar(0xFFFD)) + QChar(0xFFFD)}},
        // Without a BOM each line by itself: one in Shift_JIS, one in UTF-8.
        ReadRow{"EachLineItsOwnGuess",
                sjis("使用,1") + "\r\n" + QString("é,2\r\n").toUtf8(),
                {"使用,1", "é,2"}},
        // "使" in Shift_JIS ends in the byte of a "g"; it must not come out as one.
        ReadRow{"ShiftJisSecondByteIsNoLetter", sjis("使\n"), {"使"}},
        ReadRow{"Utf16Le", utf16(QStringEncoder::Utf16LE, "a,1\r\nb,2\r\n"), {"a,1", "b,2"}},
        ReadRow{"Utf16BeCutByTheEnd", utf16(QStringEncoder::Utf16BE, "あ\nb"), {"あ", "b"}},
        ReadRow{"Utf16BomOnly", utf16(QStringEncoder::Utf16LE, ""), {}}),
    testsupport::RowName());

// UTF-16 is read in pieces too: a line that spans two of them, and a character cut between
// them, come out whole.
TEST(LineReaderUtf16, LinesAcrossReadsComeOutWhole) {
  QString text;
  QStringList expected;
  for (int i = 0; i < 5000; ++i) {
    expected << QString("2020/01/01 %1,需要,%2").arg(i).arg(QString(i % 97, u'x'));
    text += expected.last() + (i % 2 ? "\r\n" : "\n");
  }
  for (const auto e : {QStringEncoder::Utf16LE, QStringEncoder::Utf16BE}) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(utf16(e, text));
    ASSERT_TRUE(file.seek(0));
    LineReader reader(file);
    QStringList lines;
    QString line;
    while (reader.next(line)) lines << line;
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(lines, expected);
  }
}

// A bound on a line's length: a line within it is read, a longer one ends the reading as
// tooLong, whatever the encoding; the lines before it come out.
TEST(LineReaderBound, ALongerLineEndsTheReading) {
  const QString ok(100, u'a'), longer(101, u'b');
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList lines;
    bool tooLong;
  } rows[] = {
      {"bytes within", (ok + "\r\n" + ok).toLatin1(), {ok, ok}, false},
      {"bytes over", (ok + "\n" + longer + "\n" + ok).toLatin1(), {ok}, true},
      {"bytes over without a line end", longer.toLatin1(), {}, true},
      {"utf-16 within",
       utf16(QStringEncoder::Utf16LE, ok.left(49) + "\r\n" + ok.left(49)),
       {ok.left(49), ok.left(49)},
       false},
      {"utf-16 over",
       utf16(QStringEncoder::Utf16BE, ok.left(10) + "\n" + longer),
       {ok.left(10)},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(row.bytes);
    ASSERT_TRUE(file.seek(0));
    LineReader reader(file, 100);
    QStringList lines;
    QString line;
    while (reader.next(line)) lines << line;
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(reader.tooLong(), row.tooLong);
    EXPECT_EQ(reader.failed(), row.tooLong);
  }
}

TEST(LineReaderText, NulBytesAreNoText) {
  const struct {
    const char* name;
    QByteArray bytes;
    bool text;
  } rows[] = {
      {"csv", "Time,T1\r\n2020/01/01,1\r\n", true},
      {"empty", "", true},
      {"utf-16 with its bom", utf16(QStringEncoder::Utf16LE, "Time,T1\r\n"), true},
      {"zip archive", QByteArray("PK\x03\x04\x14\x00\x00\x00", 8), false},
      {"nul after a text line", QByteArray("Time,T1\r\n\0\0", 11), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(row.bytes);
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(startsAsText(file), row.text);
    EXPECT_EQ(file.pos(), 0);
  }
  // A NUL further on is told line by line.
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(QByteArray("a,1\nb\0,2\nc,3\n", 14));
  ASSERT_TRUE(file.seek(0));
  LineReader reader(file);
  QString line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_FALSE(reader.lineHasNul());
  ASSERT_TRUE(reader.next(line));
  EXPECT_TRUE(reader.lineHasNul());
  ASSERT_TRUE(reader.next(line));
  EXPECT_FALSE(reader.lineHasNul());
}

// A read that fails half-way through a file: the lines before it come out, then nothing more,
// and the failure is told apart from the end. /proc/self/mem read up to a page that is not
// mapped fails there with EIO, as a failing disk does.
TEST(LineReaderErrors, AReadErrorEndsTheLinesAndIsNotTheEnd) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* area = static_cast<char*>(mmap(nullptr, static_cast<size_t>(2 * page),
                                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  const char text[] = "first\nsecond\nthird,cut";
  char* start = area + page - static_cast<long>(sizeof text - 1);
  std::memcpy(start, text, sizeof text - 1);
  ASSERT_EQ(munmap(area + page, static_cast<size_t>(page)), 0);

  QFile mem("/proc/self/mem");
  ASSERT_TRUE(mem.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
  ASSERT_TRUE(mem.seek(static_cast<qint64>(reinterpret_cast<quintptr>(start))));
  LineReader reader(mem);
  QStringList lines;
  QString line;
  while (reader.next(line)) lines << line;
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.errorText().isEmpty());
  EXPECT_EQ(lines, (QStringList{"first", "second"}));
  EXPECT_EQ(reader.lineNumber(), 2);
  EXPECT_FALSE(reader.next(line));
  munmap(area, static_cast<size_t>(page));
}

TEST(LineReaderErrors, AFileThatCannotBeReadAtAllGivesNoLine) {
  QFile mem("/proc/self/mem");  // offset 0 is never mapped
  ASSERT_TRUE(mem.open(QIODevice::ReadOnly));
  LineReader reader(mem);
  QString line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.lineNumber(), 0);
}

}  // namespace
}  // namespace talvo
