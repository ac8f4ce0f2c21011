#pragma once

// The candidate names of SCSI-attached scanners: "ASPI\\" followed by the vendor and
// product fields as the device's inquiry data carry them from byte 8 on, e.g.
// "ASPI\\NORVALE KV-70". They follow the still-image patterns in the candidate list:
// first those of the setting "ASPI Names" of [General] (separated by ';'), then those
// given for one run.

#include <string>
#include <vector>

namespace AspiNames {

inline constexpr char kSection[] = "General";
inline constexpr char kKey[] = "ASPI Names";
inline constexpr char kPrefix[] = "ASPI\\";
// vendor (8), product (16) and revision (4)
inline constexpr size_t kMaxNameLength = 28;

// "NORVALE KV-70" -> "ASPI\\NORVALE KV-70"; a name with the prefix keeps it.
std::string Candidate(const std::string& name);
// Empty, or why the name (with or without the prefix) can never match a device.
std::string Check(const std::string& name);
// The candidates of a setting value: entries separated by ';', blanks before an entry
// dropped (blanks after it count), empty and impossible entries left out.
std::vector<std::string> Parse(const std::string& value);
// The still-image patterns of the program, then the setting's names, then oneRun's.
std::vector<std::string> ConnectionCandidates(const std::vector<std::string>& oneRun = {});

} // namespace AspiNames
