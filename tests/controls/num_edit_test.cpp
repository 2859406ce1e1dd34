/*
 * Tests NumEdit, a numeric line edit that shows its value through a display format while unfocused
 * and the plain number while being edited. Typed text becomes the value when the focus moves to
 * another widget of the same window. The fixture puts the field and a neighbouring QLineEdit in an
 * active dialog and starts with the focus on the neighbour. Tests then drive entering, typing and
 * leaving through real focus changes and key clicks. Parameter rows cover display formats and
 * typed texts; the other tests cover ranges and the refused signal, signal order, max length, key
 * handling, and read-only and disabled fields.
 */
#include "ui/controls/num_edit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <ostream>

#include "tests/support/row_name.h"
#include "tests/support/widget_test_support.h"

namespace talvo {
namespace {

// A field and a neighbour to leave it for, in an active window.
class NumEditTest : public ::testing::Test {
 protected:
  // Widgets parented to the window are owned by it and go with the fixture.
  // ASSERT_NO_FATAL_FAILURE passes a fatal failure inside the helper up, so SetUp stops there
  // instead of running the test on an inactive window.
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    field = new NumEdit(&window);
    other = new QLineEdit(&window);
    layout->addWidget(field);
    layout->addWidget(other);
    ASSERT_NO_FATAL_FAILURE(test::showActive(window));
    // The field must start unfocused, so the first enter() is a real focus-in that switches it to
    // its editing text.
    other->setFocus(Qt::OtherFocusReason);
  }

  // An OK button that Enter presses unless the field keeps the key.
  void addDefaultButton() {
    // The default button is what a dialog clicks on Enter, and clicked is connected to accept().
    // So window.result() turning Accepted is the sign that Enter got past the field.
    auto* okButton = new QPushButton(QStringLiteral("OK"), &window);
    okButton->setDefault(true);
    window.layout()->addWidget(okButton);
    // The window is already visible when the button is added, so the button is shown here at once.
    okButton->show();
    QObject::connect(okButton, &QPushButton::clicked, &window, &QDialog::accept);
  }

  // TabFocusReason is a focus change a person makes within the window.
  // FocusLostToAnotherWindowIsNoLeave shows that ActiveWindowFocusReason is handled differently.
  void enter() { field->setFocus(Qt::TabFocusReason); }
  void leave() { other->setFocus(Qt::TabFocusReason); }
  void typeInto(const QString& text) {
    // Entering first switches the field to its plain editing text. Select-all and Delete then
    // clear it, so the keys replace the text instead of adding to it. An empty text leaves the
    // field empty, which the empty_is_zero row reads as 0.
    enter();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
  }

  // A QDialog, not a plain widget, so a default button can accept it and result() reports whether
  // it did.
  QDialog window;
  NumEdit* field = nullptr;
  QLineEdit* other = nullptr;
};

// One display case: a format pattern, a value to set, and the exact text expected while the field
// is unfocused.
struct FormatCase {
  const char* name;
  const char* format;
  double value;
  const char* shown;
};
// GoogleTest calls this to print a parameter in failure output; the row name alone keeps messages
// short.
void PrintTo(const FormatCase& row, std::ostream* os) { *os << row.name; }

class NumEditFormatTest : public NumEditTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(NumEditFormatTest, ShowsValueWithFormatAndPlainNumberWhileEditing) {
  const FormatCase& c = GetParam();
  field->setDisplayFormat(QString::fromUtf8(c.format));
  // For count_rounded, "#,##0" shows 3.7 as "4", but the value itself stays 3.7: the format rounds
  // only what is shown.
  field->setValue(c.value);
  EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
  EXPECT_TRUE(field->alignment() & Qt::AlignRight);

  enter();
  // Compared as a number, so any plain form that reads back as the value passes. For count_rounded
  // the editing text must read back as 3.7, not 4.
  EXPECT_EQ(field->text().toDouble(), c.value) << field->text().toStdString();
  leave();
  EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
  // Entering and leaving without typing must keep the value exact, not the number reparsed from
  // the rounded display.
  EXPECT_EQ(field->value(), c.value);
}

// coefficient_cut shows 0.1234567 rounded to the five optional decimals, "0.12346". rate_zero
// shows plain "0", because optional '#' digits and a decimal point with nothing after it are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Formats, NumEditFormatTest,
    ::testing::Values(FormatCase{"count", "#,##0", 1234567, "1,234,567"},
                      FormatCase{"count_rounded", "#,##0", 3.7, "4"},
                      FormatCase{"negative_count", "#,##0", -2500, "-2,500"},
                      FormatCase{"coefficient", "#,##0.#####", 1234.5, "1,234.5"},
                      FormatCase{"coefficient_cut", "#,##0.#####", 0.1234567, "0.12346"},
                      FormatCase{"rate", "0.##########", 0.001, "0.001"},
                      FormatCase{"rate_zero", "0.##########", 0, "0"}),
    testsupport::RowName());

