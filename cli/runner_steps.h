// The runner's steps over the data interface: the day's original data loaded and converted on
// the project's stored settings.
#pragma once

#include <QString>

#include "base/command_host.h"
#include "datamodule/procf.h"

namespace talvo {

// The command-line runner's conversion: the interface opened on the project's stored settings,
// then converted with both options on. False with cmderror set when it fails.
bool convertStoredSettings(TPROCF& procf, qint64 project, int caseNumber, CommandHost& host);

// The command-line runner's loading of a day's original data file into NNORG, with the project's
// stored date item, time steps and mapping kept; start and end become the file's range. False
// with cmderror set ("E507 ...") when it fails.
bool loadOriginalForProject(TPROCF& procf, const QString& path, qint64 project, int caseNumber,
                            CommandHost& host);

}  // namespace talvo
