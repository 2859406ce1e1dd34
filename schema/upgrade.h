// The schema upgrade every start of the main program runs before anything else touches the
// database. The catalog is its only memory: on an up-to-date database it sends only its probes.
#pragma once

namespace talvo {

class DataModule;

// Runs the steps on dataModule.auxQuery. Failing ALTER and CREATE statements are logged by
// runSql under the step's label and the sequence goes on. A failing column or precision probe
// (typically an unreachable database) ends the sequence with db::DbError for the caller's
// default error report.
void runSchemaUpgrade(DataModule& dataModule);

// Throws db::DbError, naming the missing tables and the set-up command, when the database
// lacks any of the base tables: the upgrade would otherwise dress an empty or foreign database
// up with tables of its own, and the first command fail on a missing Proj.
void requireBaseTables(DataModule& dataModule);

}  // namespace talvo
