#pragma once

// The friendly-name patterns of the scanners that the program connects to over the
// still-image layer, in the order they are tried.

#include <string>
#include <vector>

inline const std::vector<std::string>& StillImageDevicePatterns()
{
    static const std::vector<std::string> patterns = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                                      "STI\\NORVALE KV-30 USB"};
    return patterns;
}
