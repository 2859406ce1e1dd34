// Training runs on the headless host: the data module on a fresh database, the settings a
// window would fill, and a host that records what the run hands back.
#pragma once

#include <functional>
#include <vector>

#include "base/seams.h"
#include "runs/training_run.h"
#include "tests/support/learning_rows.h"
#include "tests/support/procf_fixture.h"

namespace talvo::test {

// A 2-3-1 sigmoid network on project 1, case 1, learning the data IDs 1..last of the group with
// fixed initial values, full batches and per-project parameters.
inline RunSettings networkSettings(int group, int last, int loops) {
  RunSettings s;
  s.project = 1;
  s.caseId = 1;
  s.group = group;
  s.inputs = 2;
  s.hiddenLayers = 1;
  s.hiddenNodes = {3, 0, 0};
  s.outputs = 1;
  s.learnRatio = 0.1;
  s.wini = 0.3;
  s.loops = loops;
  s.batch = last;
  s.dataid1 = 1;
  s.dataid2 = last;
  s.groupStep = 1;
  s.xa.fill(1);
  s.za.fill(1);
  return s;
}

// Records the fields a run hands back; scripts stand for what a person does meanwhile.
class RecordingRunHost : public HeadlessRunHost {
 public:
  void fieldsChanged(const RunSettings& s) override { fields.push_back(s); }
  void showGraphPage() override { ++graphPages; }
  void drawChart() override { ++charts; }
  void handleEvents() override {
    if (onEvents) onEvents(*this);
  }

  // The group the fields show, -1 before the run showed one.
  double shownGroup() const {
    return fields.empty() ? -1 : static_cast<double>(fields.back().group);
  }
  bool leftDisabled(HostPanel panel) const {
    const auto it = enabled.find(panel);
    return it != enabled.end() && !it->second;
  }

  std::vector<RunSettings> fields;
  int graphPages = 0;
  int charts = 0;
  std::function<void(RecordingRunHost&)> onEvents;
};

template <class Param>
class BasicRunTest : public testsupport::BasicProcfTest<Param> {
  using Base = testsupport::BasicProcfTest<Param>;

 protected:
  void SetUp() override {
    Base::SetUp();
    previous_ = setDialogs(&dialogs_);
  }
  void TearDown() override {
    setDialogs(previous_);
    Base::TearDown();
  }

  QString lastMessage() const {
    return dialogs_.asked.isEmpty() ? QString() : dialogs_.asked.last().text;
  }

  ScriptedDialogs dialogs_;
  Dialogs* previous_ = nullptr;
  RecordingRunHost host_;
  RunOutcome outcome_;
};

class RunTest : public BasicRunTest<db::BackendKind> {};

}  // namespace talvo::test
