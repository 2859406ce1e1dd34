// Several networks per group, averaged: members 2..m learn after member 1 (the group's network
// of the weight tables) with its settings, each from initial values of its own.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "engine/talvo_engine.h"

namespace talvo {

class TPROCF;
class RunHost;
struct RunSettings;
struct RunOutcome;

// An engine of the network of `e` alone: its shape and activations, no samples.
TalvoEngine networkOf(const TalvoEngine& e);

// The members of the settings, within 1..kMaxMembers (the bound every field of it has).
int memberCount(const RunSettings& settings);

// Threads members 2..m learn on: procf.memberThreads, else learningWorkers(), at most m - 1.
int memberThreadCount(const TPROCF& procf, int members);

struct MemberLearning {
  std::vector<TalvoEngine> members;  // members 2..m: their networks alone, learned
  bool diverged = false;             // a member's error or weights ran away
  QString error;                     // a fault of a member's passes
  int failedMember = 0;
};

// Members 2..`members` from `first`, member 1's engine after its passes (shape, settings,
// samples): each starts from its stored initial values of (project, case, group, member), drawn
// and stored when there are none (uniform in [-Wini, Wini] when the case starts every weight at
// Wini, else drawn as the case draws), and learns `loops` loops. The database work runs on the
// calling thread, the passes on `threads` threads. Errors of the database reach the caller.
MemberLearning learnMembers(TPROCF& procf, const TalvoEngine& first, qint64 project, qint64 caseId,
                            qint64 group, int members, int loops, int threads);

// After the adjustment's final run (member 1, in procf.engine): members 2..m with the values it
// chose, stored with member 1 as one unit. A failure is reported (E801) and fails the outcome.
void learnMembersAfterAdjustment(TPROCF& procf, const RunSettings& settings, RunHost& host,
                                 RunOutcome& outcome);

}  // namespace talvo
