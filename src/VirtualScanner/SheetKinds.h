#pragma once

// The kinds of sheet the feeder can hold, by name, each with its generator (one file per
// kind, derived from PageGenerator).

#include "VirtualScanner/PageGenerator.h"

#include <memory>
#include <string>
#include <vector>

// The generator of a kind of sheet; nullptr for a kind there is none of.
std::unique_ptr<PageGenerator> MakePageGenerator(const std::string& kind);
// The kinds MakePageGenerator knows, the default first.
std::vector<std::string> PageGeneratorKinds();
