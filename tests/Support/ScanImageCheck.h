#pragma once

// A scanned image of the virtual scanner's test chart checked by an independent reader
// (check_scan_image.py: PIL for BMP, ImageMagick for TIFF): the side mark, the wedge's
// direction and the colour patches of each side where they belong.

#include "Support/ProcessRunner.h"
#include "VirtualScanner/PageGenerator.h"

#include <string>

struct ExpectedScanImage {
    int width = 0; // pixels of one side
    int lines = 0;
    int sides = 1; // 2: front on the left, back on the right
    int resolution = 200;
    int top = 0; // dark lines before the leading edge
    bool colour = false;
    int fullScale = 255; // 255 for 8-bit files, 4095 for the 12-bit samples of a TIFF
};

inline std::string ExpectedScanImageJson(const ExpectedScanImage& s)
{
    using namespace PageChart;
    auto letters = [](int side) {
        std::string list;
        for (int k = 0; k < 4; ++k) {
            const Rgb c = PatchColour(side, k);
            const char letter = c.red > 2000 ? 'r' : c.green > 2000 ? 'g' : c.blue > 2000 ? 'b' : 'k';
            list += std::string(k ? "," : "") + "\"" + letter + "\"";
        }
        return "[" + list + "]";
    };
    auto n = [](const char* key, long long v) { return "\"" + std::string(key) + "\":" + std::to_string(v); };
    return "{" + n("width", s.width) + "," + n("lines", s.lines) + "," + n("sides", s.sides) + "," +
           n("resolution", s.resolution) + "," + n("top", s.top) + "," + n("full_scale", s.fullScale) +
           ",\"colour\":" + (s.colour ? "true" : "false") + ",\"chart\":{" + n("mark_top", kMarkTop) + "," +
           n("mark_bottom", kMarkBottom) + "," + n("front_mark_left", kFrontMarkLeft) + "," +
           n("back_mark_left", kBackMarkLeft) + "," + n("mark_width", kMarkWidth) + "," +
           n("wedge_top", kWedgeTop) + "," + n("wedge_bottom", kWedgeBottom) + "," +
           n("wedge_left", kWedgeLeft) + "," + n("wedge_right", kWedgeRight) + "," +
           n("patch_top", kPatchTop) + "," + n("patch_bottom", kPatchBottom) + "," +
           n("patch_left", kPatchLeft) + "," + n("patch_width", kPatchWidth) + "," + n("margin", kMargin) +
           ",\"patches\":[" + letters(0) + "," + letters(1) + "]}}";
}

// "ok" in out and exit code 0 when the image shows the chart as expected describes it.
inline ProcessResult CheckScanImage(const std::string& path, const ExpectedScanImage& expected)
{
    return RunProcess("/usr/bin/python3",
                      {TOVIK_TEST_SUPPORT_DIR "/check_scan_image.py", path, ExpectedScanImageJson(expected)});
}
