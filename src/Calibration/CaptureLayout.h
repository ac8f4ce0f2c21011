#pragma once

#include "Calibration/LevelLine.h"

#include <array>
#include <utility>

class CSetting;

// How a captured line (after unpacking) divides into sides and front-end channels.
namespace CaptureLayout {

// Front and back of a feeder line: its halves; with three samples per pixel the front
// halves of the three component planes joined in component order, and the back halves.
std::pair<LevelLine, LevelLine> Sides(const LevelLine& line, int samplesPerPixel);

// The part of the line each front-end channel (1..3 at index 0..2) sees, and whether it
// takes part: feeder duplex: front, back; feeder one side: the line; flatbed colour: red,
// blue, green samples; flatbed gray: -, even pixels, odd pixels.
struct Channels {
    std::array<LevelLine, 3> part;
    std::array<bool, 3> takesPart{};
};
Channels ChannelParts(const LevelLine& line, const CSetting& setting);

} // namespace CaptureLayout
