// The embedded database files this process has open. Opening and closing any descriptor of one
// of them (or of its -wal, -shm or -journal file) drops every lock the process holds on it, and
// writing one as a text file destroys it: file names a user gives are checked here first.
#pragma once

#include <QString>

namespace talvo {

// The database layer registers each SQLite file while a connection to it is open; a file opened
// twice is registered twice and stays registered until both are closed.
void registerOpenDatabaseFile(const QString& path);
void unregisterOpenDatabaseFile(const QString& path);

// The open database file that `path` names (through any link), or its -wal, -shm or -journal
// file; empty when it names none of them. Only stat(): no descriptor is opened.
QString openDatabaseFileNamedBy(const QString& path);

}  // namespace talvo
