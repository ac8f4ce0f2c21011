#pragma once

#include "Bytes/ByteBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One value per channel of the analog front end.
struct AnaproTriple {
    uint8_t FrontAndFBRed = 0;
    uint8_t BackAndFBBlueGrayEven = 0;
    uint8_t FBGreenGrayOdd = 0;

    void SetAll(uint8_t v) { FrontAndFBRed = BackAndFBBlueGrayEven = FBGreenGrayOdd = v; }
    // channel 1..3
    uint8_t& Channel(int channel);
    uint8_t Channel(int channel) const;
    bool operator==(const AnaproTriple&) const = default;
};

// The LED values of one side.
struct LedBlock {
    uint16_t Red = 0;
    uint16_t Green = 0;
    uint16_t Blue = 0;
    uint16_t OppositeRed = 0;
    uint16_t OppositeGreen = 0;
    uint16_t OppositeBlue = 0;
    uint8_t YG = 0;
    bool operator==(const LedBlock&) const = default;
};

struct LedPair {
    LedBlock Front;
    LedBlock Back;
    bool operator==(const LedPair&) const = default;
};

// The image modes of the saved values, in their fixed order.
enum class ImageMode : int { Gray = 0, RedDropOut, GreenDropOut, BlueDropOut, RedEmphasis, Emboss };
constexpr int kImageModeCount = 6;
constexpr size_t ModeIndex(ImageMode mode)
{
    return static_cast<size_t>(mode);
}

// The calibration values held by the scanner object for the life of a connection.
struct AdjustmentData {
    AnaproTriple m_currentGain;
    AnaproTriple m_adjustedGain;
    std::array<AnaproTriple, kImageModeCount> m_gain{};
    AnaproTriple m_currentOffset;
    AnaproTriple m_adjustedOffset;
    std::array<AnaproTriple, kImageModeCount> m_offset{};
    LedPair m_adjustedLeds;
    LedPair m_currentLeds;
    std::array<LedPair, kImageModeCount> m_leds{};
    uint8_t m_dropOutFront = 0;
    uint8_t m_dropOutBack = 0;
    uint8_t m_redEmphasisFront = 0;
    uint8_t m_redEmphasisBack = 0;
    uint8_t m_embossFront = 0;
    uint8_t m_embossBack = 0;

    AnaproTriple& Gain(ImageMode mode) { return m_gain[ModeIndex(mode)]; }
    const AnaproTriple& Gain(ImageMode mode) const { return m_gain[ModeIndex(mode)]; }
    AnaproTriple& Offset(ImageMode mode) { return m_offset[ModeIndex(mode)]; }
    const AnaproTriple& Offset(ImageMode mode) const { return m_offset[ModeIndex(mode)]; }
    LedPair& Leds(ImageMode mode) { return m_leds[ModeIndex(mode)]; }
    const LedPair& Leds(ImageMode mode) const { return m_leds[ModeIndex(mode)]; }

    // current gain, offset and LEDs = the Gray values
    void MakeGrayCurrent();
    bool operator==(const AdjustmentData&) const = default;
};

// An identifier and a value that set one scan or calibration setting of the scanner
// object (CScannerCommands::SetScanParameter).
struct ScanParameter {
    int32_t id = 0;
    int32_t value = 0;
};

constexpr int32_t kAnaproDataBlockSize = 32;
constexpr int32_t kAdjustmentDataBlockSize = 176;

// The 32-byte block of the current gains, offsets and LED values.
ByteBuffer EncodeAnaproDataBlock(const AdjustmentData& data);
// Stores the block's fields into the current values; other members stay.
void DecodeAnaproDataBlock(const ByteBuffer& block, AdjustmentData& data);

// The 176-byte block of the saved per-mode values. Offsets 148, 150, 152 and 166 are
// always written as 0.
ByteBuffer EncodeAdjustmentDataBlock(const AdjustmentData& data);
// Stores the block's fields into the per-mode members; the current values stay.
void DecodeAdjustmentDataBlock(const ByteBuffer& block, AdjustmentData& data);

// The text dump written to the log when the saved values are written, one line
// (with its line feed) per entry.
std::vector<std::string> AdjustmentDumpLines(const AdjustmentData& data);