struct TypedCase {
  const char* name;
  const char* typed;
  double expected;  // the previous value 7 when the text is no number
};
void PrintTo(const TypedCase& row, std::ostream* os) { *os << row.name; }

class NumEditTypedTest : public NumEditTest, public ::testing::WithParamInterface<TypedCase> {};

// Every row leaves the field by a real focus change. Characters the field does not accept never
// reach the text: "1a2b" is taken as 12 and "1,5" as 15. Text that is not a complete number, or
// overflows a double as "1e999" does, brings back the previous 7.
TEST_P(NumEditTypedTest, TakesTypedTextOverOnLeave) {
  const TypedCase& c = GetParam();
  field->setDisplayFormat(QStringLiteral("#,##0.#####"));
  field->setValue(7);
  typeInto(QString::fromUtf8(c.typed));
  leave();
  EXPECT_EQ(field->value(), c.expected);
  EXPECT_FALSE(field->isEditing());
}

// empty_is_zero makes an empty field 0, not the previous value. Only incomplete or overflowing
// text restores.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumEditTypedTest,
    ::testing::Values(
        TypedCase{"integer", "42", 42}, TypedCase{"negative", "-3.5", -3.5},
        TypedCase{"plus_sign", "+12", 12}, TypedCase{"exponent", "1.5e3", 1500},
        TypedCase{"leading_point", ".25", 0.25}, TypedCase{"empty_is_zero", "", 0},
        TypedCase{"letters_not_accepted", "1a2b", 12}, TypedCase{"comma_not_accepted", "1,5", 15},
        TypedCase{"lone_sign_restores", "-", 7}, TypedCase{"lone_point_restores", ".", 7},
        TypedCase{"open_exponent_restores", "2e", 7}, TypedCase{"overflow_restores", "1e999", 7}),
    testsupport::RowName());

// A ranged field refuses a typed number outside as it refuses text that is no number: it keeps
// its value and says what it takes. While the text is being typed, value() (read by a button
// that leaves the focus in the field) is never the refused number.
TEST_F(NumEditTest, RangedFieldKeepsItsValueAndSaysWhatItTakes) {
  field->setDisplayFormat(QStringLiteral("#,##0"));
  // Both ends 1 and 5000 are allowed here; OpenRangeRefusesItsEnds shows the third argument that
  // excludes them.
  field->setRange(1, 5000);
  field->setValue(2000);
  // The spy is made after setValue, so it counts refusals only.
  QSignalSpy refused(field, &NumEdit::refused);
  typeInto(QStringLiteral("100000"));
  // Read before leaving, as a button that keeps the focus in the field would read it. The
  // out-of-range 100000 is never the value, even for a moment.
  EXPECT_EQ(field->value(), 2000);
  leave();
  EXPECT_EQ(field->value(), 2000);
  EXPECT_EQ(field->text(), QStringLiteral("2,000"));
  ASSERT_EQ(refused.count(), 1);
  // The message gives the range formatted with the display format, so 5000 appears as "5,000".
  EXPECT_EQ(refused.at(0).at(0).toString(), QStringLiteral("1～5,000の範囲で入力してください。"));

  // Letters are not accepted, so only "-" reaches the text. A lone sign is no number, so this
  // refusal carries the "enter a number" message instead of the range.
  typeInto(QStringLiteral("x-"));
  leave();
  ASSERT_EQ(refused.count(), 2);
  EXPECT_EQ(refused.at(1).at(0).toString(), QStringLiteral("数値を入力してください。"));

  // A command that takes the field over itself learns of the refusal.
  typeInto(QStringLiteral("0"));
  // commit() takes the text over without the focus moving and returns whether it was accepted. 0
  // is below 1, so it fails, the value stays, and refused is emitted here as well.
  EXPECT_FALSE(field->commit());
  EXPECT_EQ(field->value(), 2000);

  // 5000 is the upper end of the closed range, and as an accepted number it is readable as value()
  // while still being typed.
  typeInto(QStringLiteral("5000"));
  EXPECT_EQ(field->value(), 5000);
  EXPECT_TRUE(field->commit());
  leave();
  EXPECT_EQ(field->value(), 5000);
  // Three refusals: 100000, "x-" and the committed 0. The accepted 5000 adds none, and leaving
  // after a successful commit does not refuse again.
  EXPECT_EQ(refused.count(), 3);
}

