/*
 * Tests QtDialogs, the Qt side of message boxes, file dialogs, the busy cursor and Qt's
 * translation loading, together with the free helpers nameFiltersOf, withDefaultExtension and
 * textEncodingNames. Each dialog test first arms test::whenModal with a callback, then makes the
 * blocking call. The callback gets the modal dialog once it is up, copies what it shows into
 * locals, and ends it with a click, a key, close() or reject(). The call then returns and its
 * result is checked. Parameter rows give the button pressed and the answer expected, or a filter
 * or path and the text expected; a fixture gives file tests a temporary folder.
 */
#include "ui/controls/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <memory>
#include <ostream>

#include "tests/support/row_name.h"
#include "tests/support/widget_test_support.h"

namespace talvo {
namespace {

// ---- message boxes

// A person's keys reach the box once it is the active window; offscreen, a box shown by exec()
// is not active yet when the test's timer finds it.
QWidget* keyTarget(QWidget* box) {
  // The wait is a non-fatal EXPECT because GoogleTest's ASSERT macros need a function that returns
  // void. Once the box is active, focusWidget() is the widget inside it holding the focus, which
  // DefaultButtonTest requires to be the default button.
  box->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(box));
  return QApplication::focusWidget();
}

// Yes, No, Cancel and Ok click that standard button. Enter and Escape are key clicks to the
// focused widget. Close closes the box as its title-bar close box does.
enum class Press { Yes, No, Cancel, Ok, Enter, Escape, Close };

// caption and icon are what the kind alone must give, whatever the buttons.
struct MessageCase {
  const char* name;
  MessageKind kind;
  MessageButtons buttons;
  Press press;
  MessageAnswer expected;
  const char* caption;
  QMessageBox::Icon icon;
};
void PrintTo(const MessageCase& row, std::ostream* os) { *os << row.name; }

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, AnswersWithTheButtonPressed) {
  const MessageCase& c = GetParam();
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Armed before message(), which blocks until the box is answered. The locals are filled inside
  // the callback and checked after message() returns.
  test::whenModal([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    switch (c.press) {
      case Press::Yes:
        // For OverwriteReloadCancel, Press::Yes and Press::No find their buttons through the
        // standard Yes and No. The overwrite and reload buttons must therefore be those standard
        // buttons under other captions.
        box->button(QMessageBox::Yes)->click();
        break;
      case Press::No:
        box->button(QMessageBox::No)->click();
        break;
      case Press::Cancel:
        box->button(QMessageBox::Cancel)->click();
        break;
      case Press::Ok:
        box->button(QMessageBox::Ok)->click();
        break;
      // The keys go where a person's keys go: to the widget with the focus.
      case Press::Enter:
        QTest::keyClick(keyTarget(box), Qt::Key_Return);
        break;
      case Press::Escape:
        QTest::keyClick(keyTarget(box), Qt::Key_Escape);
        break;
      case Press::Close:
        // close() answers with No for YesNo and with Cancel for the three-button sets, as the
        // closed rows require.
        box->close();
        break;
    }
  });
  QtDialogs dialogs;
  const MessageAnswer answer =
      dialogs.message(QStringLiteral("上書きしますか。"), c.kind, c.buttons);
  EXPECT_EQ(answer, c.expected);
  EXPECT_EQ(caption, QString::fromUtf8(c.caption));
  EXPECT_EQ(text, QStringLiteral("上書きしますか。"));
  EXPECT_EQ(icon, c.icon);
}

