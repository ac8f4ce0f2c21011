#pragma once

// The ultrasonic double-feed sensor of the virtual scanner, 30 mm into the paper path
// between the feed sensor and the registration roller. Its drive register works as an
// attenuator: the higher the value, the lower the reading. Through one sheet of paper the
// receiver reads 200 - 0.6 x register; the test film, thinner, passes 1.2 times that; free
// air 1.8 times (each at most 255). AD byte 2 is that level, byte 3 (the thickness channel)
// 90 % of it through a sheet or the film and 95 % in free air, each with +-1 of seeded
// noise unless the adjust mode is on.

#include "VirtualScanner/PaperPath.h"

#include <cstdint>
#include <optional>
#include <string>

struct DoubleFeedFaults {
    // cover-open-on-dfd=N: the cover opens (and stays open) at the N-th write of the drive
    // register; the light search of the double-feed adjustment writes it once per pass.
    std::optional<uint64_t> coverOpenOnDrive;

    static bool IsKind(const std::string& kind);
    bool Add(const std::string& kind, const std::string& value, bool hasValue, std::string& error);
    static const char* Usage();
};

class DoubleFeedSensor {
public:
    static constexpr double kSensorMm = 30;

    DoubleFeedSensor(uint64_t seed, DoubleFeedFaults faults) : m_seed(seed), m_faults(faults) {}

    // Level through one sheet of the medium at this register value, without noise.
    static int Through(PaperPath::Medium medium, uint8_t driveRegister);
    static int FreeAir(uint8_t driveRegister);

    // The live reading of channel 2 (level) or 3 (thickness) with what lies at the sensor:
    // the film held in its gap, the sheet of the path over it, or nothing.
    uint8_t Reading(int channel, PaperPath& paper, uint8_t driveRegister, bool adjustMode);
    // The level the sensor measured while a sheet of the medium passed (a page scan).
    uint8_t PassReading(PaperPath::Medium medium, uint8_t driveRegister, bool adjustMode);

    // The operator's test film, held in the sensor's gap by hand.
    void SetFilmInGap(bool inGap) { m_filmInGap = inGap; }
    bool FilmInGap() const { return m_filmInGap; }

    // A write of the drive register. True once, when the cover-open fault strikes at it.
    bool DriveWritten();

private:
    int Noise(int channel, bool adjustMode);

    uint64_t m_seed;
    DoubleFeedFaults m_faults;
    uint64_t m_readings = 0;
    uint64_t m_driveWrites = 0;
    bool m_filmInGap = false;
};
