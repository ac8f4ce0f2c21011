#pragma once

// The image path of the calibration captures: per side a contact image sensor with a
// per-pixel dark level, response and saturation; red, green and blue LEDs and the
// opposite LEDs; and the analog front end, whose offset lifts the black floor and whose
// gain amplifies the sensor by 335 / (335 - gain). Its faults make a scanner sick the
// way a real one is: a weak LED, a sensor stuck in saturation, a black floor that no
// offset lifts.

#include <array>
#include <cstdint>
#include <string>

struct OpticsFaults {
    // weak-led=SIDE-COLOUR: the LED and the opposite LED of that colour give 0.02 % light: too little
    // for any gain to lift that colour plane to its white minimum.
    std::array<std::array<bool, 3>, 2> weakLed{}; // [front, back][red, green, blue]
    // saturated-sensor=SIDE: lit, the sensor sits near the top of the converter's range
    // whatever the gain.
    std::array<bool, 2> saturated{};
    // low-black-floor=SIDE: the dark level sits a few counts above 0, below what the
    // offset adjustment accepts, whatever the offset.
    std::array<bool, 2> lowBlackFloor{};

    static bool IsKind(const std::string& kind);
    // One fault of the kinds above; false with a message when its value is bad.
    bool Add(const std::string& kind, const std::string& value, bool hasValue, std::string& error);
    // For the list of known faults: "weak-led=SIDE-COLOUR, saturated-sensor=SIDE, ..."
    static const char* Usage();
};

class OpticsModel {
public:
    static constexpr uint32_t kSensorPixels = 5104;

    // anapro: the 32-byte front-end block in force for the capture.
    OpticsModel(const std::array<uint8_t, 32>& anapro, const OpticsFaults& faults, uint64_t seed,
                int components, bool flatbed);

    // One 12-bit sample: dark, or the white reference under the LEDs in force. Channel 1
    // is the front sensor (flatbed red), 2 the back (flatbed blue, gray even pixels), 3
    // the flatbed green and gray odd pixels. noise is a random word for this sample.
    uint16_t Sample(bool lit, int side, int component, int channel, uint32_t sensorPixel,
                    uint64_t noise) const;

private:
    double Light(int side, int component, uint32_t sensorPixel, uint64_t pixelKey) const;

    std::array<uint8_t, 32> m_anapro;
    OpticsFaults m_faults;
    uint64_t m_seed;
    int m_components;
    bool m_flatbed;
};
