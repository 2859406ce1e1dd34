#include "util/text_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <thread>

#include "tests/support/row_name.h"

namespace talvo {
namespace {

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(TextFileWriting, ReplacesTheFileWithTheTextInItsEncodingAndLeavesNothingElse) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("list.csv");
  ASSERT_TRUE(put(path, QByteArray(5000, 'x')));
  const QString text = "dataid,名前\r\n1,2\r\n";
  EXPECT_FALSE(writeTextFile(path, text, TextEncoding::Utf16Be));
  EXPECT_EQ(contents(path), encodeText(text, TextEncoding::Utf16Be));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.csv"});
}

// The ways a write fails; `prepare` runs in the child that writes, before it writes.
struct FailRow {
  const char* name;
  std::function<void(const QString& dir)> prepare;
  int lines = 100000;  // of the new text; 100 lines stay in the write buffer until the commit
};

// A write that fails leaves the old file byte for byte and no file beside it, and says which file
// and why. Run in a child process: the limits it sets must not reach the test.
class TextFileFailure : public testing::TestWithParam<FailRow> {};

TEST_P(TextFileFailure, LeavesTheOldFileAsItWas) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("result.csv");
  QByteArray old;
  for (int i = 0; i < 200; ++i) old += "1,2,3\r\n";
  ASSERT_TRUE(put(path, old));
  QString text;
  for (int i = 0; i < GetParam().lines; ++i) text += QString::number(i) + ",0.5,新\r\n";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GetParam().prepare(dir.path());
    const std::optional<WriteFailure> failure = writeTextFile(path, text, TextEncoding::Utf8);
    _exit(!failure ? 10 : failure->path == path && !failure->reason.isEmpty() ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: written after all, 11: no path or reason";
  EXPECT_EQ(contents(path), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"result.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TextFileFailure,
    testing::Values(
        // The disk fills after 64 KiB of the new file: the write fails half way.
        FailRow{"FileSizeLimit",
                [](const QString&) {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{64 * 1024, 64 * 1024};
                  setrlimit(RLIMIT_FSIZE, &limit);
                }},
        // The disk fills while the last bytes go out at the commit: every write before it was
        // taken into the buffer.
        FailRow{"FileSizeLimitAtTheCommit",
                [](const QString&) {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{512, 512};
                  setrlimit(RLIMIT_FSIZE, &limit);
                },
                100},
        // No file can be made beside it (root writes anywhere: it gives that up first).
        FailRow{"FolderNotWritable",
                [](const QString& dir) {
                  QFile::setPermissions(
                      dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
                  if (geteuid() == 0 && setuid(65534) != 0) _exit(12);
                }}),
    testsupport::RowName());

bool isCharDevice(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

QStringList devEntries() { return QDir("/dev").entryList(QDir::AllEntries | QDir::System); }

// A device is written to as it is: /dev/null takes the text, /dev/full refuses it with its
// reason; neither is replaced by a file (as root a rename would do just that), and nothing is
// left beside them.
TEST(TextFileWriting, ADeviceIsWrittenToAndStaysADevice) {
  ASSERT_TRUE(isCharDevice("/dev/null") && isCharDevice("/dev/full"));
  const QStringList before = devEntries();
  EXPECT_FALSE(writeTextFile("/dev/null", "a,1\r\n", TextEncoding::Ansi));
  const std::optional<WriteFailure> full =
      writeTextFile("/dev/full", "a,1\r\n", TextEncoding::Ansi);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->path, "/dev/full");
  EXPECT_FALSE(full->reason.isEmpty());
  EXPECT_TRUE(isCharDevice("/dev/null"));
  EXPECT_TRUE(isCharDevice("/dev/full"));
  EXPECT_EQ(devEntries(), before);
}

// A FIFO gets the text through itself, whole, and stays a FIFO.
TEST(TextFileWriting, AFifoIsWrittenThrough) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath("pipe");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QString text;
  for (int i = 0; i < 20000; ++i)
    text += QString::number(i) + ",予測\r\n";  // more than a pipe holds
  QByteArray received;
  std::thread reader([&] {
    QFile f(fifo);
    if (f.open(QIODevice::ReadOnly)) received = f.readAll();
  });
  const std::optional<WriteFailure> failure = writeTextFile(fifo, text, TextEncoding::Utf8);
  reader.join();
  EXPECT_FALSE(failure) << failure->reason.toStdString();
  EXPECT_EQ(received, encodeText(text, TextEncoding::Utf8));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"pipe"});
}

// A link is followed: the file it names gets the text (also one that does not exist yet, and
// through a link to a link), the links stay links, and nothing else is made.
TEST(TextFileWriting, ALinkIsWrittenThroughAndStays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QDir d(dir.path());
  ASSERT_TRUE(QDir().mkpath(d.filePath("out")));
  ASSERT_TRUE(put(d.filePath("out/target.csv"), "old\r\n"));
  ASSERT_TRUE(QFile::link(d.filePath("out/target.csv"), d.filePath("link.csv")));
  ASSERT_TRUE(QFile::link(d.filePath("link.csv"), d.filePath("link2.csv")));
  ASSERT_TRUE(QFile::link(d.filePath("out/new.csv"), d.filePath("dangling.csv")));
  const struct {
    const char* link;
    const char* target;
  } rows[] = {{"link.csv", "out/target.csv"},
              {"link2.csv", "out/target.csv"},
              {"dangling.csv", "out/new.csv"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    const QString text = QString("written through ") + row.link + "\r\n";
    EXPECT_FALSE(writeTextFile(d.filePath(row.link), text, TextEncoding::Ansi));
    EXPECT_TRUE(QFileInfo(d.filePath(row.link)).isSymLink());
    EXPECT_EQ(contents(d.filePath(row.target)), text.toUtf8());
  }
  EXPECT_EQ(QDir(d.filePath("out")).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"new.csv", "target.csv"}));
  EXPECT_EQ(d.entryList(QDir::Files | QDir::Hidden | QDir::System),
            (QStringList{"dangling.csv", "link.csv", "link2.csv"}));
}

TEST(TextFileWriting, AMissingFolderIsNamedWithTheReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("no/such/list.csv");
  const std::optional<WriteFailure> failure = writeTextFile(path, "a\r\n", TextEncoding::Ansi);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, path);
  EXPECT_FALSE(failure->reason.isEmpty());
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace talvo
