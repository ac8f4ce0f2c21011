#pragma once

#include <string>

struct CalibrationRecord;
struct SequenceRecord;

// The calibration certificate of one scanner: a self-contained HTML page (no scripts, no
// outside resources) with the scanner's identity and serial number, the date, the values
// of every mode, pass or fail of every check, and plots (inline SVG) of the black and
// white reference lines and the shading coefficients per side and mode. Texts that come
// from the scanner are escaped.
std::string CalibrationCertificateHtml(const CalibrationRecord& record);
// The same for an adjustment sequence: the sensor stages as they ran (sensor may be empty),
// then the outcome of every stage, the registration pair and the double-feed values.
std::string CalibrationCertificateHtml(const SequenceRecord& sequence, const CalibrationRecord& sensor);
