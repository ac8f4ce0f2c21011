#include "VirtualScanner/Optics.h"

#include "Bytes/BigEndian.h"
#include "VirtualScanner/SeededNoise.h"

#include <algorithm>

namespace {

using SeededNoise::Mix;
using SeededNoise::Noise;

// Counts per unit of on-time at gain 1 (amplification about 1), for the brightest pixel:
// at the start level of the LED search (200) each LED gives about its gray target.
constexpr double kSensitivity[3] = {0.65, 1.95, 0.80}; // red, green, blue
constexpr double kOpposite = 0.8;                      // the opposite LEDs light the sheet at a slant
constexpr double kWeakLed = 0.0002;
constexpr int kDarkSpread = 4; // per-pixel dark level 0..3 counts
constexpr double kSaturatedLevel = 3990.0;
constexpr double kLowFloor = 2.0;

const char* const kSides[2] = {"front", "back"};
const char* const kColours[3] = {"red", "green", "blue"};

int SideIndex(const std::string& text)
{
    for (int i = 0; i < 2; ++i)
        if (text == kSides[i])
            return i;
    return -1;
}

} // namespace

bool OpticsFaults::IsKind(const std::string& kind)
{
    return kind == "weak-led" || kind == "saturated-sensor" || kind == "low-black-floor";
}

const char* OpticsFaults::Usage()
{
    return "weak-led=SIDE-COLOUR, saturated-sensor=SIDE, low-black-floor=SIDE";
}

bool OpticsFaults::Add(const std::string& kind, const std::string& value, bool hasValue, std::string& error)
{
    if (kind == "weak-led") {
        const size_t dash = value.find('-');
        const int side = hasValue && dash != std::string::npos ? SideIndex(value.substr(0, dash)) : -1;
        int colour = -1;
        for (int c = 0; c < 3 && side >= 0; ++c)
            if (value.substr(dash + 1) == kColours[c])
                colour = c;
        if (colour < 0) {
            error = "weak-led: \"" + value +
                    "\" is not SIDE-COLOUR (front or back, red, green or blue: front-red)";
            return false;
        }
        weakLed[size_t(side)][size_t(colour)] = true;
        return true;
    }
    const int side = hasValue ? SideIndex(value) : -1;
    if (side < 0) {
        error = kind + ": \"" + value + "\" is not a side (front or back)";
        return false;
    }
    (kind == "saturated-sensor" ? saturated : lowBlackFloor)[size_t(side)] = true;
    return true;
}

OpticsModel::OpticsModel(const std::array<uint8_t, 32>& anapro, const OpticsFaults& faults, uint64_t seed,
                         int components, bool flatbed)
    : m_anapro(anapro), m_faults(faults), m_seed(seed), m_components(components), m_flatbed(flatbed)
{
}

uint16_t OpticsModel::Sample(bool lit, int side, int component, int channel, uint32_t sensorPixel,
                             uint64_t noise) const
{
    // The analog front end: the offset lifts the black floor by 1371.8 / (335 - gain)
    // counts per step, the gain amplifies the sensor by 335 / (335 - gain).
    static constexpr int kGainAt[4] = {0, 0, 16, 1};
    static constexpr int kOffsetAt[4] = {0, 2, 18, 3};
    const uint8_t* a = m_anapro.data();
    const int gain = std::min<int>(a[kGainAt[channel]], 334);
    const int offset = a[kOffsetAt[channel]];
    const uint64_t pixelKey = Mix(Mix(Mix(m_seed) ^ 0x5E45) ^ (uint64_t(side) << 32 | sensorPixel));
    const bool lowFloor = !m_flatbed && m_faults.lowBlackFloor[size_t(side)];
    const double floor =
        lowFloor ? kLowFloor + double(pixelKey % 3)
                 : 10.0 + double(offset) * 1371.825 / double(335 - gain) + double(pixelKey % kDarkSpread);
    double level = floor + Noise(noise, 1);
    if (lit) {
        if (!m_flatbed && m_faults.saturated[size_t(side)])
            level = kSaturatedLevel + Noise(noise >> 16, 3);
        else
            level = floor + Light(side, component, sensorPixel, pixelKey) * 335.0 / double(335 - gain) +
                    Noise(noise >> 16, 3);
    }
    return uint16_t(std::clamp(int(level), 0, 4095));
}

// What the sensor gives for the white sheet under the LEDs in force: each LED adds its
// on-time times its sensitivity, up to the pixel's saturation. Gray reads every LED of
// the side, a colour plane the LED of its colour and the opposite LED of that colour.
double OpticsModel::Light(int side, int component, uint32_t sensorPixel, uint64_t pixelKey) const
{
    const uint8_t* leds = m_anapro.data() + (side == 0 ? 4 : 20);
    auto onTime = [&](int k) { return double(std::min<int>(BigEndian::Word(leds + 2 * k), 8191)); };
    double light = 0;
    for (int colour = 0; colour < 3; ++colour) {
        if (m_components == 3 && colour != component)
            continue;
        const double weak = !m_flatbed && m_faults.weakLed[size_t(side)][size_t(colour)] ? kWeakLed : 1.0;
        light += weak * kSensitivity[colour] * onTime(colour);
        if (!m_flatbed)
            light += weak * kOpposite * kSensitivity[colour] * onTime(3 + colour);
    }
    const double u = 2.0 * sensorPixel / (kSensorPixels - 1) - 1.0;
    const double response = (0.88 + 0.12 * double((pixelKey >> 8) % 1000) / 1000.0) * (1.0 - 0.08 * u * u);
    const double saturation = 2900.0 + double((pixelKey >> 20) % 300);
    return std::min(light * response, saturation);
}
