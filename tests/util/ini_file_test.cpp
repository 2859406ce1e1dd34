/*
 * Tests IniFile reading and writing against real files in a per-test temporary folder. Each case
 * writes raw bytes to one file path, then either reads one section/key through load, readString
 * and hasKey, or sets one value through writeString and compares the bytes that save leaves on
 * disk. The table rows pin down the lookup rules: names match in any case, a ';' starts a comment
 * only at the start of a line, and the first of duplicate keys wins. They also pin the write
 * format: CRLF line ends, UTF-8 without a BOM, and existing lines kept in place. Plain tests cover
 * a missing file, a folder in the file's place, and reloading after a change.
 */
#include "util/ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ostream>

#include "tests/support/row_name.h"
#include "util/text_codec.h"

namespace talvo {
namespace {

// Each test gets its own QTemporaryDir, so every test starts with no file at path(), and the
// folder goes away with the fixture.
class IniFileTest : public testing::Test {
 protected:
  QString path() const { return dir_.filePath(QStringLiteral("TalvoAItool.ini")); }

  // ASSERT inside a void helper returns only from the helper, not from the test, so a failed write
  // shows up here and the test runs on.
  void writeBytes(const QByteArray& bytes) const {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  QByteArray readBytes() const {
    QFile f(path());
    // The marker keeps a file that cannot be opened from comparing equal to an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  }

  QTemporaryDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadRow {
  const char* name;
  QByteArray file;
  const char* section;
  const char* key;
  const char* expected;  // "<missing>": the fallback comes back
};

// Lets gtest print the row's name rather than a dump of its bytes when a row fails.
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class IniFileRead : public IniFileTest, public testing::WithParamInterface<ReadRow> {};

TEST_P(IniFileRead, FindsValue) {
  const ReadRow& row = GetParam();
  writeBytes(row.file);
  IniFile ini(path());
  ASSERT_TRUE(ini.load());
  const QString section = QString::fromUtf8(row.section);
  const QString key = QString::fromUtf8(row.key);
  const QString fallback = QStringLiteral("<missing>");
  EXPECT_EQ(ini.readString(section, key, fallback), QString::fromUtf8(row.expected));
  // hasKey must agree with readString: a key present with an empty value, as in
  // empty_value_present, gives "" (not the fallback), so hasKey is expected true.
  EXPECT_EQ(ini.hasKey(section, key), QString::fromUtf8(row.expected) != fallback);
}

// Shared input: a leading comment line, CRLF ends, a value with a trailing blank, a ';' and '='
// inside a value, a commented-out key, an empty value and a second section.
const QByteArray kSystem =
    "; written by the table tool\r\n"
    "[System]\r\n"
    "DBNAME = talvo \r\n"
    "server=host1\\sqlexpress\r\n"
    "PASS=pa;ss=word\r\n"
    ";USER=commented\r\n"
    "EMPTY=\r\n"
    "\r\n"
    "[Other]\r\n"
    "USER=other\r\n";

// key_before_any_section shows that an entry above the first header belongs to no section.
// first_of_duplicate_keys shows that USER and user are one key and the earlier line wins. The
// shift_jis and utf8_bom rows both expect the same text.
INSTANTIATE_TEST_SUITE_P(
    Rows, IniFileRead,
    testing::Values(
        ReadRow{"section_and_key_any_case", kSystem, "SYSTEM", "SERVER", "host1\\sqlexpress"},
        ReadRow{"key_in_lower_case", kSystem, "system", "dbname", "talvo"},
        ReadRow{"value_trimmed", kSystem, "SYSTEM", "DBNAME", "talvo"},
        ReadRow{"password_keeps_semicolon_and_equals", kSystem, "SYSTEM", "PASS", "pa;ss=word"},
        ReadRow{"commented_key_missing", kSystem, "SYSTEM", "USER", "<missing>"},
        ReadRow{"empty_value_present", kSystem, "SYSTEM", "EMPTY", ""},
        ReadRow{"key_of_other_section", kSystem, "OTHER", "USER", "other"},
        ReadRow{"missing_section", kSystem, "NOPE", "USER", "<missing>"},
        ReadRow{"key_before_any_section", "USER=x\r\n[SYSTEM]\r\n", "SYSTEM", "USER", "<missing>"},
        ReadRow{"lf_line_ends", "[SYSTEM]\nUSER=u\nPASS=p\n", "SYSTEM", "PASS", "p"},
        ReadRow{"no_final_line_end", "[SYSTEM]\r\nUSER=u", "SYSTEM", "USER", "u"},
        ReadRow{"blanks_around_names", "  [ SYSTEM ]  \r\n  USER  =  u \r\n", "SYSTEM", "USER",
                "u"},
        ReadRow{"first_of_duplicate_keys", "[SYSTEM]\r\nUSER=a\r\nuser=b\r\n", "SYSTEM", "USER",
                "a"},
        ReadRow{"utf8_bom", QByteArray("\xEF\xBB\xBF[SYSTEM]\r\nUSER=管理者\r\n"), "SYSTEM", "USER",
                "管理者"},
        ReadRow{"shift_jis_value",
                QByteArray("[SYSTEM]\r\nUSER=") + QByteArray::fromHex("8ac7979d8ed2"), "SYSTEM",
                "USER", "管理者"},
        ReadRow{"utf16_file",
                encodeText(QStringLiteral("[SYSTEM]\r\nUSER=u16\r\n"), TextEncoding::Utf16Le),
                "SYSTEM", "USER", "u16"},
        ReadRow{"japanese_names", "[設定]\r\n項目=値\r\n", "設定", "項目", "値"}),
    testsupport::RowName());

// A missing file is not an error: load succeeds with no entries, so every read gives its fallback.
TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
  IniFile ini(path());
  EXPECT_FALSE(ini.exists());
  EXPECT_TRUE(ini.load());
  EXPECT_EQ(ini.readString("SYSTEM", "DBNAME", "talvo"), QStringLiteral("talvo"));
  EXPECT_FALSE(ini.hasKey("SYSTEM", "DBNAME"));
}

// No load call: constructing the IniFile already reads the file, and the const object can still be
// read.
TEST_F(IniFileTest, ConstructorReadsTheFile) {
  writeBytes("[SYSTEM]\r\nUSER=u\r\n");
  const IniFile ini(path());
  EXPECT_TRUE(ini.exists());
  EXPECT_EQ(ini.readString("SYSTEM", "USER", QString()), QStringLiteral("u"));
}

// A folder with the file's name makes exists true but load false, and reads then fall back.
TEST_F(IniFileTest, FileThatCannotBeReadFailsToLoad) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("TalvoAItool.ini")));
  IniFile ini(path());
  EXPECT_TRUE(ini.exists());
  EXPECT_FALSE(ini.load());
  EXPECT_EQ(ini.readString("SYSTEM", "USER", "fallback"), QStringLiteral("fallback"));
}

// load reads the disk again, so it sees what was written after the constructor's read.
TEST_F(IniFileTest, LoadReadsChangesMadeSince) {
  writeBytes("[SYSTEM]\r\nUSER=old\r\n");
  IniFile ini(path());
  writeBytes("[SYSTEM]\r\nUSER=new\r\n");
  ASSERT_TRUE(ini.load());
  EXPECT_EQ(ini.readString("SYSTEM", "USER", QString()), QStringLiteral("new"));
}

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteRow {
  const char* name;
  QByteArray before;  // empty: no file
  const char* section;
  const char* key;
  const char* value;
  QByteArray after;
};

void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

class IniFileWrite : public IniFileTest, public testing::WithParamInterface<WriteRow> {};

TEST_P(IniFileWrite, SavesWholeFile) {
  const WriteRow& row = GetParam();
  // An empty before means no file at all, so new_file checks save with nothing to start from.
  if (!row.before.isEmpty()) writeBytes(row.before);
  IniFile ini(path());
  ini.writeString(QString::fromUtf8(row.section), QString::fromUtf8(row.key),
                  QString::fromUtf8(row.value));
  ASSERT_TRUE(ini.save());
  // Comparing std::string lets gtest print both byte sequences readably on a mismatch.
  EXPECT_EQ(readBytes().toStdString(), row.after.toStdString());
}

// The save rewrites the whole file with CRLF ends. A set key keeps its line and its spelling, as
// Server does in a [system] section. A new key goes after the last entry of its section, before
// the blank line. A new section is appended at the end. Each CR and each LF in a value becomes a
// blank, so the value stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Rows, IniFileWrite,
    testing::Values(
        WriteRow{"new_file", QByteArray(), "SYSTEM", "DBNAME", "talvo",
                 "[SYSTEM]\r\nDBNAME=talvo\r\n"},
        WriteRow{"table_tool_first_file", "[SYSTEM]\r\n", "SYSTEM", "SERVER", "h\\sqlexpress",
                 "[SYSTEM]\r\nSERVER=h\\sqlexpress\r\n"},
        WriteRow{"existing_key_keeps_place_and_spelling", "[system]\r\nServer=old\r\nUSER=u\r\n",
                 "SYSTEM", "SERVER", "new", "[system]\r\nServer=new\r\nUSER=u\r\n"},
        WriteRow{"new_key_at_end_of_its_section", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "a", "z", "3",
                 "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        WriteRow{"new_section_at_end", "; note\r\n[A]\r\nx=1\r\n", "SYSTEM", "PASS", "p",
                 "; note\r\n[A]\r\nx=1\r\n[SYSTEM]\r\nPASS=p\r\n"},
        WriteRow{"comments_kept", "[SYSTEM]\r\n;PASS=old\r\nPASS=x\r\n", "SYSTEM", "pass", "y",
                 "[SYSTEM]\r\n;PASS=old\r\nPASS=y\r\n"},
        WriteRow{"lf_file_written_with_crlf", "[SYSTEM]\nUSER=u\n", "SYSTEM", "USER", "v",
                 "[SYSTEM]\r\nUSER=v\r\n"},
        WriteRow{"password_with_separators", "[SYSTEM]\r\n", "SYSTEM", "PASS", "a;b=c",
                 "[SYSTEM]\r\nPASS=a;b=c\r\n"},
        WriteRow{"shift_jis_file_rewritten_as_utf8",
                 QByteArray("[SYSTEM]\r\nUSER=") + QByteArray::fromHex("8ac7979d8ed2") + "\r\n",
                 "SYSTEM", "PASS", "",
                 "[SYSTEM]\r\nUSER=\xE7\xAE\xA1\xE7\x90\x86\xE8\x80\x85\r\nPASS=\r\n"},
        WriteRow{"bom_not_written", "\xEF\xBB\xBF[SYSTEM]\r\n", "SYSTEM", "USER", "u",
                 "[SYSTEM]\r\nUSER=u\r\n"},
        WriteRow{"line_break_cannot_add_keys", "[SYSTEM]\r\n", "SYSTEM", "PASS",
                 "a\r\n[X]\r\nK=evil", "[SYSTEM]\r\nPASS=a  [X]  K=evil\r\n"}),
    testsupport::RowName());

