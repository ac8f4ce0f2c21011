#pragma once

#include <string>

// The one log of the process. Each call appends one record, prefixed with the local
// time to the millisecond and the calling thread's identifier; lone line feeds become
// carriage return and line feed. Nothing is written until StartLog has named a file.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets the log file name and deletes any file of that name.
void StartLog(const std::string& path);
// Back to "logging off" (tests).
void StopLog();
std::string LogFileName();

// The line-break conversion of LogPrintf: every LF not preceded by CR becomes CR LF.
std::string ConvertLineBreaks(const std::string& text);
