// The runner's K (held-out data IDs), M (networks per group) and B (intervals in the result CSV):
// their values checked with the words, refused before any step runs, and in the settings of the
// steps for this command line only.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <functional>

#include "cli/command_line.h"
#include "cli/runner_words.h"
#include "datamodule/data_module.h"
#include "runs/forecast.h"
#include "runs/training_run.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

RunnerCommandLine parse(const QStringList& words) {
  return parseRunnerCommandLine(words, words.size());
}

TEST(RunnerSettingWords, ValuesWithinTheBoundsAreTakenOthersNamedWithTheirCode) {
  const struct {
    const char* text;
    int flag;
    int setting;
    const char* error;  // the beginning of the word's error; "" when whole
  } rows[] = {
      {"K=0", word::kHoldOut, 0, ""},
      {"k=3", word::kHoldOut, 3, ""},
      {"K= 1000 ", word::kHoldOut, 1000, ""},
      {"K=1001", word::kHoldOut, 0, "E608 "},
      {"K=-1", word::kHoldOut, 0, "E608 "},
      {"K=2.5", word::kHoldOut, 0, "E608 "},
      {"K=three", word::kHoldOut, 0, "E608 "},
      {"K=", word::kHoldOut, 0, "E608 "},
      {"K", word::kHoldOut, 0, "E608 "},
      {"M=1", word::kMembers, 1, ""},
      {"m=20", word::kMembers, 20, ""},
      {"M=0", word::kMembers, 0, "E609 "},
      {"M=21", word::kMembers, 0, "E609 "},
      {"M=5/2", word::kMembers, 0, "E609 "},
      {"M=99999999999999999999", word::kMembers, 0, "E609 "},
      {"B", word::kIntervals, 0, ""},
      {"b=1", word::kIntervals, 0, ""},
      {"B=", word::kIntervals, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const RunnerCommandLine line = parse({QString::fromUtf8(row.text)});
    EXPECT_EQ(line.error, "");
    ASSERT_EQ(line.words.size(), 1u);
    const RunnerWord& w = line.words.front();
    EXPECT_EQ(w.flag, row.flag);
    if (*row.error) {
      EXPECT_TRUE(w.error.startsWith(QString::fromUtf8(row.error))) << w.error.toStdString();
      // The word as given is named, so a script's author finds it.
      EXPECT_TRUE(w.error.endsWith("(" + QString::fromUtf8(row.text) + ")"))
          << w.error.toStdString();
    } else {
      EXPECT_EQ(w.error, "");
      EXPECT_EQ(w.setting, row.setting);
    }
  }
  // More after the letter than "=" and a value is no K, M or B.
  for (const char* text : {"Kx=1", "Members=2", "Bands"})
    EXPECT_EQ(parse({QString::fromUtf8(text)}).error,
              "E104 不明なパラメータです。(" + QString::fromUtf8(text) + ")");
}

class RunnerSettingsTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    dataModule_.cmdmode = true;
    dataModule_.startdir = db_->dataDir();
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (1,'111','Secret','管理者','Manager','システム',1,'2024/01/01 00:00:00',0 )");
    run("insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, "
        "OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, Dataiddate, Dataid1, "
        "Dataid2) values (1, 1, 'demo', 'base', 2, 1, 3, 1, 0.5, 20, 0.5, 1, 12, "
        "'2024/01/01 00:00:00', 1, 12)");
    run("insert into InNormalize (ProjectID,CaseID,InRange,X1a,X1b,X2a,X2b) values "
        "(1,1,0,1,0,1,0)");
    run("insert into OutNormalize (ProjectID,CaseID,OutRange,Z1a,Z1b) values (1,1,0,1,0)");
    for (int d = 1; d <= 12; ++d)
      for (int g = 1; g <= 2; ++g) {
        const double x1 = 0.5 + 0.4 * std::sin(d * 0.3 + g), x2 = 0.5 + 0.4 * std::cos(d * 0.2);
        run(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2) values "
                    "(1,%1,%2,0,%3,%4)")
                .arg(g)
                .arg(d)
                .arg(x1, 0, 'f', 4)
                .arg(x2, 0, 'f', 4));
        run(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,%3)")
                .arg(g)
                .arg(d)
                .arg(0.3 + 0.4 * x1 * x2, 0, 'f', 4));
      }
  }

  // Runs the words; `after` sees the runner once it has ended.
  QString runWith(const QStringList& params,
                  const std::function<void(CommandLineRunner&)>& after = {}) {
    dataModule_.cmdparams.fill(QString());
    dataModule_.cmdparams[0] = "/opt/talvo/talvoaicmd";
    for (int i = 0; i < params.size(); ++i)
      dataModule_.cmdparams[static_cast<size_t>(i + 1)] = params[i];
    dataModule_.cmdparamcount = static_cast<int>(params.size());
    dataModule_.cmdparamsgiven = dataModule_.cmdparamcount;
    dataModule_.cmderror.clear();
    CommandLineRunner runner(dataModule_);
    const QString error = runner.runcommandline();
    if (error.isEmpty()) runner.finish();
    if (after) after(runner);
    return error;
  }

  QStringList logLines() const {
    QFile f(QDir(db_->dataDir()).filePath("run.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }

  QString storedRunSettings() {
    return scalar("select HoldOut from Proj where CaseID = 1").toString() + "/" +
           scalar("select Members from Proj where CaseID = 1").toString();
  }

  const QStringList base_{"L=run.log", "U=1/Secret", "P=1/1"};
};

// K and M stand in for the case's values in the settings every learning step starts from; the
// case's row keeps its own. Without them the case's values are taken.
TEST_P(RunnerSettingsTest, KAndMReachTheRunsSettingsForThisCommandLineOnly) {
  run("update Proj set HoldOut = 2, Members = 4 where CaseID = 1");
  const QString before = storedRunSettings();
  const struct {
    const char* name;
    QStringList words;
    int holdOut, members;
  } rows[] = {
      {"the case's", {}, 2, 4},
      {"both given", {"K=3", "M=5"}, 3, 5},
      {"back to the defaults", {"K=0", "M=1"}, 0, 1},
      {"the last of a letter", {"M=2", "M=7"}, 2, 7},
      {"one given", {"K=9"}, 9, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunSettings seen;
    const QString error =
        runWith(base_ + row.words, [&seen](CommandLineRunner& r) { seen = r.settings(); });
    ASSERT_EQ(error, "");
    EXPECT_EQ(seen.holdOut, row.holdOut);
    EXPECT_EQ(seen.members, row.members);
    EXPECT_EQ(storedRunSettings(), before);
  }
  // A learning step runs with them and stores nothing of them.
  ASSERT_EQ(runWith(base_ + QStringList{"N", "K=3", "M=2"}), "")
      << logLines().join("\n").toStdString();
  EXPECT_GT(scalar("select count(*) from NNW where CaseID = 1").toInt(), 0);
  EXPECT_EQ(storedRunSettings(), before);
  EXPECT_TRUE(logLines().last().endsWith(" Talvo Ai P(1,2,3,8,14,15) 終了"))
      << logLines().last().toStdString();
}

// A bad K or M ends the run with its code before any step, wherever it stands on the line.
TEST_P(RunnerSettingsTest, ABadValueEndsTheRunBeforeAnyStep) {
  const struct {
    QStringList words;
    const char* code;
  } rows[] = {
      {{"N", "K=1001"}, "E608 "},
      {{"K=x", "N"}, "E608 "},
      {{"N", "M=0"}, "E609 "},
      {{"M=21", "V=5/1", "O=f.csv"}, "E609 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words.join(' ').toStdString());
    const QString error = runWith(base_ + row.words);
    EXPECT_TRUE(error.contains(" " + QString::fromUtf8(row.code))) << error.toStdString();
    EXPECT_TRUE(logLines().last().contains(QString::fromUtf8(row.code)));
    EXPECT_TRUE(scalar("select cmdexe from Proj where CaseID = 1")
                    .toString()
                    .startsWith(QString::fromUtf8(row.code)));
    EXPECT_EQ(scalar("select count(*) from NNW").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from NNR").toInt(), 0);
    EXPECT_FALSE(QFile::exists(QDir(db_->dataDir()).filePath("f.csv")));
  }
}

// B asks O's CSV for the intervals; without it the CSV is today's.
TEST_P(RunnerSettingsTest, BAsksTheResultCsvForTheIntervals) {
  for (const bool withB : {false, true}) {
    SCOPED_TRACE(withB);
    ForecastSettings csv;
    QStringList words = base_;
    if (withB) words << "B";
    ASSERT_EQ(runWith(words, [&csv](CommandLineRunner& r) { csv = r.forecastCsvSettings(); }), "");
    EXPECT_EQ(csv.intervalsInCsv, withB);
  }
}

TALVO_INSTANTIATE_BACKENDS(RunnerSettingsTest);

}  // namespace
}  // namespace talvo::test
