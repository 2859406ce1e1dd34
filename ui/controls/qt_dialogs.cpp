/*
 * Puts Qt message boxes and file dialogs behind the Dialogs seam, and adds the free helpers they
 * share. Each public method keeps an ArrowCursor alive while its box is open and parents the box
 * to dialogParent(). The file methods run prepare() and then chosenPath(): prepare() sets the
 * mode, Japanese labels, filters and default suffix, and chosenPath() runs the dialog and appends
 * the default extension. nameFiltersOf() turns "text|pattern" pairs into QFileDialog filters
 * through translatedPatterns(). busy() pushes the wait cursor, which ArrowCursor covers for as
 * long as a box is open.
 */
#include "ui/controls/qt_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

namespace talvo {

namespace {

// Returns the modal window on top when there is one, else the active window. Both can be null, and
// then the box opens without a parent.
QWidget* dialogParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// A long command may have set the hour-glass; the person answering needs the arrow.
class ArrowCursor {
 public:
  // Pushes the arrow only when an override cursor is already set, so a box shown while nothing is
  // busy leaves the cursor stack as it was. The destructor pops exactly the one cursor this
  // pushed.
  ArrowCursor() : active_(QApplication::overrideCursor() != nullptr) {
    if (active_) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~ArrowCursor() {
    if (active_) QApplication::restoreOverrideCursor();
  }
  ArrowCursor(const ArrowCursor&) = delete;
  ArrowCursor& operator=(const ArrowCursor&) = delete;

 private:
  bool active_;
};

// The return after the switch covers a value outside the four enumerators.
QMessageBox::Icon iconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return QMessageBox::Warning;
    case MessageKind::Error:
      return QMessageBox::Critical;
    case MessageKind::Information:
      return QMessageBox::Information;
    case MessageKind::Confirmation:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// The answer that changes nothing, which Enter and Escape give.
QMessageBox::StandardButton safeAnswerOf(MessageButtons buttons) {
  // For Ok the only button the box has is Ok, so the switch breaks out to return it.
  switch (buttons) {
    case MessageButtons::YesNo:
      return QMessageBox::No;
    case MessageButtons::YesNoCancel:
    case MessageButtons::OverwriteReloadCancel:
      return QMessageBox::Cancel;
    case MessageButtons::Ok:
      break;
  }
  return QMessageBox::Ok;
}

// Trims first, then drops every leading dot: " ..csv" gives "csv", and "." gives "", so no suffix
// is set.
QString extensionWithoutDot(const QString& extension) {
  QString e = extension.trimmed();
  while (e.startsWith(QLatin1Char('.'))) e.remove(0, 1);
  return e;
}

// Turns "*.CSV; *.*" into "*.CSV *". Empty input gives "*", and "*;*.*" collapses to a single "*"
// once duplicates are removed.
QString translatedPatterns(const QString& patterns) {
  QStringList out;
  for (const QString& part : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString p = part.trimmed();
    if (p.isEmpty()) continue;
    // "*.*" means every file there; here it would miss the names without a dot.
    out << (p == QLatin1String("*.*") ? QStringLiteral("*") : p);
  }
  if (out.isEmpty()) out << QStringLiteral("*");
  out.removeDuplicates();
  return out.join(QLatin1Char(' '));
}

// Save mode never asks about overwriting; the callers ask their own question. An empty filter list
// leaves the dialog's own default filter, and an empty title gets the default title for the mode.
void prepare(QFileDialog& dialog, const FileDialogOptions& options, bool save) {
  dialog.setWindowTitle(!options.title.isEmpty()
                            ? options.title
                            : (save ? QStringLiteral("名前を付けて保存") : QStringLiteral("開く")));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("場所:"));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("ファイル名:"));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("ファイルの種類:"));
  dialog.setLabelText(QFileDialog::Accept, save ? QStringLiteral("保存") : QStringLiteral("開く"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("キャンセル"));
  if (!options.initialDir.isEmpty()) dialog.setDirectory(options.initialDir);
  const QStringList filters = nameFiltersOf(options.filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  const QString extension = extensionWithoutDot(options.defaultExtension);
  if (!extension.isEmpty()) dialog.setDefaultSuffix(extension);
  if (!options.fileName.isEmpty()) dialog.selectFile(options.fileName);
}

// Rejecting the dialog, or accepting it with no selection, gives nullopt. Otherwise the first
// selected path is returned; a name that already holds a dot is kept as it is.
std::optional<QString> chosenPath(QFileDialog& dialog, const FileDialogOptions& options) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QString path = dialog.selectedFiles().value(0);
  if (path.isEmpty()) return std::nullopt;
  return withDefaultExtension(path, options.defaultExtension);
}

}  // namespace

