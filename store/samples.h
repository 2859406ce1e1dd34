// The learning rows of a project as the data list and the training read them.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/talvo_engine.h"

namespace talvo {

namespace db {
class Query;
}

// The wide learning-row query of the data list: the first 60000 rows of range 0 with their
// inputs and outputs side by side, ordered by data ID and group.
void makenniosql(int inputCount, int outputCount, QString& sql, TalvoEngine::Real projectId);

// The training query of a group and data ID range: every NNI and NNO row of the range, joined
// on data ID and range.
QString sampleQuery(std::int64_t group, std::int64_t project, TalvoEngine::Real dataid1,
                    TalvoEngine::Real dataid2);

// Loads the samples of project, the engine's GroupID and a range through `query`, opened as a
// server-side cursor, into the engine. `progress` is called with the sample count every 100
// samples. Stops at the sample limit (engine.sampleLimitReached() tells). Database errors
// reach the caller as db::DbError with nothing loaded.
void loadSamples(TalvoEngine& engine, db::Query& query, std::int64_t project,
                 TalvoEngine::Real dataid1, TalvoEngine::Real dataid2,
                 const std::function<void(int)>& progress = {});

// The groups with learning inputs (NNI rows of range 0) of a project, ascending, read whole
// through `query` (left closed), so that the caller may use the query again while it walks
// them. Database errors reach the caller as db::DbError.
std::vector<qint64> learningGroups(db::Query& query, qint64 project);

}  // namespace talvo