TEST_F(NumEditTest, OpenRangeRefusesItsEnds) {
  field->setDisplayFormat(QStringLiteral("0.##########"));
  // With true as the third argument, 0 and 1 are refused like -0.5 outside them. The message adds
  // a note naming both ends.
  field->setRange(0, 1, true);
  field->setValue(0.5);
  QSignalSpy refused(field, &NumEdit::refused);
  for (const char* text : {"0", "1", "-0.5"}) {
    typeInto(QString::fromUtf8(text));
    leave();
    EXPECT_EQ(field->value(), 0.5) << text;
  }
  ASSERT_EQ(refused.count(), 3);
  EXPECT_EQ(refused.at(0).at(0).toString(),
            QStringLiteral("0～1の範囲で入力してください。(0,1は不可)"));
  // 0.0001 is just inside the open range, so it is accepted.
  typeInto(QStringLiteral("0.0001"));
  leave();
  EXPECT_EQ(field->value(), 0.0001);
}

TEST_F(NumEditTest, RestoredTextIsTheFormattedPreviousValue) {
  field->setDisplayFormat(QStringLiteral("#,##0"));
  field->setValue(1500);
  // "1e" is an incomplete exponent. What comes back is 1500 formatted as "1,500", not the plain
  // "1500" shown while editing.
  typeInto(QStringLiteral("1e"));
  leave();
  EXPECT_EQ(field->text(), QStringLiteral("1,500"));
}

TEST_F(NumEditTest, LeavingUnchangedKeepsTheExactValue) {
  field->setDisplayFormat(QStringLiteral("#,##0"));
  // 0.1 + 0.2 is not exactly 0.3 in doubles, and "#,##0" shows it as "0". Leaving untouched text
  // must neither round the value through either text form nor emit valueChanged.
  field->setValue(0.1 + 0.2);
  QSignalSpy changed(field, &NumEdit::valueChanged);
  enter();
  leave();
  EXPECT_EQ(field->value(), 0.1 + 0.2);
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(NumEditTest, ExitedComesOnceAfterTheValueIsTakenOver) {
  QList<double> seenOnExit;
  QObject::connect(field, &NumEdit::exited, [&] { seenOnExit << field->value(); });
  QSignalSpy changed(field, &NumEdit::valueChanged);
  typeInto(QStringLiteral("25"));
  // An accepted number typed into the field becomes value() before the focus leaves. exited must
  // not have fired yet.
  EXPECT_EQ(field->value(), 25) << "the typed number is readable before the leave";
  EXPECT_TRUE(seenOnExit.isEmpty());
  leave();
  // exited fires once, on the leave, and its handler already reads the taken-over 25. valueChanged
  // also fires once, carrying 25.
  EXPECT_EQ(seenOnExit, QList<double>{25});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toDouble(), 25);
}

TEST_F(NumEditTest, FocusLostToAnotherWindowIsNoLeave) {
  QSignalSpy exited(field, &NumEdit::exited);
  typeInto(QStringLiteral("9"));
  // A focus-out caused by the window losing activation is sent directly, with no second window.
  // The field stays in editing mode with the typed "9" and emits no exited.
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(field, &out);
  EXPECT_EQ(exited.count(), 0);
  EXPECT_TRUE(field->isEditing());
  EXPECT_EQ(field->text(), QStringLiteral("9"));
}

TEST_F(NumEditTest, MaxLengthLimitsTypingNotTheFormattedText) {
  field->setDisplayFormat(QStringLiteral("#,##0"));
  field->setMaxLength(9);
  // The limit of 9 cuts the 11 typed digits to the first nine.
  typeInto(QStringLiteral("12345678901"));
  EXPECT_EQ(field->text(), QStringLiteral("123456789"));
  leave();
  EXPECT_EQ(field->value(), 123456789);
  // The formatted text is 11 characters, longer than the limit, yet it is shown whole.
  EXPECT_EQ(field->text(), QStringLiteral("123,456,789"));
}

TEST_F(NumEditTest, ValueLongerThanMaxLengthIsShownWholeWhenEntered) {
  field->setMaxLength(3);
  // A value set from code may be longer than the typing limit.
  field->setValue(123456);
  enter();
  // Entering shows all six digits despite the limit of 3. Leaving unchanged keeps 123456 rather
  // than a text cut to three.
  EXPECT_EQ(field->text(), QStringLiteral("123456"));
  leave();
  EXPECT_EQ(field->value(), 123456);
}

