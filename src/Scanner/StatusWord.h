#pragma once

// The bits of the scanner's 32-bit status word (READ STATUS WORD, the first byte most
// significant) that the host side knows, named once: the paper-path sensors, the doors,
// the motors and the power LED.

#include <cstdint>

namespace StatusWord {

inline constexpr uint32_t kPaper = 0x01000000;        // paper in the feeder (the feed sensor)
inline constexpr uint32_t kRegistSensor = 0x02000000; // the registration sensor is covered
inline constexpr uint32_t kDoorOpen = 0x04000000;
inline constexpr uint32_t kLoopSensor = 0x00000100; // the loop sensor is covered: paper in the path
inline constexpr uint32_t kSensorCoverOpen = 0x00000004;
inline constexpr uint32_t kMainMotor = 0x00010000; // running
inline constexpr uint32_t kPickMotor = 0x00020000;
inline constexpr uint32_t kThirdMotor = 0x00040000;
inline constexpr uint32_t kPowerLedBlinking = 0x00000010;

// A sheet between the registration roller and the exit.
inline constexpr uint32_t kSheetInPath = kRegistSensor | kLoopSensor;
// The door or the sensor cover is open.
inline constexpr uint32_t kOpen = kDoorOpen | kSensorCoverOpen;

// The paper-path sensors by name (English; shown translated), in the order the Dcon check
// shows them and the command line prints them.
struct Sensor {
    const char* name;
    uint32_t bit;
};
inline constexpr Sensor kSensors[] = {
    {"Door", kDoorOpen},   {"Regist", kRegistSensor},          {"Feed", kPaper},
    {"Loop", kLoopSensor}, {"Sensor Cover", kSensorCoverOpen},
};

} // namespace StatusWord
