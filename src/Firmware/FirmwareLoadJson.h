#pragma once

// What a firmware load did, as the JSON object that toviktool-cli prints with --json and
// that the station record of a load keeps as its values, from the command line and the
// Firm Load dialog alike.

#include <nlohmann/json.hpp>

struct FirmwareLoadReport;

// The regions (erased, written, compared), the totals, the result ("loaded", "failed",
// "stopped"), where a failure happened and what the flash holds.
nlohmann::json FirmwareLoadJson(const FirmwareLoadReport& report);
