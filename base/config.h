// The configuration file's name and section, the log's name, and the built-in connection
// values: all the table preparation tool shares with the main program besides the schema.
#pragma once

namespace talvo {

// Built-in connection values and the configuration file's fallbacks. The three server
// defaults name a local SQL Server Express instance; on this platform any of them selects the
// embedded database.
namespace defaults {
inline constexpr const char* kServerBuiltIn = "TALVODB\\sqlexpress";
inline constexpr const char* kServerKeyMissing = "TALVOSERVER\\sqlexpress";
inline constexpr const char* kServerToolKeyMissing = "TALVOPREP\\sqlexpress";
inline constexpr const char* kDatabaseBuiltIn = "talvo";
inline constexpr const char* kUserBuiltIn = "utkmjx";
inline constexpr const char* kDatabaseKeyMissing = "Polvane";
inline constexpr const char* kUserKeyMissing = "pvuser";
}  // namespace defaults

inline constexpr const char* kConfigFileName = "TalvoAItool.ini";
inline constexpr const char* kLogFileName = "TalvoAItoollog.txt";
inline constexpr const char* kConfigSection = "SYSTEM";
// Seconds a database server has to answer a connect; missing or unreadable: 30.
inline constexpr const char* kConnectTimeoutKey = "CONNECT_TIMEOUT";

}  // namespace talvo
