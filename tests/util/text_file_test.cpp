#include "util/text_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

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
  for (int i = 0; i < 100000; ++i) text += QString::number(i) + ",0.5,新\r\n";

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
        // No file can be made beside it (root writes anywhere: it gives that up first).
        FailRow{"FolderNotWritable",
                [](const QString& dir) {
                  QFile::setPermissions(
                      dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
                  if (geteuid() == 0 && setuid(65534) != 0) _exit(12);
                }}),
    testsupport::RowName());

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
