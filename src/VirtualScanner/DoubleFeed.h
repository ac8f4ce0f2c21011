#pragma once

// The double-feed detection: the ultrasonic sensor (DoubleFeedSensor.h) with its drive
// register and the double-feed data kept in the persistent state, the adjust mode (readings
// without noise), the levels the sensor measured while the last feeder page passed, and the
// wave record of a received burst. The page scan has a sheet measured here; the AD readings
// read the live channels.
//
// Faults: cover-open-on-dfd=N opens the cover at the N-th write of the drive register.

#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/DoubleFeedSensor.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/PaperHandling.h"

#include <array>
#include <cstdint>
#include <vector>

class DoubleFeed {
public:
    DoubleFeed(const FaultSet& faults, uint32_t seed, DeviceState& state, PaperHandling& paper);

    DoubleFeedSensor& Sensor() { return m_sensor; }
    bool AdjustMode() const { return m_adjustMode; }
    void Restart() { m_adjustMode = false; }

    // The live reading of channel 2 (the level) or 3 (the thickness).
    uint8_t ReceiveLevel(int channel);
    // A sheet of the medium passed during a feeder page: its levels for READ 28 99.
    void MeasurePage(PaperPath::Medium medium);

    void ReadLevels(CommandRequest& r); // READ 28, data type 99
    void ReadData(CommandRequest& r);
    void WriteData(CommandRequest& r);
    void ReadDrive(CommandRequest& r);      // named parameter 80
    void WriteDrive(CommandRequest& r);     // named parameter 81
    void ReadWaveRecord(CommandRequest& r); // named parameter 255
    void SetAdjustMode(CommandRequest& r);

private:
    // 512 samples of the received burst, 16 bits each.
    std::vector<uint8_t> WaveRecord();

    uint32_t m_seed;
    DeviceState& m_state;
    PaperHandling& m_paper;
    DoubleFeedSensor m_sensor;
    bool m_adjustMode = false;
    std::array<uint16_t, 4> m_levels{}; // typical, maximum, minimum, AD of the last feeder page
    uint64_t m_readingCount = 0;
};
