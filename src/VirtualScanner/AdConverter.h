#pragma once

// The scanner's sixteen AD channels as the AD readings command reports them. The
// double-feed channels and the paper-path sensors come from their own models; this
// file adds what the motors do to the board: the motor driver warms the board
// (channel 1) while the main motor runs and it cools again when it stops, the 24 V
// supply (channel 7) sags under each running motor with a little ripple, and the main and
// pick motors' currents (channels 8 and 9) follow their speed.

#include <array>
#include <cstdint>
#include <functional>

class AdConverter {
public:
    using Clock = std::function<int64_t()>; // milliseconds of a monotonic clock

    struct Inputs {
        bool adjustMode = false;
        uint8_t dfdLevel = 0;     // channel 2
        uint8_t dfdThickness = 0; // channel 3
        bool feedSensor = false, registSensor = false, doorOpen = false;
        uint16_t mainSpeed = 0, pickSpeed = 0; // 0: stopped
        bool thirdMotor = false;
    };

    static constexpr uint8_t kBoardTemperature = 0x5A; // cold
    static constexpr uint8_t kSupply = 0x80;           // 24 V, nothing running
    static constexpr uint8_t kMotorIdleCurrent = 0x08;

    AdConverter(uint64_t seed, Clock clock);

    // The readings now. The motors as they ran since the last call warm or cool the board.
    std::array<uint8_t, 16> Read(const Inputs& inputs);
    // Counts the board is above its cold temperature.
    double Warmth() const { return m_warmth; }
    // The motors have just been switched: the time up to now ran with the old ones.
    void MotorsChanged(bool mainRunning);

private:
    void Advance();

    uint64_t m_seed;
    Clock m_clock;
    int64_t m_lastMs = 0;
    bool m_mainRunning = false;
    double m_warmth = 0;
    uint64_t m_readings = 0;
};
