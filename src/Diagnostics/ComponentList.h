#pragma once

// The units the scanner reports, each with its name and version, as the Check Device
// dialog lists them and the command line prints them.

#include <string>
#include <vector>

class CScanner;

struct ComponentEntry {
    std::string name;
    std::string version;
};

inline constexpr int kMaxComponents = 100;

// Indexes 0 to 99 until the first that gives nothing (an all-zero entry or a failed
// read, which is dropped).
std::vector<ComponentEntry> ReadComponentList(CScanner& scanner);
