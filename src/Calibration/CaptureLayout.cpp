/*
 * Divides an averaged capture line by scan side or by front-end channel. ChannelParts uses Sides
 * for duplex feeder lines and picks the samples apart for the flatbed; channels that take no part
 * keep an empty line.
 */
#include "Calibration/CaptureLayout.h"

#include "Scanner/Setting.h"

namespace CaptureLayout {

std::pair<LevelLine, LevelLine> Sides(const LevelLine& line, int samplesPerPixel)
{
    if (samplesPerPixel != 3)
        return line.Halves();
    std::pair<LevelLine, LevelLine> sides;
    for (const LevelLine& plane : line.Thirds()) {
        auto [front, back] = plane.Halves();
        sides.first.Append(front);
        sides.second.Append(back);
    }
    // The joined lines stand for the same captured lines as the source, so its count is carried
    // over.
    sides.first.SetLineCount(line.LineCount());
    sides.second.SetLineCount(line.LineCount());
    return sides;
}

Channels ChannelParts(const LevelLine& line, const CSetting& setting)
{
    Channels c;
    if (setting.m_SensorPath != 32) {
        if (setting.m_duplex) {
            auto [front, back] = Sides(line, setting.m_samplesPerPixel);
            c.part[0] = std::move(front);
            c.part[1] = std::move(back);
            c.takesPart = {true, true, false};
        } else {
            c.part[0] = line;
            c.takesPart = {true, false, false};
        }
    } else if (setting.m_samplesPerPixel == 3) {
        std::vector<LevelLine> rgb = line.DeinterleaveBy3();
        c.part[0] = std::move(rgb[0]);
        // Channel 2 sees blue and channel 3 green, hence the swapped indices.
        c.part[1] = std::move(rgb[2]);
        c.part[2] = std::move(rgb[1]);
        c.takesPart = {true, true, true};
    } else {
        auto [even, odd] = line.DeinterleaveBy2();
        c.part[1] = std::move(even);
        c.part[2] = std::move(odd);
        c.takesPart = {false, true, true};
    }
    return c;
}

} // namespace CaptureLayout