// Returns null when no application exists yet. The translator is a child of the application, which
// deletes it; when loading or installing fails, it is deleted here and null is returned.
QTranslator* installQtTranslations(const QString& directory) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return nullptr;
  const QString folder =
      directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_ja"), folder) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

QString messageCaption(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return QStringLiteral("警告");
    case MessageKind::Error:
      return QStringLiteral("エラー");
    case MessageKind::Information:
      return QStringLiteral("情報");
    case MessageKind::Confirmation:
      return QStringLiteral("確認");
  }
  return QString();
}

QStringList textEncodingNames() {
  return {QStringLiteral("ANSI"),
          QStringLiteral("ASCII"),
          QStringLiteral("Unicode (UTF-16LE)"),
          QStringLiteral("Unicode big endian (UTF-16BE)"),
          QStringLiteral("UTF-8"),
          QStringLiteral("UTF-7")};
}

// Splits on '|' and walks the parts two at a time, as text then pattern. A trailing text with no
// pattern gets an empty pattern, which becomes "*". For example, "Text(*.txt)|*.txt|Log|*.log"
// gives "Text(*.txt)" and "Log (*.log)".
QStringList nameFiltersOf(const QString& filter) {
  QStringList result;
  if (filter.trimmed().isEmpty()) return result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString text = parts[i].trimmed();
    const QString pattern = i + 1 < parts.size() ? parts[i + 1].trimmed() : QString();
    if (text.isEmpty() && pattern.isEmpty()) continue;
    const QString patterns = translatedPatterns(pattern);
    // QFileDialog reads the patterns from the last parentheses of the text; a text that
    // already ends with its own pattern keeps its look.
    const QString ownPattern = QLatin1Char('(') + pattern + QLatin1Char(')');
    // The text's own "(pattern)" is swapped for the translated one, so "All(*.*)" becomes "All(*)"
    // rather than "All(*.*) (*)".
    if (!pattern.isEmpty() && text.endsWith(ownPattern)) {
      result << text.chopped(ownPattern.size()) + QLatin1Char('(') + patterns + QLatin1Char(')');
    } else if (text.isEmpty()) {
      result << QLatin1Char('(') + patterns + QLatin1Char(')');
    } else {
      result << text + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
  }
  return result;
}

// "out/report" with "csv" gives "out/report.csv", while "out/report.txt" is returned unchanged.
// Any dot in the name, as in "v1.2", counts as an extension, and a path ending in a separator has
// an empty name and stays as it is.
QString withDefaultExtension(const QString& path, const QString& extension) {
  const QString e = extensionWithoutDot(extension);
  if (e.isEmpty() || path.isEmpty()) return path;
  const QString name = QFileInfo(path).fileName();
  if (name.isEmpty() || name.contains(QLatin1Char('.'))) return path;
  return path + QLatin1Char('.') + e;
}

