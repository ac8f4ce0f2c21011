#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the registration adjustment measured and stored.
struct RegistrationRecord {
    bool ran = false;
    bool done = false;
    int16_t offBefore = 0, onBefore = 0; // the scanner's pair before the adjustment
    int32_t reference = 0;               // C: the pair written for the measuring page (C, -C)
    int32_t column = 0;                  // pixel column sampled
    int32_t pageLines = 0;
    int32_t topDark = 0, bottomDark = 0; // lOn, lOff
    int16_t off = 0, on = 0;             // the pair stored
    bool restored = false;               // an error put the pair before back
    std::string debugImage;              // path of the saved page, when it was saved
};

// What the double-feed adjustment found, pass by pass.
struct DfdRecord {
    bool ran = false;
    bool film = false;
    bool done = false;       // the adjustment went through to its end
    std::string outcome;     // empty when done; else the message that ended it
    int32_t lightTarget = 0; // G at the start
    int32_t range = 0;
    int32_t coefficient = 0;
    int32_t thickness = 0;
    int32_t driveLevel = -1; // DA found by the light search; -1 when it did not converge
    int32_t searchPasses = 0;
    int32_t initialTarget = 0;     // T read after the light search
    int32_t finalTarget = 0;       // the thickness target written last
    std::vector<int32_t> readings; // thickness value e of each pass
    int32_t newLightTarget = -1;   // film: the light target it leaves for the program's run
};
