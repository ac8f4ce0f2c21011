#pragma once

// What a calibration found, as the JSON object that toviktool-cli prints with --json and
// that the station record of a calibration keeps as its values, from the command line and
// the dialog program alike.

#include <nlohmann/json.hpp>

#include <string>

struct AnaproTriple;
struct CalibrationRecord;
struct LedPair;
struct SequenceRecord;

// Gains, offsets and the LEDs of both sides (every LED, YG too), as the command line's
// adjustment-data and the CMOS monitor's records give a set of front-end values.
nlohmann::json AdjustmentValuesJson(const AnaproTriple& gain, const AnaproTriple& offset,
                                    const LedPair& leds);

// The sensor calibration: the scanner, the date, the connect check, per mode the LEDs,
// gains, offsets, black and white levels, every check and the time taken, the write-back
// and the reconnection; stage names what ran ("full", "led", ...).
nlohmann::json CalibrationJson(const CalibrationRecord& record, const std::string& stage);
// An adjustment sequence: the sensor part as above when it ran, then each stage's outcome,
// the double-feed and the registration adjustments.
nlohmann::json SequenceJson(const SequenceRecord& sequence, const CalibrationRecord& sensor,
                            const std::string& stage);
