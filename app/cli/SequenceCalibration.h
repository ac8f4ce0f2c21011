#pragma once

// The adjustment sequences of "calibrate": full (the sensor calibration with its write-back,
// the reset and reconnection), all (full, then the double-feed and the registration
// adjustments), regist and dfd [--film]. They run the engine of the adjustment window's sequence mode; its
// message boxes become lines on standard error, and its questions are asked on the
// terminal (--yes answers them).

#include "cli/CommandSet.h"
#include "cli/OutputFile.h"

#include <memory>
#include <string>
#include <vector>

struct CalibrationRecord;

namespace cli {

struct SequenceArgs {
    bool film = false;
    bool yes = false;
};

bool IsSequenceStage(const std::string& stage);
// "full, all, regist, dfd", for the help and the usage errors.
const char* SequenceStageNames();
// --film and --yes of the calibrate command, and what the command line gave them.
std::vector<OptionDef> SequenceOptions();
SequenceArgs SequenceArgsFrom(const Arguments& arguments);
// The preflight of a sequence stage: checks the options and returns the work.
Work SequenceWork(const std::string& stage, const SequenceArgs& args, bool modeGiven,
                  std::shared_ptr<OutputFile> report);

// The sensor calibration's report lines and JSON (CalibrationCommands.cpp).
void ReportCalibration(Output& out, const CalibrationRecord& record, const std::string& stage);

} // namespace cli
