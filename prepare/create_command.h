// The tool's non-interactive mode for set-up scripts:
//   tlvprepare --create [-S server] [-d database] [-U user] [-P password]
#pragma once

#include <QStringList>
#include <QTextStream>

namespace talvo {

// Whether the arguments (after the program path) ask for the non-interactive mode.
bool isCreateCommand(const QStringList& arguments);

// Connects (values not given come from the configuration file, else the tool's defaults),
// writes the configuration file, creates the missing base tables and the first operator, and
// tells on out what it did. Returns the exit status: 0 done, 1 failed (the reason on err),
// 2 bad arguments.
int runCreateCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace talvo
