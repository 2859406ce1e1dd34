#include "cli/runner_words.h"

#include <cmath>

#include "store/case_record.h"
#include "util/format.h"

namespace talvo {

namespace {

enum class Form {
  File,      // L R D I S O: letter=file
  Pair,      // U P: letter=first/second
  Nothing,   // C: the letter alone (or with "=" and nothing after it)
  Learn,     // N: nothing, or =SHARED/name
  Adjust,    // A=rate or A=rate/SHARED/name
  OneGroup,  // T=group/rate
  Forecast,  // V=dataid/count
  Setting,   // K=k, M=m: a whole number within the case setting's bounds
  Anything,  // B: the letter, with or without a value
};

struct Letter {
  char letter;
  int flag;
  Form form;
  // The code and text of a word of this letter without its value (the file letters).
  const char* missing;
};

// The one table of what the runner understands.
constexpr Letter kLetters[] = {
    {'U', word::kLogin, Form::Pair, "E100 ログイン情報がありません。"},
    {'P', word::kCase, Form::Pair, "E200 プロジェクトケース情報がありません。"},
    {'L', word::kLog, Form::File, "E300 ログファイル情報がありません。"},
    {'R', word::kLearningFile, Form::File, "E401 R=ファイル名 のファイル名がありません。"},
    {'C', word::kConvert, Form::Nothing, ""},
    {'T', word::kOneGroup, Form::OneGroup, ""},
    {'A', word::kAdjustAll, Form::Adjust, ""},
    {'N', word::kLearnAll, Form::Learn, ""},
    {'V', word::kForecast, Form::Forecast, ""},
    {'O', word::kForecastCsv, Form::File, "EA03 O=ファイル名 のファイル名がありません。"},
    {'D', word::kOriginalFile, Form::File, "E507 D=ファイル名 のファイル名がありません。"},
    {'I', word::kSettingsFile, Form::File, "E202 I=ファイル名 のファイル名がありません。"},
    {'S', word::kInterfaceFile, Form::File, "E508 S=ファイル名 のファイル名がありません。"},
    {'K', word::kHoldOut, Form::Setting, "E608 K=検証データ数 は0から1000の整数です。"},
    {'M', word::kMembers, Form::Setting, "E609 M=ネットワーク数 は1から20の整数です。"},
    {'B', word::kIntervals, Form::Anything, ""},
};

const Letter* letterOf(QChar c) {
  for (const Letter& l : kLetters)
    if (c.toUpper() == QLatin1Char(l.letter)) return &l;
  return nullptr;
}

std::optional<qint64> wholeNumber(const QString& text) {
  bool ok = false;
  const qint64 v = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> number(const QString& text) {
  const std::optional<long double> v = parseNumber(text);
  if (!v || !std::isfinite(static_cast<double>(*v))) return std::nullopt;
  return static_cast<double>(*v);
}

// "SHARED/name", the word SHARED in any case; nothing when `value` is not of that form. A name
// that is missing or too long sets `error`.
std::optional<SharedRunRequest> sharedForm(const QString& value, const QString& text,
                                           QString& error) {
  static const QString kShared = QStringLiteral("SHARED");
  if (!value.startsWith(kShared, Qt::CaseInsensitive)) return std::nullopt;
  const QString rest = value.mid(kShared.size());
  if (!rest.isEmpty() && !rest.startsWith('/')) return std::nullopt;
  SharedRunRequest request;
  request.name = rest.mid(1).trimmed();
  if (request.name.isEmpty() || request.name.size() > 100)
    error = "E606 共有学習の名前は1文字以上100文字以内です: SHARED/名前 (" + text + ")";
  return request;
}

// The readers of the forms: each fills `w` from its value and sets w.error when the value does
// not check out; false when the word is of no form its letter takes (E104).

bool readFile(const Letter& l, RunnerWord& w) {
  if (w.value.isEmpty())
    w.error =
        QString::fromUtf8(l.missing) + (l.flag == word::kLog ? QString() : "(" + w.text + ")");
  return true;
}

bool readPair(const Letter& l, RunnerWord& w) {
  const qsizetype slash = w.value.indexOf('/');
  if (slash < 0) {
    w.error = QString::fromUtf8(l.missing);
    return true;
  }
  w.first = w.value.left(slash).trimmed();
  w.second = w.value.mid(slash + 1).trimmed();
  if (l.flag != word::kLogin) return true;
  // The password ends at a further "/", after which only SHOW may come.
  if (const qsizetype more = w.second.indexOf('/'); more >= 0) {
    const QString option = w.second.mid(more + 1).trimmed();
    w.second = w.second.left(more);
    if (option.compare(QLatin1String("SHOW"), Qt::CaseInsensitive) != 0) return false;
    w.show = true;
  }
  return true;
}

bool readLearn(RunnerWord& w) {
  if (w.value.isEmpty()) return true;
  w.shared = sharedForm(w.value, w.text, w.error);
  return w.shared.has_value();
}

bool readAdjust(bool hasValue, RunnerWord& w) {
  const QString& v = w.value;
  const qsizetype slash = v.indexOf('/');
  QString nameError;
  std::optional<SharedRunRequest> shared =
      slash < 0 ? std::nullopt : sharedForm(v.mid(slash + 1).trimmed(), w.text, nameError);
  const std::optional<double> rate =
      hasValue ? number(shared ? v.left(slash).trimmed() : v) : std::nullopt;
  if (!rate) {
    w.error = "E604 A=学習率 の学習率が数値ではありません。(" + w.text + ")";
    return true;
  }
  w.rate = *rate;
  if (shared) {
    shared->kind = 'A';
    shared->rate = *rate;
    w.shared = shared;
    w.error = nameError;
  }
  return true;
}

bool readOneGroup(RunnerWord& w) {
  const QString& v = w.value;
  const qsizetype slash = v.indexOf('/');
  const std::optional<double> rate = slash < 0 ? std::nullopt : number(v.mid(slash + 1).trimmed());
  if (!rate) {
    w.error = "E604 T=グループ/学習率 の学習率が数値ではありません。(" + w.text + ")";
    return true;
  }
  // A group that is no whole number would learn group 0 instead.
  const std::optional<qint64> group = wholeNumber(v.left(slash).trimmed());
  if (!group) {
    w.error = "E604 T=グループ/学習率 のグループが整数ではありません。(" + w.text + ")";
    return true;
  }
  w.group = *group;
  w.rate = *rate;
  return true;
}

bool readSetting(const Letter& l, bool hasValue, RunnerWord& w) {
  const std::optional<qint64> n = hasValue ? wholeNumber(w.value) : std::nullopt;
  const bool holdOut = l.flag == word::kHoldOut;
  if (!n || !(holdOut ? isHoldOutValue(static_cast<long double>(*n))
                      : isMembersValue(static_cast<long double>(*n)))) {
    w.error = QString::fromUtf8(l.missing) + "(" + w.text + ")";
    return true;
  }
  w.setting = static_cast<int>(*n);
  return true;
}

bool readForecast(bool hasValue, RunnerWord& w) {
  const QString form = QStringLiteral("E604 V=データID/周期数 ");
  if (!hasValue) {
    w.error = form + "の形ではありません。(" + w.text + ")";
    return true;
  }
  const qsizetype slash = w.value.indexOf('/');
  // No data ID between "=" and "/" is data ID 0 (V=120); any other text must be one.
  const QString first = slash < 0 ? QString() : w.value.left(slash).trimmed();
  const QString second = slash < 0 ? QString() : w.value.mid(slash + 1).trimmed();
  const std::optional<double> dataId = first.isEmpty() ? std::optional<double>(0) : number(first);
  const std::optional<qint64> count =
      second.isEmpty() ? std::optional<qint64>(1) : wholeNumber(second);
  if (!dataId)
    w.error = form + "のデータIDが数値ではありません。(" + w.text + ")";
  else if (!count)
    w.error = form + "の周期数が整数ではありません。(" + w.text + ")";
  else if (*count < 1)
    w.error = form + "の周期数は1以上です。(" + w.text + ")";
  if (!w.error.isEmpty()) return true;
  w.dataId = std::trunc(*dataId);
  w.count = *count;
  return true;
}

bool readValue(const Letter& l, bool hasValue, RunnerWord& w) {
  switch (l.form) {
    case Form::File:
      return readFile(l, w);
    case Form::Pair:
      return readPair(l, w);
    case Form::Nothing:
      return w.value.isEmpty();
    case Form::Learn:
      return readLearn(w);
    case Form::Adjust:
      return readAdjust(hasValue, w);
    case Form::OneGroup:
      return readOneGroup(w);
    case Form::Setting:
      return readSetting(l, hasValue, w);
    case Form::Anything:
      return true;
    case Form::Forecast:
      return readForecast(hasValue, w);
  }
  return false;
}

}  // namespace

std::vector<const RunnerWord*> RunnerCommandLine::of(int flag) const {
  std::vector<const RunnerWord*> found;
  for (const RunnerWord& w : words)
    if (w.flag == flag) found.push_back(&w);
  return found;
}

RunnerCommandLine parseRunnerCommandLine(const QStringList& words, qsizetype given) {
  RunnerCommandLine line;
  QString unknown;
  for (const QString& text : words) {
    // An empty argument (a script's variable that was not set) is no word.
    if (text.trimmed().isEmpty()) continue;
    RunnerWord w;
    w.text = text;
    const Letter* l = letterOf(text.at(0));
    // Exactly the letter, or the letter and "=": "Nightly" is no N and "Lx=a.log" no L.
    const bool hasValue = text.size() > 1 && text.at(1) == u'=';
    bool known = l && (text.size() == 1 || hasValue);
    if (known) {
      w.letter = text.at(0).toUpper();
      w.flag = l->flag;
      if (hasValue) w.value = text.mid(2).trimmed();
      known = readValue(*l, hasValue, w);
    }
    if (!known && unknown.isEmpty()) unknown = "E104 不明なパラメータです。(" + text + ")";
    if (known) line.words.push_back(w);
  }
  // Words past the ones kept would be dropped unread.
  if (given > words.size())
    line.error = "E105 パラメータが多すぎます。(" + QString::number(given) + "個、" +
                 QString::number(words.size()) + "個まで)";
  else
    line.error = unknown;
  return line;
}

}  // namespace talvo
