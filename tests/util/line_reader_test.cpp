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
