#pragma once

#include <string>

// The one log of the process. Each call appends one record, prefixed with the local
// time to the millisecond and the calling thread's identifier; lone line feeds become
// carriage return and line feed. Nothing is written until StartLog has named a file.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets the log file name and deletes any file of that name: the dialog program starts
// each run with a fresh log.
void StartLog(const std::string& path);
// Sets the log file name and keeps what the file holds: later records are appended. For
// programs that share the log with the dialog program and must not wipe its records.
void AppendToLog(const std::string& path);
// Back to "logging off" (tests).
void StopLog();
std::string LogFileName();

// A line for the debugger output: written to standard error as it stands and appended
// to the log, so that it is seen also while the log is off.
void LogAndDebugOutput(const char* line);

// How long a record waits for a lock on the log file that another writer holds before it
// is dropped.
inline constexpr int kLogLockWaitMs = 5;

// The line-break conversion of LogPrintf: every LF not preceded by CR becomes CR LF.
std::string ConvertLineBreaks(const std::string& text);
