// The runner's words checked whole before anything runs: each word against the one table of
// letters and value forms. No database: what a command line means is decided by the words alone.
#include "cli/runner_words.h"

#include <gtest/gtest.h>

namespace talvo::test {
namespace {

// The one word of a line that parsed without a line error.
RunnerWord only(const RunnerCommandLine& line) {
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.words.size(), 1u);
  return line.words.empty() ? RunnerWord() : line.words.front();
}

RunnerCommandLine parse(const QStringList& words) {
  return parseRunnerCommandLine(words, words.size());
}

// A word of no known form refuses the whole line with E104, whatever comes before or after it:
// the typo never runs the step its first letter names.
TEST(RunnerWords, AWordOfNoKnownFormRefusesTheLine) {
  const char* words[] = {
      "Nightly",     // was N: all groups learned, the weights replaced
      "Cx",          // was C
      "Lx=foo.log",  // was L
      "Nx",
      "N=abc",
      "N=SHARD/x",
      "N=SHAREDx",
      "n=1",
      "C=1",
      "c=yes",
      "U=1/secret/shw",  // an option other than SHOW
      "L =run.log",      // a blank between letter and "="
      "0=f.csv",         // a digit zero for O
      "X=1",
      "Q",
      "=L",
      "-N",
      "1",
  };
  for (const char* text : words) {
    SCOPED_TRACE(text);
    const RunnerCommandLine line =
        parse({"L=run.log", "U=1/secret", "P=1/1", QString::fromUtf8(text), "V=5/1"});
    EXPECT_EQ(line.error, "E104 不明なパラメータです。(" + QString::fromUtf8(text) + ")");
    // The words that are whole stay; the refused one is not among them.
    ASSERT_EQ(line.words.size(), 4u);
    for (const RunnerWord& w : line.words) EXPECT_NE(w.text, QString::fromUtf8(text));
  }
  // The first such word is the one named.
  EXPECT_EQ(parse({"Nightly", "Cx"}).error, "E104 不明なパラメータです。(Nightly)");
}

// What every whole word means: its letter's kind and its value's pieces. Letters in either
// case; values keep theirs.
TEST(RunnerWords, WholeWordsAndWhatTheyCarry) {
  struct Row {
    const char* text;
    int flag;
    QString value, first, second;
    bool show;
  };
  const Row rows[] = {
      {"L=run.log", word::kLog, "run.log", "", "", false},
      {"l= Logs/Run.LOG ", word::kLog, "Logs/Run.LOG", "", "", false},
      {"U=1/Secret", word::kLogin, "1/Secret", "1", "Secret", false},
      {"u=1/Secret/show", word::kLogin, "1/Secret/show", "1", "Secret", true},
      {"U=1/", word::kLogin, "1/", "1", "", false},  // an empty password is one
      {"P=2/1", word::kCase, "2/1", "2", "1", false},
      {"p= 2 / 1 ", word::kCase, "2 / 1", "2", "1", false},
      {"R=learn.csv", word::kLearningFile, "learn.csv", "", "", false},
      {"D=inbox/demand.csv", word::kOriginalFile, "inbox/demand.csv", "", "", false},
      {"I=examples/demand_case.csv", word::kSettingsFile, "examples/demand_case.csv", "", "",
       false},
      {"s=Iface.csv", word::kInterfaceFile, "Iface.csv", "", "", false},
      {"O=forecast.csv", word::kForecastCsv, "forecast.csv", "", "", false},
      {"C", word::kConvert, "", "", "", false},
      {"c", word::kConvert, "", "", "", false},
      {"C=", word::kConvert, "", "", "", false},
      {"N", word::kLearnAll, "", "", "", false},
      {"N=", word::kLearnAll, "", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const RunnerWord w = only(parse({QString::fromUtf8(row.text)}));
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.flag, row.flag);
    EXPECT_EQ(w.letter, QChar(QLatin1Char(row.text[0])).toUpper());
    EXPECT_EQ(w.value, row.value);
    EXPECT_EQ(w.first, row.first);
    EXPECT_EQ(w.second, row.second);
    EXPECT_EQ(w.show, row.show);
    EXPECT_FALSE(w.shared.has_value());
  }
}

// The numbers of T, A and V and the shared form of N and A, read once here.
TEST(RunnerWords, NumbersAndTheSharedForm) {
  const RunnerWord t = only(parse({"T=3/0.25"}));
  EXPECT_EQ(t.group, 3);
  EXPECT_EQ(t.rate, 0.25);

  const RunnerWord a = only(parse({"a=0.5"}));
  EXPECT_EQ(a.rate, 0.5);
  EXPECT_FALSE(a.shared.has_value());

  const RunnerWord as = only(parse({"A=0.5/shared/Night Run"}));
  EXPECT_EQ(as.error, "");
  ASSERT_TRUE(as.shared.has_value());
  EXPECT_EQ(as.shared->name, "Night Run");
  EXPECT_EQ(as.shared->kind, 'A');
  EXPECT_EQ(as.shared->rate, 0.5);

  const RunnerWord n = only(parse({"N=SHARED/2026-12-13"}));
  ASSERT_TRUE(n.shared.has_value());
  EXPECT_EQ(n.shared->name, "2026-12-13");
  EXPECT_EQ(n.shared->kind, 'N');

  struct Forecast {
    const char* text;
    double dataId;
    qint64 count;
  };
  const Forecast forecasts[] = {
      {"V=43/7", 43, 7},
      {"V=43", 0, 1},  // no "/": the data ID is what stands between "=" and "/",
                       // none
      {"V=120", 0, 1},
      {"V=", 0, 1},
      {"V=/3", 0, 3},
      {"V=19.7/2", 19, 2},
      {"v=8/20", 8, 20},
  };
  for (const Forecast& f : forecasts) {
    SCOPED_TRACE(f.text);
    const RunnerWord w = only(parse({QString::fromUtf8(f.text)}));
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.dataId, f.dataId);
    EXPECT_EQ(w.count, f.count);
  }
}