// Enter on a YesNo box gives No both for a confirmation and for information, so the default does
// not follow the kind. Escape on a box with Ok alone still gives Ok, the only answer it has.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageTest,
    ::testing::Values(
        MessageCase{"confirmation_yes", MessageKind::Confirmation, MessageButtons::YesNo,
                    Press::Yes, MessageAnswer::Yes, "確認", QMessageBox::Question},
        MessageCase{"confirmation_no", MessageKind::Confirmation, MessageButtons::YesNo, Press::No,
                    MessageAnswer::No, "確認", QMessageBox::Question},
        MessageCase{"confirmation_enter_is_no", MessageKind::Confirmation, MessageButtons::YesNo,
                    Press::Enter, MessageAnswer::No, "確認", QMessageBox::Question},
        MessageCase{"confirmation_escape_is_no", MessageKind::Confirmation, MessageButtons::YesNo,
                    Press::Escape, MessageAnswer::No, "確認", QMessageBox::Question},
        MessageCase{"information_question_enter_is_no", MessageKind::Information,
                    MessageButtons::YesNo, Press::Enter, MessageAnswer::No, "情報",
                    QMessageBox::Information},
        MessageCase{"warning_ok", MessageKind::Warning, MessageButtons::Ok, Press::Ok,
                    MessageAnswer::Ok, "警告", QMessageBox::Warning},
        MessageCase{"error_ok", MessageKind::Error, MessageButtons::Ok, Press::Ok,
                    MessageAnswer::Ok, "エラー", QMessageBox::Critical},
        MessageCase{"information_enter", MessageKind::Information, MessageButtons::Ok, Press::Enter,
                    MessageAnswer::Ok, "情報", QMessageBox::Information},
        MessageCase{"confirmation_ok_escape", MessageKind::Confirmation, MessageButtons::Ok,
                    Press::Escape, MessageAnswer::Ok, "確認", QMessageBox::Question},
        MessageCase{"confirmation_closed_is_no", MessageKind::Confirmation, MessageButtons::YesNo,
                    Press::Close, MessageAnswer::No, "確認", QMessageBox::Question},
        // Save before leaving: Yes saves, No drops the changes, Cancel stays; only Cancel
        // changes nothing, so Enter, Escape and the close box give it.
        MessageCase{"save_question_yes", MessageKind::Confirmation, MessageButtons::YesNoCancel,
                    Press::Yes, MessageAnswer::Yes, "確認", QMessageBox::Question},
        MessageCase{"save_question_no", MessageKind::Confirmation, MessageButtons::YesNoCancel,
                    Press::No, MessageAnswer::No, "確認", QMessageBox::Question},
        MessageCase{"save_question_cancel", MessageKind::Confirmation, MessageButtons::YesNoCancel,
                    Press::Cancel, MessageAnswer::Cancel, "確認", QMessageBox::Question},
        MessageCase{"save_question_enter_is_cancel", MessageKind::Confirmation,
                    MessageButtons::YesNoCancel, Press::Enter, MessageAnswer::Cancel, "確認",
                    QMessageBox::Question},
        MessageCase{"save_question_escape_is_cancel", MessageKind::Confirmation,
                    MessageButtons::YesNoCancel, Press::Escape, MessageAnswer::Cancel, "確認",
                    QMessageBox::Question},
        MessageCase{"save_question_closed_is_cancel", MessageKind::Confirmation,
                    MessageButtons::YesNoCancel, Press::Close, MessageAnswer::Cancel, "確認",
                    QMessageBox::Question},
        // A case someone else saved: overwrite, read the stored one again, or stop. Only
        // stopping keeps both the stored row and the window's fields.
        MessageCase{"stale_overwrite", MessageKind::Confirmation,
                    MessageButtons::OverwriteReloadCancel, Press::Yes, MessageAnswer::Yes, "確認",
                    QMessageBox::Question},
        MessageCase{"stale_reload", MessageKind::Confirmation,
                    MessageButtons::OverwriteReloadCancel, Press::No, MessageAnswer::No, "確認",
                    QMessageBox::Question},
        MessageCase{"stale_enter_is_cancel", MessageKind::Confirmation,
                    MessageButtons::OverwriteReloadCancel, Press::Enter, MessageAnswer::Cancel,
                    "確認", QMessageBox::Question},
        MessageCase{"stale_closed_is_cancel", MessageKind::Confirmation,
                    MessageButtons::OverwriteReloadCancel, Press::Close, MessageAnswer::Cancel,
                    "確認", QMessageBox::Question}),
    testsupport::RowName());