MessageAnswer QtDialogs::message(const QString& text, MessageKind kind, MessageButtons buttons) {
  const ArrowCursor arrow;
  QMessageBox box(iconOf(kind), messageCaption(kind), text, QMessageBox::NoButton, dialogParent());
  // Provider error texts may hold "<"; they are never markup.
  box.setTextFormat(Qt::PlainText);
  switch (buttons) {
    case MessageButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MessageButtons::YesNoCancel:
    case MessageButtons::OverwriteReloadCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      // Cancel is relabelled here; Yes and No are relabelled below for every button set.
      box.button(QMessageBox::Cancel)->setText(QStringLiteral("キャンセル"));
      break;
    case MessageButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  // OverwriteReloadCancel reuses Yes and No as the overwrite and reload buttons, so the answer
  // mapping below treats them alike.
  const bool overwrite = buttons == MessageButtons::OverwriteReloadCancel;
  if (QAbstractButton* yes = box.button(QMessageBox::Yes))
    yes->setText(overwrite ? QStringLiteral("上書き(&O)") : QStringLiteral("はい(&Y)"));
  if (QAbstractButton* no = box.button(QMessageBox::No))
    no->setText(overwrite ? QStringLiteral("読み直し(&R)") : QStringLiteral("いいえ(&N)"));
  // Enter and Escape give the answer that changes nothing: No where Yes would overwrite, import
  // or delete; Cancel where No would drop the changes. It is the default button and has the
  // focus, so the box shows which one Enter presses.
  const QMessageBox::StandardButton safe = safeAnswerOf(buttons);
  box.setDefaultButton(safe);
  box.setEscapeButton(safe);
  const int answer = box.exec();
  // An Ok box always answers Ok, however it was closed.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  // Closing the box gives the escape button's value. In a YesNo box anything other than Yes counts
  // as No; in the three-button sets any other value counts as Cancel.
  return answer == QMessageBox::Yes         ? MessageAnswer::Yes
         : answer == QMessageBox::No        ? MessageAnswer::No
         : buttons == MessageButtons::YesNo ? MessageAnswer::No
                                            : MessageAnswer::Cancel;
}

std::optional<QString> QtDialogs::openFile(const FileDialogOptions& options) {
  const ArrowCursor arrow;
  QFileDialog dialog(dialogParent());
  prepare(dialog, options, false);
  return chosenPath(dialog, options);
}

std::optional<QString> QtDialogs::saveFile(const FileDialogOptions& options) {
  const ArrowCursor arrow;
  QFileDialog dialog(dialogParent());
  prepare(dialog, options, true);
  return chosenPath(dialog, options);
}

std::optional<TextSaveChoice> QtDialogs::saveTextFile(const FileDialogOptions& options) {
  const ArrowCursor arrow;
  QFileDialog dialog(dialogParent());
  // The non-native dialog is a plain widget with a layout, which lets the encoding list be added
  // below; a native dialog has none.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  prepare(dialog, options, true);

  auto* encodings = new QComboBox(&dialog);
  encodings->setObjectName(QStringLiteral("encodingBox"));
  encodings->addItems(textEncodingNames());
  // Starts on ANSI. The combo's indices are cast straight to TextEncoding, so textEncodingNames()
  // must keep the enum's order.
  encodings->setCurrentIndex(static_cast<int>(TextEncoding::Ansi));
  auto* label = new QLabel(QStringLiteral("文字コード(&E):"), &dialog);
  label->setBuddy(encodings);
  // The list goes on a new row below the dialog's grid. Any other layout gets it at the end, and
  // with no layout the list stays unshown but is still read.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(encodings, row, 1);
  } else if (dialog.layout() != nullptr) {
    dialog.layout()->addWidget(label);
    dialog.layout()->addWidget(encodings);
  }

  const std::optional<QString> path = chosenPath(dialog, options);
  if (!path) return std::nullopt;
  // Read after exec() returns. An empty combo gives -1, which falls back to ANSI.
  const int index = encodings->currentIndex();
  TextSaveChoice choice;
  choice.path = *path;
  choice.encoding = index < 0 ? TextEncoding::Ansi : static_cast<TextEncoding>(index);
  return choice;
}

// Each on pushes one wait cursor, so two ons need two offs. An off with no override set does
// nothing.
void QtDialogs::busy(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (QApplication::overrideCursor() != nullptr) {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace talvo
