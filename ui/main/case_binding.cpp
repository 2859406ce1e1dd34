/*
 * Builds one table of show/read pairs, each holding a pointer to a main-window control and a
 * pointer to a CaseSettings member, so that one helper per control kind serves every field. The
 * table is made once, on the first call to caseBindings, and then reused. showCaseFields and
 * readCaseFields walk it in the same order. Members with no row are not touched by either.
 */
#include "ui/main/case_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/controls/num_edit.h"
#include "ui/main/talvoai1f.h"
#include "util/format.h"

namespace talvo {

namespace {

using W = TTalvoAI1F;
using S = CaseSettings;

// An index outside the list shows its first entry.
void setChoice(QComboBox* box, int index) {
  // An index of -1, or one past the end, shows entry 0: a stored 5 in a two-entry box shows the
  // first entry, and reading it back then gives 0.
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
}

// The lambdas capture the two member pointers by value, so each row carries its own control and
// member and needs no state of its own.
CaseBinding text(QLineEdit* W::*field, QString S::*m) {
  return {[=](W& w, const S& c) { (w.*field)->setText(c.*m); },
          [=](const W& w, S& c) { c.*m = (w.*field)->text(); }};
}

CaseBinding number(NumEdit* W::*field, double S::*m) {
  return {[=](W& w, const S& c) { (w.*field)->setValue(c.*m); },
          [=](const W& w, S& c) { c.*m = (w.*field)->value(); }};
}

// For int members: the double the field holds goes through truncInt before it is stored.
CaseBinding whole(NumEdit* W::*field, int S::*m) {
  return {[=](W& w, const S& c) { (w.*field)->setValue(c.*m); },
          [=](const W& w, S& c) { c.*m = truncInt((w.*field)->value()); }};
}

CaseBinding choice(QComboBox* W::*field, int S::*m) {
  return {[=](W& w, const S& c) { setChoice(w.*field, c.*m); },
          [=](const W& w, S& c) { c.*m = (w.*field)->currentIndex(); }};
}

// Indexes nvL and hiddenNodes by the same i, so row i of the form is hidden layer i of the
// settings.
CaseBinding hiddenNodes(std::size_t i) {
  return {[=](W& w, const S& c) { w.nvL[i]->setValue(c.hiddenNodes[i]); },
          [=](const W& w, S& c) { c.hiddenNodes[i] = w.nvL[i]->value(); }};
}

CaseBinding hiddenAct(std::size_t i) {
  return {[=](W& w, const S& c) { setChoice(w.cbactfunc[i], c.hiddenAct[i]); },
          [=](const W& w, S& c) { c.hiddenAct[i] = w.cbactfunc[i]->currentIndex(); }};
}

std::vector<CaseBinding> makeBindings() {
  // A table of data: one row per field, in the order the fields were always filled.
  std::vector<CaseBinding> t{text(&W::EdProject, &S::projectName), text(&W::Edcase, &S::caseName),
                             number(&W::nvnmax, &S::inputs),
                             number(&W::nvHlayer, &S::hiddenLayers)};
  // Only the first three hidden layers have rows here.
  for (std::size_t i = 0; i < 3; ++i) t.push_back(hiddenNodes(i));
  t.push_back(number(&W::nvZnode, &S::outputs));
  t.push_back(number(&W::nveata, &S::learnRatio));
  t.push_back(number(&W::nvclp, &S::loops));
  t.push_back(number(&W::nveini, &S::wini));
  for (std::size_t i = 0; i < 3; ++i) t.push_back(hiddenAct(i));
  t.push_back(choice(&W::cbactfunco, &S::outputAct));
  t.push_back({[](W& w, const S& c) { w.cbInLoop->setChecked(c.inLoop); },
               [](const W& w, S& c) { c.inLoop = w.cbInLoop->isChecked(); }});
  t.push_back(choice(&W::cberrorcalc, &S::errorCalc));
  t.push_back(number(&W::Nvbatch, &S::batch));
  // The date follows the data ID elsewhere; showing a case must not move it.
  t.push_back({[](W& w, const S& c) {
                 // The blocker lives only until this lambda returns, so setDate raises no signal
                 // to connected handlers. The read side needs no blocker because it only reads the
                 // date.
                 const QSignalBlocker quiet(w.Dtstart);
                 w.Dtstart->setDate(c.dataIdDate);
               },
               [](const W& w, S& c) { c.dataIdDate = w.Dtstart->date(); }});
  t.push_back(number(&W::NvGstep, &S::groupStep));
  t.push_back(number(&W::NvDataid1, &S::dataid1));
  t.push_back(number(&W::NvDataid2, &S::dataid2));
  t.push_back(number(&W::nvdataidpre, &S::dataidini));
  t.push_back(number(&W::nVhour, &S::groupidini));
  t.push_back(choice(&W::cbProjGrp, &S::projGrp));
  t.push_back(choice(&W::cbrandom1, &S::weiRandom));
  t.push_back(choice(&W::cbiniaddfunc, &S::iniAdd));
  t.push_back(whole(&W::nvHoldOut, &S::holdOut));
  t.push_back(whole(&W::nvMembers, &S::members));
  return t;
}

}  // namespace

const std::vector<CaseBinding>& caseBindings() {
  // A function-local static, initialised once even if first called from two threads, so every
  // later call returns the same table.
  static const std::vector<CaseBinding> bindings = makeBindings();
  return bindings;
}

void showCaseFields(TTalvoAI1F& window, const CaseSettings& settings) {
  for (const CaseBinding& b : caseBindings()) b.show(window, settings);
}

void readCaseFields(const TTalvoAI1F& window, CaseSettings& settings) {
  for (const CaseBinding& b : caseBindings()) b.read(window, settings);
}

}  // namespace talvo
