#pragma once

// "ledAdjustment.txt" in the temporary folder: the monitor's eighteen current values as
// pairs of lines, a name and then its value in decimal.

#include "Scanner/AdjustmentData.h"

#include <string>

namespace LedAdjustmentFile {

inline constexpr const char* kFileName = "ledAdjustment.txt";
// The temporary folder's ledAdjustment.txt.
std::string Path();

std::string Text(const AdjustmentData& data);
// Creates or empties the file; false with the system's reason when it cannot be written.
bool Write(const std::string& path, const AdjustmentData& data, std::string& error);

enum class ReadResult { Read, Missing, Failed };
// Reads name and value lines in pairs to the end of the file and stores every value
// whose name matches exactly (gains and offsets keep their low 8 bits, LEDs their low
// 16); other names are ignored. A file that is not the user's own regular file is not
// read (Failed, with the reason).
ReadResult Read(const std::string& path, AdjustmentData& data, std::string& error);
// The same on text already read.
void Apply(const std::string& text, AdjustmentData& data);

} // namespace LedAdjustmentFile
