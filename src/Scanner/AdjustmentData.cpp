/*
 * Moves adjustment values between the in-memory AdjustmentData and two byte blocks with fixed
 * offsets, and prints them as text lines. The smaller block carries only the current gain, offset
 * and LED values, which MakeGrayCurrent can fill from the gray mode; the larger one carries the
 * stored values of the separate image modes. Each block has an encoder and a decoder that repeat
 * the same literal offsets, so a change to a slot has to be made in both. The dump reads the
 * stored modes and not the current values.
 */
#include "Scanner/AdjustmentData.h"

#include <cstdarg>
#include <cstdio>

// Returns a reference, so a caller can assign through it. Only 1 and 2 are tested: every other
// number, including 0 and negative ones, selects FBGreenGrayOdd and is not reported as an error.
uint8_t& AnaproTriple::Channel(int channel)
{
    switch (channel) {
    case 1:
        return FrontAndFBRed;
    case 2:
        return BackAndFBBlueGrayEven;
    default:
        return FBGreenGrayOdd;
    }
}

// Reuses the mapping of the non-const overload. The cast changes nothing in the object, because
// that overload merely selects a member and the result is returned by value.
uint8_t AnaproTriple::Channel(int channel) const
{
    return const_cast<AnaproTriple*>(this)->Channel(channel);
}

// Overwrites the current set with the gray one. EncodeAnaproDataBlock reads only the current set,
// so this has to run first when its block is to carry the gray values.
void AdjustmentData::MakeGrayCurrent()
{
    m_currentGain = Gain(ImageMode::Gray);
    m_currentOffset = Offset(ImageMode::Gray);
    m_currentLeds = Leds(ImageMode::Gray);
}