// The answer Enter gives is the marked one: the default button, with the focus. Moving the
// focus to another button moves the mark, and Enter then gives that one.
struct DefaultCase {
  const char* name;
  MessageButtons buttons;
  QMessageBox::StandardButton marked;
  QStringList captions;
  // The standard button the test tabs to before pressing Return.
  QMessageBox::StandardButton chosenByTab;  // focused before Enter; NoButton: none
  MessageAnswer expected;
};
void PrintTo(const DefaultCase& row, std::ostream* os) { *os << row.name; }

class DefaultButtonTest : public ::testing::TestWithParam<DefaultCase> {};

// Checks that the box marks one button as default, that this button holds the focus, and that no
// other push button is marked too. It also checks that tabbing to another button moves the mark
// there. markMoved starts true, so rows without a tab pass that check untouched.
TEST_P(DefaultButtonTest, EnterGivesTheMarkedButton) {
  const DefaultCase& c = GetParam();
  QMessageBox::StandardButton marked = QMessageBox::NoButton;
  bool focused = false;
  bool markMoved = true;
  QStringList captions;
  test::whenModal([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    // standardButton() gives NoButton when no button is the default, which fails against every
    // row.
    marked = box->standardButton(box->defaultButton());
    focused = keyTarget(box) == box->defaultButton();
    for (QAbstractButton* b : box->buttons()) {
      captions << b->text();
      auto* push = qobject_cast<QPushButton*>(b);
      // Only push buttons can be default; any other push button found with the flag fails the
      // test.
      if (push && push != box->defaultButton()) {
        EXPECT_FALSE(push->isDefault());
      }
    }
    if (c.chosenByTab != QMessageBox::NoButton) {
      auto* chosen = qobject_cast<QPushButton*>(box->button(c.chosenByTab));
      // A focus change with TabFocusReason, like a person's Tab. The button chosen must now carry
      // the default mark itself.
      chosen->setFocus(Qt::TabFocusReason);
      markMoved = chosen->isDefault();
    }
    // Return goes to whatever holds the focus after the optional tab, as a person's key would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  QtDialogs dialogs;
  const MessageAnswer answer =
      dialogs.message(QStringLiteral("保存しますか"), MessageKind::Confirmation, c.buttons);
  EXPECT_EQ(marked, c.marked);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(markMoved);
  // Both lists are sorted, because the order of buttons in a box depends on the platform's button
  // layout.
  captions.sort();
  QStringList expectedCaptions = c.captions;
  expectedCaptions.sort();
  EXPECT_EQ(captions, expectedCaptions);
  EXPECT_EQ(answer, c.expected);
}

// YesNo marks No, and YesNoCancel and OverwriteReloadCancel mark Cancel: the mark sits on the
// answer that changes least. A box with Ok alone marks Ok. Captions include their keyboard
// mnemonic markers.
INSTANTIATE_TEST_SUITE_P(Questions, DefaultButtonTest,
                         ::testing::Values(DefaultCase{"yes_no",
                                                       MessageButtons::YesNo,
                                                       QMessageBox::No,
                                                       {"はい(&Y)", "いいえ(&N)"},
                                                       QMessageBox::NoButton,
                                                       MessageAnswer::No},
                                           DefaultCase{"yes_no_tab_to_yes",
                                                       MessageButtons::YesNo,
                                                       QMessageBox::No,
                                                       {"はい(&Y)", "いいえ(&N)"},
                                                       QMessageBox::Yes,
                                                       MessageAnswer::Yes},
                                           DefaultCase{"yes_no_cancel",
                                                       MessageButtons::YesNoCancel,
                                                       QMessageBox::Cancel,
                                                       {"はい(&Y)", "いいえ(&N)", "キャンセル"},
                                                       QMessageBox::NoButton,
                                                       MessageAnswer::Cancel},
                                           DefaultCase{"yes_no_cancel_tab_to_no",
                                                       MessageButtons::YesNoCancel,
                                                       QMessageBox::Cancel,
                                                       {"はい(&Y)", "いいえ(&N)", "キャンセル"},
                                                       QMessageBox::No,
                                                       MessageAnswer::No},
                                           DefaultCase{"overwrite_reload_cancel",
                                                       MessageButtons::OverwriteReloadCancel,
                                                       QMessageBox::Cancel,
                                                       {"上書き(&O)", "読み直し(&R)", "キャンセル"},
                                                       QMessageBox::NoButton,
                                                       MessageAnswer::Cancel},
                                           DefaultCase{"ok",
                                                       MessageButtons::Ok,
                                                       QMessageBox::Ok,
                                                       {"OK"},
                                                       QMessageBox::NoButton,
                                                       MessageAnswer::Ok}),
                         testsupport::RowName());

TEST(MessageText, MarkupInTheTextIsShownAsItIs) {
  Qt::TextFormat format = Qt::RichText;
  test::whenModal([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    // QMessageBox's default Qt::AutoText would render "<b>" as bold. PlainText shows the tags
    // literally, so a message that holds angle brackets keeps them.
    format = box->textFormat();
    box->button(QMessageBox::Ok)->click();
  });
  QtDialogs dialogs;
  dialogs.message(QStringLiteral("<b>column</b> missing"), MessageKind::Error, MessageButtons::Ok);
  EXPECT_EQ(format, Qt::PlainText);
}

// ---- pure helpers

struct FilterCase {
  // filter is a string of alternating description and pattern separated by '|'. expected holds one
  // Qt name filter per pair.
  const char* name;
  const char* filter;
  QStringList expected;
};
void PrintTo(const FilterCase& row, std::ostream* os) { *os << row.name; }

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, BecomesQtNameFilters) {
  // The rows show the rules. A description that already ends with its pattern in parentheses is
  // kept. Otherwise " (pattern)" is appended, as in "テキスト (*.txt)". ';' between patterns becomes a
  // space, "*.*" becomes "*" even inside the description, a missing pattern means "*", and an
  // empty filter gives an empty list.
  EXPECT_EQ(nameFiltersOf(QString::fromUtf8(GetParam().filter)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTest,
    ::testing::Values(
        FilterCase{"csv", "CSV(カンマ区切り)(*.CSV)|*.CSV", {"CSV(カンマ区切り)(*.CSV)"}},
        FilterCase{"csv_and_all",
                   "CSV(カンマ区切り)(*.CSV)|*.CSV|All(*.*)|*.*",
                   {"CSV(カンマ区切り)(*.CSV)", "All(*)"}},
        FilterCase{"text_without_pattern", "テキスト|*.txt", {"テキスト (*.txt)"}},
        FilterCase{"several_patterns", "Data(*.csv;*.txt)|*.csv;*.txt", {"Data(*.csv *.txt)"}},
        FilterCase{"pattern_differs_from_text", "CSV(*.csv)|*.CSV", {"CSV(*.csv) (*.CSV)"}},
        FilterCase{"missing_pattern_means_all", "CSV", {"CSV (*)"}}, FilterCase{"empty", "", {}}),
    testsupport::RowName());

struct ExtensionCase {
  const char* name;
  const char* path;
  const char* extension;
  const char* expected;
};
void PrintTo(const ExtensionCase& row, std::ostream* os) { *os << row.name; }

class ExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, AddedOnlyWhenTheNameHasNone) {
  const ExtensionCase& c = GetParam();
  // An extension is added only when the file name itself has none. A dot in a folder name does not
  // count, a leading dot on the default is not doubled, an empty default adds nothing, and '=' and
  // spaces in the name pass through.
  EXPECT_EQ(withDefaultExtension(QString::fromUtf8(c.path), QString::fromUtf8(c.extension)),
            QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, ExtensionTest,
    ::testing::Values(
        ExtensionCase{"no_extension", "/home/u/予測", "CSV", "/home/u/予測.CSV"},
        ExtensionCase{"own_extension_kept", "/home/u/data.csv", "CSV", "/home/u/data.csv"},
        ExtensionCase{"other_extension_kept", "/home/u/data.txt", "CSV", "/home/u/data.txt"},
        ExtensionCase{"dotted_folder", "/home/u.v/data", "CSV", "/home/u.v/data.CSV"},
        ExtensionCase{"extension_given_with_dot", "/tmp/a", ".CSV", "/tmp/a.CSV"},
        ExtensionCase{"no_default", "/tmp/a", "", "/tmp/a"},
        ExtensionCase{"equals_sign_in_name", "/tmp/プロジェクト=1 ケース=2予測", "CSV",
                      "/tmp/プロジェクト=1 ケース=2予測.CSV"}),
    testsupport::RowName());

// ---- file dialogs

// Types name into the open file dialog and presses its accept button; a question box that
// comes up afterwards is a failure (and is answered No so the test ends).
void acceptFileDialog(QWidget* dialog, const QString& name,
                      const std::function<void(QFileDialog*)>& inspect = {}) {
  // The dialog's own widgets are looked up by type and by the object name "fileNameEdit". This
  // needs Qt's widget-based file dialog.
  auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
  ASSERT_NE(fileDialog, nullptr);
  if (inspect) inspect(fileDialog);
  auto* nameEdit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(nameEdit, nullptr);
  // A null name keeps the name the dialog proposes. An empty but non-null string would clear it.
  if (!name.isNull()) nameEdit->setText(name);
  auto* buttons = fileDialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  QPushButton* accept = buttons->button(QDialogButtonBox::Save);
  // A save dialog carries a Save button and an open dialog an Open button; whichever exists is
  // pressed.
  if (accept == nullptr) accept = buttons->button(QDialogButtonBox::Open);
  ASSERT_NE(accept, nullptr);
  // A question of the dialog's own would run its loop inside click(); the timer fires there.
  QTimer::singleShot(0, [owner = QPointer<QFileDialog>(fileDialog)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (owner && box && box->parent() == owner) {
      ADD_FAILURE() << "unexpected question: " << box->text().toStdString();
      box->reject();
      // With owner as context, Qt drops the call if the dialog is destroyed first. data() covers
      // the same case inside the call.
      QTimer::singleShot(0, owner, [owner] {
        if (QFileDialog* d = owner.data()) d->reject();
      });
    }
  });
  accept->click();
}

class FileDialogTest : public ::testing::Test {
 protected:
  // isValid() is false when the temporary folder could not be made. Every path the tests build
  // lives under it, and it is removed with the fixture.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
  FileDialogOptions csvOptions() const {
    FileDialogOptions o;
    o.title = QStringLiteral("CSV出力");
    o.initialDir = dir.path();
    o.fileName = QStringLiteral("予測");
    o.defaultExtension = QStringLiteral("CSV");
    // One description and pattern pair, the same string as the csv row of FilterTest.
    o.filter = QStringLiteral("CSV(カンマ区切り)(*.CSV)|*.CSV");
    return o;
  }
  QTemporaryDir dir;
  QtDialogs dialogs;
};

TEST_F(FileDialogTest, SaveFileOffersTheOptionsAndAddsTheExtension) {
  QString title;
  QString directory;
  QString proposed;
  QStringList filters;
  test::whenModal([&](QWidget* dialog) {
    // The null name accepts the proposed "予測" unchanged. saveFile() then returns it with the
    // default ".CSV" added in the offered folder.
    acceptFileDialog(dialog, QString(), [&](QFileDialog* d) {
      title = d->windowTitle();
      directory = d->directory().absolutePath();
      filters = d->nameFilters();
      proposed = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    });
  });
  const std::optional<QString> chosen = dialogs.saveFile(csvOptions());
  EXPECT_EQ(title, QStringLiteral("CSV出力"));
  EXPECT_EQ(directory, QDir(dir.path()).absolutePath());
  EXPECT_EQ(proposed, QStringLiteral("予測"));
  // The dialog gets the one name filter that nameFiltersOf gives for this string.
  EXPECT_EQ(filters, QStringList{QStringLiteral("CSV(カンマ区切り)(*.CSV)")});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, path(QStringLiteral("予測.CSV")));
}

TEST_F(FileDialogTest, SaveFileOverAnExistingFileAsksNothing) {
  QFile existing(path(QStringLiteral("old.csv")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  // acceptFileDialog fails the test if an overwrite question comes up, so saveFile() must accept
  // an existing file without asking. "old.csv" has an extension, so nothing is added.
  test::whenModal([&](QWidget* dialog) { acceptFileDialog(dialog, QStringLiteral("old.csv")); });
  const std::optional<QString> chosen = dialogs.saveFile(csvOptions());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, path(QStringLiteral("old.csv")));
}

TEST_F(FileDialogTest, CancelGivesNothing) {
  // whenModal is armed again before each of the three blocking calls, each handling one dialog.
  // Rejecting gives an empty optional from each kind of call.
  test::whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  EXPECT_FALSE(dialogs.saveFile(csvOptions()).has_value());
  test::whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  EXPECT_FALSE(dialogs.saveTextFile(csvOptions()).has_value());
  test::whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  EXPECT_FALSE(dialogs.openFile(csvOptions()).has_value());
}

TEST_F(FileDialogTest, OpenFileFindsTheTypedNameWithTheDefaultExtension) {
  QFile existing(path(QStringLiteral("input.CSV")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  test::whenModal([&](QWidget* dialog) { acceptFileDialog(dialog, QStringLiteral("input")); });
  FileDialogOptions options = csvOptions();
  // No name is proposed, so the dialog's name field holds only what acceptFileDialog types.
  options.fileName.clear();
  const std::optional<QString> chosen = dialogs.openFile(options);
  ASSERT_TRUE(chosen.has_value());
  // "input" has no extension. The open dialog finds "input.CSV" by the default extension, and the
  // full name comes back.
  EXPECT_EQ(*chosen, path(QStringLiteral("input.CSV")));
}

struct EncodingCase {
  const char* name;
  // Picked in the save dialog's encoding combo box before accepting.
  int pick;  // index to choose in the list; -1 leaves the default
  TextEncoding expected;
};
void PrintTo(const EncodingCase& row, std::ostream* os) { *os << row.name; }

class TextSaveTest : public FileDialogTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(TextSaveTest, ReturnsThePathAndTheEncodingChosen) {
  const EncodingCase& c = GetParam();
  QStringList items;
  test::whenModal([&](QWidget* dialog) {
    acceptFileDialog(dialog, QStringLiteral("結果"), [&](QFileDialog* d) {
      // The box is found by its object name, so saveTextFile() must add a combo box with that name
      // to the file dialog.
      auto* box = d->findChild<QComboBox*>(QStringLiteral("encodingBox"));
      ASSERT_NE(box, nullptr);
      for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
      // Index 0 is preselected, which gives Ansi when nothing is picked.
      EXPECT_EQ(box->currentIndex(), 0);
      if (c.pick >= 0) box->setCurrentIndex(c.pick);
    });
  });
  const std::optional<TextSaveChoice> choice = dialogs.saveTextFile(csvOptions());
  // The combo box lists exactly textEncodingNames(), in that order, so a picked index maps to the
  // encoding of the same position.
  EXPECT_EQ(items, textEncodingNames());
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->path, path(QStringLiteral("結果.CSV")));
  EXPECT_EQ(choice->encoding, c.expected);
}

// Each row picks index i and expects the TextEncoding at that position, from Ansi at 0 to Utf7 at
// 5.
INSTANTIATE_TEST_SUITE_P(Encodings, TextSaveTest,
                         ::testing::Values(EncodingCase{"default_ansi", -1, TextEncoding::Ansi},
                                           EncodingCase{"ascii", 1, TextEncoding::Ascii},
                                           EncodingCase{"utf16le", 2, TextEncoding::Utf16Le},
                                           EncodingCase{"utf16be", 3, TextEncoding::Utf16Be},
                                           EncodingCase{"utf8", 4, TextEncoding::Utf8},
                                           EncodingCase{"utf7", 5, TextEncoding::Utf7}),
                         testsupport::RowName());

// ---- Qt's own texts

TEST(QtTranslations, MissingFileLeavesQtsOwnTextsQuietly) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  // With no translation file in the folder, nothing is installed and the result is null. Qt's
  // texts stay untranslated, so a QFileSystemModel header still reads "Name".
  EXPECT_EQ(installQtTranslations(empty.path()), nullptr);
  EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Name"), QStringLiteral("Name"));
}

// Qt's translations as the programs load them (qt6-translations-l10n), removed again after
// each test: the other tests of this program see Qt's own texts.
class QtTranslationsTest : public FileDialogTest {
 protected:
  void SetUp() override {
    FileDialogTest::SetUp();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The test is skipped, not failed, when Qt's translations folder has no Japanese qtbase file.
    // The call without a folder then loads from that folder.
    if (!QFile::exists(folder + QStringLiteral("/qtbase_ja.qm")))
      GTEST_SKIP() << "qtbase_ja.qm is not installed (qt6-translations-l10n)";
    translator = installQtTranslations();
    ASSERT_NE(translator, nullptr);
  }
  void TearDown() override {
    // Null when SetUp skipped or failed. Otherwise the test owns the translator, removing it from
    // the application before deleting it so later tests see Qt's own texts.
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  QTranslator* translator = nullptr;
};

TEST_F(QtTranslationsTest, TheFileDialogsColumnsAndTheEditMenuAreJapanese) {
  QStringList columns;
  test::whenModal([&](QWidget* dialog) {
    // The file dialog's tree view is found by object name. If it is missing, columns stays empty
    // and the check below fails rather than crashing.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view != nullptr) {
      for (int i = 0; i < view->header()->count(); ++i)
        columns << view->model()->headerData(i, Qt::Horizontal).toString();
    }
    qobject_cast<QDialog*>(dialog)->reject();
  });
  dialogs.openFile(csvOptions());
  EXPECT_EQ(columns, QStringList({"名前", "サイズ", "タイプ", "更新日"}));

  QLineEdit edit;
  // createStandardContextMenu() returns a new menu that the caller owns, so unique_ptr deletes it.
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList items;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) items << action->text().section('\t', 0, 0);
  EXPECT_EQ(items, QStringList({"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)", "コピー(&C)",
                                "貼り付け(&P)", "削除", "すべてを選択"}));
}

TEST(EncodingNames, FollowTheEncodingOrder) {
  const QStringList names = textEncodingNames();
  // Indexing by the enum's cast value checks that the list follows the enum order.
  ASSERT_EQ(names.size(), 6);
  EXPECT_EQ(names[static_cast<int>(TextEncoding::Ansi)], QStringLiteral("ANSI"));
  EXPECT_EQ(names[static_cast<int>(TextEncoding::Utf16Be)],
            QStringLiteral("Unicode big endian (UTF-16BE)"));
  EXPECT_EQ(names[static_cast<int>(TextEncoding::Utf7)], QStringLiteral("UTF-7"));
}

TEST(Busy, NestedCallsBalance) {
  QtDialogs dialogs;
  // busy() counts its calls: two trues need two falses before the override cursor goes.
  dialogs.busy(true);
  dialogs.busy(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  dialogs.busy(false);
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  dialogs.busy(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // A false with the count already at zero leaves no cursor behind and does not go below zero.
  dialogs.busy(false);  // one too many does no harm
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Busy, BoxesShownWhileBusyGetTheArrow) {
  QtDialogs dialogs;
  dialogs.busy(true);
  // Starts as the wait cursor, so the check fails if the callback never runs.
  Qt::CursorShape during = Qt::WaitCursor;
  test::whenModal([&](QWidget* dialog) {
    during = QApplication::overrideCursor()->shape();
    qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::Ok)->click();
  });
  dialogs.message(QStringLiteral("変換が完了しました。"), MessageKind::Information,
                  MessageButtons::Ok);
  // A box shown while busy gets the arrow cursor, and the wait cursor is back once message()
  // returns.
  EXPECT_EQ(during, Qt::ArrowCursor);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Balances the busy(true) above, so no override cursor outlives the test.
  dialogs.busy(false);
}

}  // namespace
}  // namespace talvo
