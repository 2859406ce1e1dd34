// The schema upgrade every start of the main program runs before anything else touches the
// database. The catalog is its only memory: on an up-to-date database it sends only its probes.
#pragma once

namespace talvo {

class TPROCF;

// Runs the steps on procf.Qry3. Failing ALTER and CREATE statements are logged by
// Zsql under the step's label and the sequence goes on. A failing column or precision probe
// (typically an unreachable database) ends the sequence with db::DbError for the caller's
// default error report.
void runSchemaUpgrade(TPROCF& procf);

}  // namespace talvo