// A word of a known letter whose value does not check out: the word carries its letter's code,
// for the runner to report where that letter's error belongs.
TEST(RunnerWords, AValueThatDoesNotCheckOutCarriesItsLettersCode) {
  struct Row {
    const char* text;
    QString error;
  };
  const Row rows[] = {
      {"L", "E300 ログファイル情報がありません。"},
      {"L=", "E300 ログファイル情報がありません。"},
      {"L=  ", "E300 ログファイル情報がありません。"},
      {"U", "E100 ログイン情報がありません。"},
      {"U=1", "E100 ログイン情報がありません。"},
      {"P", "E200 プロジェクトケース情報がありません。"},
      {"P=1", "E200 プロジェクトケース情報がありません。"},
      {"R", "E401 R=ファイル名 のファイル名がありません。(R)"},
      {"D=", "E507 D=ファイル名 のファイル名がありません。(D=)"},
      {"I", "E202 I=ファイル名 のファイル名がありません。(I)"},
      {"S=", "E508 S=ファイル名 のファイル名がありません。(S=)"},
      {"O", "EA03 O=ファイル名 のファイル名がありません。(O)"},
      {"T", "E604 T=グループ/学習率 の学習率が数値ではありません。(T)"},
      {"T=1", "E604 T=グループ/学習率 の学習率が数値ではありません。(T=1)"},
      {"T=1/fast", "E604 T=グループ/学習率 の学習率が数値ではありません。(T=1/fast)"},
      {"T=1/0.5/2", "E604 T=グループ/学習率 の学習率が数値ではありません。(T=1/0.5/2)"},
      {"T=one/0.5", "E604 T=グループ/学習率 のグループが整数ではありません。(T=one/0.5)"},
      {"T=/0.5", "E604 T=グループ/学習率 のグループが整数ではありません。(T=/0.5)"},
      {"A", "E604 A=学習率 の学習率が数値ではありません。(A)"},
      {"A=quick", "E604 A=学習率 の学習率が数値ではありません。(A=quick)"},
      {"A=0.5/SHARD/x", "E604 A=学習率 の学習率が数値ではありません。(A=0.5/SHARD/x)"},
      {"A=inf", "E604 A=学習率 の学習率が数値ではありません。(A=inf)"},
      {"A=0.5/SHARED", "E606 共有学習の名前は1文字以上100文字以内です: SHARED/名前 (A=0.5/SHARED)"},
      {"N=SHARED", "E606 共有学習の名前は1文字以上100文字以内です: SHARED/名前 (N=SHARED)"},
      {"N=shared/", "E606 共有学習の名前は1文字以上100文字以内です: SHARED/名前 (N=shared/)"},
      {"V", "E604 V=データID/周期数 の形ではありません。(V)"},
      {"V=abc/3", "E604 V=データID/周期数 のデータIDが数値ではありません。(V=abc/3)"},
      {"V=5/two", "E604 V=データID/周期数 の周期数が整数ではありません。(V=5/two)"},
      {"V=5/0", "E604 V=データID/周期数 の周期数は1以上です。(V=5/0)"},
      {"V=5/-3", "E604 V=データID/周期数 の周期数は1以上です。(V=5/-3)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const RunnerWord w = only(parse({QString::fromUtf8(row.text)}));
    EXPECT_EQ(w.error, row.error);
  }
  const QString longName = "N=SHARED/" + QString(101, 'x');
  EXPECT_TRUE(only(parse({longName})).error.startsWith("E606 "));
  EXPECT_EQ(only(parse({"N=SHARED/" + QString(100, 'x')})).error, "");
}

// The README's first command: every word whole, each of its kind once.
TEST(RunnerWords, TheReadmesFirstCommandIsWhole) {
  const RunnerCommandLine line =
      parse({"L=run.log", "U=1/507193", "P=2/1", "I=examples/demand_case.csv",
             "S=examples/demand_interface.csv", "D=examples/demand.csv", "C", "N", "V=43/7",
             "O=forecast.csv"});
  EXPECT_EQ(line.error, "");
  ASSERT_EQ(line.words.size(), 10u);
  for (const RunnerWord& w : line.words) EXPECT_EQ(w.error, "") << w.text.toStdString();
  for (int flag :
       {word::kLog, word::kLogin, word::kCase, word::kSettingsFile, word::kInterfaceFile,
        word::kOriginalFile, word::kConvert, word::kLearnAll, word::kForecast, word::kForecastCsv})
    EXPECT_EQ(line.of(flag).size(), 1u) << flag;
  EXPECT_EQ(line.of(word::kForecast).front()->dataId, 43);
  EXPECT_EQ(line.of(word::kForecast).front()->count, 7);
}

// Blank words are no words; the words past the ones kept refuse the line with E105 before any
// word is looked at for E104.
TEST(RunnerWords, BlankWordsAndTooManyWords) {
  const RunnerCommandLine blank = parse({"", "L=run.log", "  ", "N"});
  EXPECT_EQ(blank.error, "");
  ASSERT_EQ(blank.words.size(), 2u);
  EXPECT_EQ(blank.of(word::kLog).size(), 1u);
  EXPECT_EQ(blank.of(word::kLearnAll).size(), 1u);
  EXPECT_TRUE(blank.of(word::kForecast).empty());

  QStringList twenty;
  for (int i = 0; i < 20; ++i) twenty << "Nightly";
  EXPECT_EQ(parseRunnerCommandLine(twenty, 24).error,
            "E105 パラメータが多すぎます。(24個、20個まで)");

  // Several words of one letter are kept in their order.
  const RunnerCommandLine two = parse({"R=a.csv", "N", "R=b.csv"});
  const auto files = two.of(word::kLearningFile);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->value, "a.csv");
  EXPECT_EQ(files[1]->value, "b.csv");
}

}  // namespace
}  // namespace talvo::test
