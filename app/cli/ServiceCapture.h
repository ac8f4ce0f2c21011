#pragma once

// The service capture of the command line ("capture", "scan --out FILE.tif"): the
// calibration subsystem's capture into an output file's temporary path, with the files it
// could not write named as the user knows them.

#include "cli/Context.h"
#include "cli/OutputFile.h"

class CScanner;

namespace cli {

// Runs CaptureRawImage, with the LEDs, gains and offsets the scanner holds, into file's
// temporary path and commits the TIFF. When image files
// could not be written, throws CliFailure (exit 1) naming them (the TIFF by its --out
// path); a TIFF written whole is committed all the same, since the sheet has gone through
// the scanner, and the report says so. Other command errors pass through.
void CaptureRawImageInto(CScanner& scanner, OutputFile& file, Context& c);

} // namespace cli