TEST_F(NumEditTest, KeyPressedReportsKeyAndModifiers) {
  QSignalSpy keys(field, &NumEdit::keyPressed);
  enter();
  QTest::keyClick(field, Qt::Key_5);
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_GE(keys.count(), 2);  // the Shift key itself may come in between
  EXPECT_EQ(keys.first().at(0).toInt(), Qt::Key_5);
  EXPECT_EQ(keys.last().at(0).toInt(), Qt::Key_Return);
  EXPECT_EQ(keys.last().at(1).value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
}

// The handler calls swallowKey() on Return or Enter and moves the focus itself. The key then stops
// at the field, and the focus move counts as an ordinary leave that takes over the typed 8.
TEST_F(NumEditTest, SwallowedEnterMovesFocusWithoutReachingTheDialog) {
  addDefaultButton();
  QObject::connect(field, &NumEdit::keyPressed, [&](int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      field->swallowKey();
      other->setFocus(Qt::TabFocusReason);
    }
  });
  QSignalSpy exited(field, &NumEdit::exited);
  typeInto(QStringLiteral("8"));
  QTest::keyClick(field, Qt::Key_Return);
  // result() becomes Accepted only through accept(), so Rejected means the default button was
  // never clicked.
  EXPECT_EQ(window.result(), QDialog::Rejected) << "Enter reached the default button";
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(other->hasFocus());
  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(field->value(), 8);
}

// The counterpart: without swallowKey() the Return goes on to the dialog, and its default button
// accepts.
TEST_F(NumEditTest, EnterNotSwallowedReachesTheDialog) {
  addDefaultButton();
  enter();
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST_F(NumEditTest, DoubleClickIsReported) {
  QSignalSpy doubleClicked(field, &NumEdit::doubleClicked);
  QTest::mouseDClick(field, Qt::LeftButton);
  EXPECT_EQ(doubleClicked.count(), 1);
}

TEST_F(NumEditTest, ReadOnlyFieldKeepsItsValueAndFormat) {
  field->setDisplayFormat(QStringLiteral("#,##0"));
  field->setValue(2000);
  // Read-only is set after the value, so the text already formatted stays.
  field->setReadOnly(true);
  QSignalSpy exited(field, &NumEdit::exited);
  enter();
  // A read-only field does not switch to its plain editing text on focus-in. Typed keys change
  // nothing, but leaving still emits exited once.
  EXPECT_EQ(field->text(), QStringLiteral("2,000"));
  QTest::keyClicks(field, QStringLiteral("5"));
  leave();
  EXPECT_EQ(field->value(), 2000);
  EXPECT_EQ(field->text(), QStringLiteral("2,000"));
  EXPECT_EQ(exited.count(), 1);
}

TEST_F(NumEditTest, TurningReadOnlyWhileEditingTakesTheTextOver) {
  typeInto(QStringLiteral("31"));
  // Turning read-only while editing acts as a leave: the typed 31 is taken over and editing ends.
  field->setReadOnly(true);
  EXPECT_FALSE(field->isEditing());
  EXPECT_EQ(field->value(), 31);
}

TEST_F(NumEditTest, InputMethodStaysOff) {
  // The input method stays off when the field is made, after read-only is turned on and off, and
  // on focus-in.
  EXPECT_FALSE(field->testAttribute(Qt::WA_InputMethodEnabled));
  field->setReadOnly(true);
  field->setReadOnly(false);
  EXPECT_FALSE(field->testAttribute(Qt::WA_InputMethodEnabled));
  enter();
  EXPECT_FALSE(field->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(NumEditTest, DisabledFieldTakesNoInput) {
  field->setValue(4);
  field->setEnabled(false);
  // A disabled field takes neither the focus from a click nor the keys typed afterwards.
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClicks(field, QStringLiteral("9"));
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(field->value(), 4);
}

TEST_F(NumEditTest, SetValueWhileEditingReplacesTheTypedText) {
  typeInto(QStringLiteral("77"));
  // setValue during editing replaces the typed "77" with the new plain number. Leaving then takes
  // over 5, not 77.
  field->setValue(5);
  EXPECT_EQ(field->text(), QStringLiteral("5"));
  leave();
  EXPECT_EQ(field->value(), 5);
}

TEST_F(NumEditTest, ValueChangedOnlyWhenTheValueChanges) {
  field->setValue(3);
  QSignalSpy changed(field, &NumEdit::valueChanged);
  // Setting the same 3 from code, and typing and leaving with 3, emit nothing. Only the move to 4
  // counts.
  field->setValue(3);
  typeInto(QStringLiteral("3"));
  leave();
  EXPECT_EQ(changed.count(), 0);
  field->setValue(4);
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace talvo
