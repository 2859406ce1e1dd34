// "全グループ 学習" on several workers. Each worker is a thread with its own data module: its own
// engine (a copy of the caller's), its own samples and its own connection opened with the
// caller's connection settings. The calling thread hands the groups out in the order of the
// one-at-a-time walk, prepares each one as that walk does (per-group parameters, random initial
// values) and alone talks to the host; the workers only learn. The stored weights, per-group
// parameters and random values are the ones the one-at-a-time walk stores.
#pragma once

#include "runs/group_walk.h"
#include "runs/training_run.h"

namespace talvo {

// Learns the groups of the walk on `workers` threads (at most one per group handed out).
// The host is used from the calling thread only: it shows the groups running and done on status
// panel 1 and the elapsed time, handles events and reads the stop box while it waits. A stop
// hands out no further group; the running ones end as they would in the one-at-a-time walk. The
// first failing group in walk order ends the walk: no further group is handed out, the running
// ones finish, and its reports, messages and outcome (or its exception) come back to the caller
// as the one-at-a-time walk would leave them. Afterwards the settings, the outcome and the engine
// are those of the last group handed out (or of that failing group).
//
// `run` is called on the workers' threads with their data modules. The step between groups is
// the settings' group step (at least 1).
void trainAllGroupsInParallel(DataModule& dataModule, RunSettings& settings, RunHost& host,
                              RunOutcome& outcome, int workers, const TrainingRun& run = training);

// The same walk over the groups of `feed`; while the feed may still give groups, it waits for
// them with every worker idle.
void trainGroupsOfInParallel(GroupFeed& feed, DataModule& dataModule, RunSettings& settings,
                             RunHost& host, RunOutcome& outcome, int workers,
                             const TrainingRun& run = training);

// The all-groups command as the window and the command-line runner start it: the one-at-a-time
// walk when the data module's worker count is 1, else the walk on that many workers. The groups
// are the project's, or those `shared` hands out.
// After a stop, the outcome names the groups whose stored weights are not of the walk's network
// (the forecast refuses them), status panel 1 says so, and stopNote asks to learn them.
void learnAllGroups(DataModule& dataModule, RunSettings& settings, RunHost& host,
                    RunOutcome& outcome, GroupFeed* shared = nullptr);

// The note of a stopped walk on the outcome and status panel 1 (learnAllGroups calls it).
void noteUnfitGroups(DataModule& dataModule, const RunSettings& settings, RunHost& host,
                     RunOutcome& outcome);

// "1グループ学習" on a worker thread with its own data module, as the walk's workers learn: the
// calling thread makes the run's host calls on `host` in order, handles events while the run
// learns, and reads the stop box. A stop ends a plain run between two loops, which stores what
// the loops done so far learned (outcome.stopped, loopsDone); the adjustment stops between its
// trials. Afterwards the engine, settings and outcome are the run's, its messages are made, and
// an error of the run is thrown again.
void learnOneGroup(DataModule& dataModule, RunSettings& settings, RunHost& host,
                   RunOutcome& outcome, const TrainingRun& run = training);

}  // namespace talvo