namespace {

// Fills twelve bytes, six words two bytes apart: a side placed at 4 takes bytes 4 to 15, one
// placed at 20 takes 20 to 31. YG has no slot in this layout.
void PutSide(ByteBuffer& block, int32_t offset, const LedBlock& side)
{
    block.SetWord(offset + 0, side.Red);
    block.SetWord(offset + 2, side.Green);
    block.SetWord(offset + 4, side.Blue);
    block.SetWord(offset + 6, side.OppositeRed);
    block.SetWord(offset + 8, side.OppositeGreen);
    block.SetWord(offset + 10, side.OppositeBlue);
}

// Mirror of PutSide with the same word order; the YG of the target keeps its earlier value.
void GetSide(const ByteBuffer& block, int32_t offset, LedBlock& side)
{
    side.Red = block.GetWord(offset + 0);
    side.Green = block.GetWord(offset + 2);
    side.Blue = block.GetWord(offset + 4);
    side.OppositeRed = block.GetWord(offset + 6);
    side.OppositeGreen = block.GetWord(offset + 8);
    side.OppositeBlue = block.GetWord(offset + 10);
}

// Short form for the larger block: six bytes with the side's own three colours, without the
// opposite ones. Front at 0 and back at 6 therefore adjoin, and the next free byte is 12.
void PutRgb(ByteBuffer& block, int32_t offset, const LedBlock& side)
{
    block.SetWord(offset + 0, side.Red);
    block.SetWord(offset + 2, side.Green);
    block.SetWord(offset + 4, side.Blue);
}

// Leaves the opposite colours and YG of the target as they were, since PutRgb stores neither.
void GetRgb(const ByteBuffer& block, int32_t offset, LedBlock& side)
{
    side.Red = block.GetWord(offset + 0);
    side.Green = block.GetWord(offset + 2);
    side.Blue = block.GetWord(offset + 4);
}

// The attribute lets the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this position on a function definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // vsnprintf cuts longer output to 127 characters plus the terminating zero, so a new dump line
    // has to stay within that length to appear whole.
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

// The front part begins at 0 and the back part at 16. The front part has two gain and two offset
// bytes, while the back has one of each, at 16 and 18; bytes 17 and 19 are not set here.
ByteBuffer EncodeAnaproDataBlock(const AdjustmentData& data)
{
    ByteBuffer block(kAnaproDataBlockSize);
    block.SetByte(0, data.m_currentGain.FrontAndFBRed);
    block.SetByte(1, data.m_currentGain.FBGreenGrayOdd);
    block.SetByte(2, data.m_currentOffset.FrontAndFBRed);
    block.SetByte(3, data.m_currentOffset.FBGreenGrayOdd);
    PutSide(block, 4, data.m_currentLeds.Front);
    block.SetByte(16, data.m_currentGain.BackAndFBBlueGrayEven);
    block.SetByte(18, data.m_currentOffset.BackAndFBBlueGrayEven);
    PutSide(block, 20, data.m_currentLeds.Back);
    return block;
}

// Changes the current set only; the values stored per image mode stay untouched.
void DecodeAnaproDataBlock(const ByteBuffer& block, AdjustmentData& data)
{
    data.m_currentGain.FrontAndFBRed = block.GetByte(0);
    data.m_currentGain.FBGreenGrayOdd = block.GetByte(1);
    data.m_currentOffset.FrontAndFBRed = block.GetByte(2);
    data.m_currentOffset.FBGreenGrayOdd = block.GetByte(3);
    GetSide(block, 4, data.m_currentLeds.Front);
    data.m_currentGain.BackAndFBBlueGrayEven = block.GetByte(16);
    data.m_currentOffset.BackAndFBBlueGrayEven = block.GetByte(18);
    GetSide(block, 20, data.m_currentLeds.Back);
}

namespace {
// The order fixes the block layout: the index of a mode here selects its gain, offset and YG
// slots, so both tables must keep the sequence red, green, blue.
constexpr ImageMode kDropOutModes[] = {ImageMode::RedDropOut, ImageMode::GreenDropOut,
                                       ImageMode::BlueDropOut};
constexpr int32_t kDropOutYgOffsets[] = {148, 150, 152};
} // namespace

// Gray is the one mode stored with gain and offset for both sides; the other modes store them for
// the front alone.
ByteBuffer EncodeAdjustmentDataBlock(const AdjustmentData& data)
{
    ByteBuffer block(kAdjustmentDataBlockSize);
    const LedPair& gray = data.Leds(ImageMode::Gray);
    PutRgb(block, 0, gray.Front);
    PutRgb(block, 6, gray.Back);
    block.SetByte(12, data.Gain(ImageMode::Gray).FrontAndFBRed);
    block.SetByte(14, data.Gain(ImageMode::Gray).BackAndFBBlueGrayEven);
    block.SetByte(16, data.Offset(ImageMode::Gray).FrontAndFBRed);
    block.SetByte(18, data.Offset(ImageMode::Gray).BackAndFBBlueGrayEven);
    // A drop-out mode stores one LED word per side, that of its own colour: the three front words
    // come first, then the three back words.
    block.SetWord(20, data.Leds(ImageMode::RedDropOut).Front.Red);
    block.SetWord(22, data.Leds(ImageMode::GreenDropOut).Front.Green);
    block.SetWord(24, data.Leds(ImageMode::BlueDropOut).Front.Blue);
    block.SetWord(26, data.Leds(ImageMode::RedDropOut).Back.Red);
    block.SetWord(28, data.Leds(ImageMode::GreenDropOut).Back.Green);
    block.SetWord(30, data.Leds(ImageMode::BlueDropOut).Back.Blue);
    // Slots are four bytes apart: gains fall at 32, 36 and 40, offsets at 44, 48 and 52. For
    // green, i = 1 gives 36 and 48.
    for (int i = 0; i < 3; ++i) {
        block.SetByte(32 + 4 * i, data.Gain(kDropOutModes[i]).FrontAndFBRed);
        block.SetByte(44 + 4 * i, data.Offset(kDropOutModes[i]).FrontAndFBRed);
    }
    PutRgb(block, 56, data.Leds(ImageMode::RedEmphasis).Front);
    block.SetByte(68, data.Gain(ImageMode::RedEmphasis).FrontAndFBRed);
    block.SetByte(72, data.Offset(ImageMode::RedEmphasis).FrontAndFBRed);
    PutRgb(block, 116, data.Leds(ImageMode::Emboss).Front);
    block.SetByte(128, data.Gain(ImageMode::Emboss).FrontAndFBRed);
    block.SetByte(132, data.Offset(ImageMode::Emboss).FrontAndFBRed);
    block.SetByte(144, gray.Front.YG);
    block.SetByte(146, gray.Back.YG);
    // 148, 150, 152 (drop-out YG) and 166 (emboss YG) are read but always written as 0.
    block.SetByte(160, data.Leds(ImageMode::RedEmphasis).Front.YG);
    return block;
}

// Assigns only fields that have a slot in the block. Others, such as the green LED of the red
// drop-out mode, keep what data held before the call.
void DecodeAdjustmentDataBlock(const ByteBuffer& block, AdjustmentData& data)
{
    LedPair& gray = data.Leds(ImageMode::Gray);
    GetRgb(block, 0, gray.Front);
    GetRgb(block, 6, gray.Back);
    data.Gain(ImageMode::Gray).FrontAndFBRed = block.GetByte(12);
    data.Gain(ImageMode::Gray).BackAndFBBlueGrayEven = block.GetByte(14);
    data.Offset(ImageMode::Gray).FrontAndFBRed = block.GetByte(16);
    data.Offset(ImageMode::Gray).BackAndFBBlueGrayEven = block.GetByte(18);
    data.Leds(ImageMode::RedDropOut).Front.Red = block.GetWord(20);
    data.Leds(ImageMode::GreenDropOut).Front.Green = block.GetWord(22);
    data.Leds(ImageMode::BlueDropOut).Front.Blue = block.GetWord(24);
    data.Leds(ImageMode::RedDropOut).Back.Red = block.GetWord(26);
    data.Leds(ImageMode::GreenDropOut).Back.Green = block.GetWord(28);
    data.Leds(ImageMode::BlueDropOut).Back.Blue = block.GetWord(30);
    for (int i = 0; i < 3; ++i) {
        data.Gain(kDropOutModes[i]).FrontAndFBRed = block.GetByte(32 + 4 * i);
        data.Offset(kDropOutModes[i]).FrontAndFBRed = block.GetByte(44 + 4 * i);
        data.Leds(kDropOutModes[i]).Front.YG = block.GetByte(kDropOutYgOffsets[i]);
    }
    GetRgb(block, 56, data.Leds(ImageMode::RedEmphasis).Front);
    data.Gain(ImageMode::RedEmphasis).FrontAndFBRed = block.GetByte(68);
    data.Offset(ImageMode::RedEmphasis).FrontAndFBRed = block.GetByte(72);
    GetRgb(block, 116, data.Leds(ImageMode::Emboss).Front);
    data.Gain(ImageMode::Emboss).FrontAndFBRed = block.GetByte(128);
    data.Offset(ImageMode::Emboss).FrontAndFBRed = block.GetByte(132);
    gray.Front.YG = block.GetByte(144);
    gray.Back.YG = block.GetByte(146);
    data.Leds(ImageMode::RedEmphasis).Front.YG = block.GetByte(160);
    data.Leds(ImageMode::Emboss).Front.YG = block.GetByte(166);
}

// Returns the lines in print order between an opening and a closing marker, each with its own line
// break, so a writer need not add any. The opposite LED colours are not listed.
std::vector<std::string> AdjustmentDumpLines(const AdjustmentData& data)
{
    // Indexed by mode number, so the labels must follow the order of ImageMode. A new mode needs a
    // label too: a missing entry would be a null pointer, from which no std::string may be built.
    static const char* const kModeLabels[kImageModeCount] = {
        "\tGray\n", "\tRedDropOut\n", "\tGreenDropOut\n", "\tBlueDropOut\n", "\tRedEmphasis\n", "\tEmboss\n"};
    std::vector<std::string> lines;
    lines.push_back("SAVE ADJUSTMENT DATA ----------------->\n");
    for (int mode = 0; mode < kImageModeCount; ++mode) {
        const LedPair& leds = data.m_leds[size_t(mode)];
        lines.push_back(kModeLabels[mode]);
        // Walks both sides by address, which lets the comparison with leds.Front pick the heading.
        for (const auto* side : {&leds.Front, &leds.Back}) {
            lines.push_back(side == &leds.Front ? "\t\tFront\n" : "\t\tBack\n");
            lines.push_back(Format("\t\t\tRed = %d\n", int(side->Red)));
            lines.push_back(Format("\t\t\tGreen = %d\n", int(side->Green)));
            lines.push_back(Format("\t\t\tBlue = %d\n", int(side->Blue)));
            lines.push_back(Format("\t\t\tYG = %d\n", int(side->YG)));
        }
    }
    // Both helpers read the front member only, so the gray back values are fetched directly below.
    // The casts to int match the %d in the formats.
    const auto gain = [&](ImageMode m) { return int(data.Gain(m).FrontAndFBRed); };
    const auto offset = [&](ImageMode m) { return int(data.Offset(m).FrontAndFBRed); };
    lines.push_back(Format("\tGain Gray  Front (%d)\n", gain(ImageMode::Gray)));
    lines.push_back(
        Format("\tGain Gray  Back  (%d)\n", int(data.Gain(ImageMode::Gray).BackAndFBBlueGrayEven)));
    lines.push_back(Format("\tGain Red   Front (%d)\n", gain(ImageMode::RedDropOut)));
    lines.push_back(Format("\tGain Green Front (%d)\n", gain(ImageMode::GreenDropOut)));
    lines.push_back(Format("\tGain Blue  Front (%d)\n", gain(ImageMode::BlueDropOut)));
    lines.push_back(Format("\tGain Red Emphasis Front (%d)\n", gain(ImageMode::RedEmphasis)));
    lines.push_back(Format("\tGain Emboss Front (%d)\n", gain(ImageMode::Emboss)));
    lines.push_back(Format("\tOffset Gray  Front (%d)\n", offset(ImageMode::Gray)));
    lines.push_back(
        Format("\tOffset Gray  Back  (%d)\n", int(data.Offset(ImageMode::Gray).BackAndFBBlueGrayEven)));
    lines.push_back(Format("\tOffset Red   Front (%d)\n", offset(ImageMode::RedDropOut)));
    lines.push_back(Format("\tOffset Green Front (%d)\n", offset(ImageMode::GreenDropOut)));
    lines.push_back(Format("\tOffset Blue  Front (%d)\n", offset(ImageMode::BlueDropOut)));
    lines.push_back(Format("\tOffset Red Emphasis Front (%d)\n", offset(ImageMode::RedEmphasis)));
    lines.push_back(Format("\tOffset Emboss Front (%d)\n", offset(ImageMode::Emboss)));
    lines.push_back("SAVE ADJUSTMENT DATA <-----------------\n");
    return lines;
}