// The inner block destroys the writing IniFile before a second one reads the same file, so the
// values come back from disk, not from memory.
TEST_F(IniFileTest, WrittenValuesReadBackAfterReload) {
  {
    IniFile ini(path());
    ini.writeString("SYSTEM", "DBNAME", "talvo");
    ini.writeString("SYSTEM", "USER", "管理者");
    ini.writeString("SYSTEM", "PASS", " p;w=1 ");
    ini.writeString("SYSTEM", "SERVER", "sqlite:data/talvo.db");
    ASSERT_TRUE(ini.save());
  }
  IniFile again(path());
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.readString("system", "dbname", QString()), QStringLiteral("talvo"));
  EXPECT_EQ(again.readString("System", "User", QString()), QString::fromUtf8("管理者"));
  // Blanks around a value do not survive: the profile format trims them.
  EXPECT_EQ(again.readString("SYSTEM", "PASS", QString()), QStringLiteral("p;w=1"));
  EXPECT_EQ(again.readString("SYSTEM", "SERVER", QString()),
            QStringLiteral("sqlite:data/talvo.db"));
}

// A save into a folder that does not exist fails and creates no file there.
TEST_F(IniFileTest, SaveIntoMissingFolderFailsAndLeavesNothing) {
  const QString inMissing = dir_.filePath(QStringLiteral("no/such/dir/TalvoAItool.ini"));
  IniFile ini(inMissing);
  ini.writeString("SYSTEM", "USER", "u");
  EXPECT_FALSE(ini.save());
  EXPECT_FALSE(QFile::exists(inMissing));
}

// A folder standing at the path makes save fail, and the folder is left as it was.
TEST_F(IniFileTest, SaveOverAFolderFailsAndLeavesIt) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("TalvoAItool.ini")));
  IniFile ini(path());
  ini.writeString("SYSTEM", "USER", "u");
  EXPECT_FALSE(ini.save());
  EXPECT_TRUE(QFileInfo(path()).isDir());
}

}  // namespace
}  // namespace talvo
