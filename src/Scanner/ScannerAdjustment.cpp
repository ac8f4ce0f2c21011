// Adjustment data of the scanner object: the scan-parameter items and the two wire blocks.
#include "Scanner/ScannerCommands.h"

#include "Base/Log.h"
#include "DeviceLink/CmdError.h"

namespace {
void SetRgb(LedBlock& side, uint16_t v)
{
    side.Red = side.Green = side.Blue = v;
}
} // namespace

// The scan settings get each item first; the switch runs only for ids that ApplyParameter does not
// take. Values are stored in memory and nothing is sent to the scanner. An id unknown to both is
// dropped without an error.
void CScannerCommands::SetScanParameter(const ScanParameter& item)
{
    CSetting& s = m_setting;
    AdjustmentData& a = m_adjustment;
    const int32_t v = item.value;
    // The value is cut to the width of the field it goes to: 300 becomes 44 as a byte and stays
    // 300 as a word.
    const auto u8 = uint8_t(v & 0xFF);
    const auto u16 = uint16_t(v & 0xFFFF);
    LedBlock& front = a.m_currentLeds.Front;
    LedBlock& back = a.m_currentLeds.Back;
    if (s.ApplyParameter(item.id, v))
        return;
    // clang-format off
    switch (item.id) {
    // Id 13 overwrites the current offset and every entry of m_offset; ids 14 to 16 change one
    // channel of the current offset only.
    case 13:
        a.m_currentOffset.SetAll(u8);
        for (auto& t : a.m_offset)
            t.SetAll(u8);
        break;
    case 14: a.m_currentOffset.Channel(1) = u8; break;
    // The ids do not follow the channel order: 14, 16 and 15 stand for channels 1, 2 and 3. The
    // gain ids 18, 20 and 19 are mapped the same way.
    case 16: a.m_currentOffset.Channel(2) = u8; break;
    case 15: a.m_currentOffset.Channel(3) = u8; break;
    case 17:
        a.m_currentGain.SetAll(u8);
        for (auto& t : a.m_gain)
            t.SetAll(u8);
        break;
    case 18: a.m_currentGain.Channel(1) = u8; break;
    case 20: a.m_currentGain.Channel(2) = u8; break;
    case 19: a.m_currentGain.Channel(3) = u8; break;
    // From here to id 38 an odd id addresses the front side and an even id the back side.
    case 21: SetRgb(front, u16); break;
    case 22: SetRgb(back, u16); break;
    case 23: front.Red = u16; break;
    case 25: front.Green = u16; break;
    case 27: front.Blue = u16; break;
    case 24: back.Red = u16; break;
    case 26: back.Green = u16; break;
    case 28: back.Blue = u16; break;
    case 29: front.OppositeRed = u16; break;
    case 31: front.OppositeGreen = u16; break;
    case 33: front.OppositeBlue = u16; break;
    case 30: back.OppositeRed = u16; break;
    case 32: back.OppositeGreen = u16; break;
    case 34: back.OppositeBlue = u16; break;
    case 35: front.YG = u8; break;
    case 36: back.YG = u8; break;
    case 37: front.Green = front.Blue = u8; break;
    case 38: back.Green = back.Blue = u8; break;
    // The image-processing selections live in the adjustment data and in the scan
    // settings that the mode page is built from; both are kept in step.
    case 39: a.m_dropOutFront = a.m_dropOutBack = s.m_dropOutFront = s.m_dropOutBack = u8; break;
    case 40: a.m_dropOutFront = s.m_dropOutFront = u8; break;
    case 41: a.m_dropOutBack = s.m_dropOutBack = u8; break;
    case 42: a.m_redEmphasisFront = a.m_redEmphasisBack = s.m_redEmphasisFront = s.m_redEmphasisBack = u8; break;
    case 43: a.m_redEmphasisFront = s.m_redEmphasisFront = u8; break;
    case 44: a.m_redEmphasisBack = s.m_redEmphasisBack = u8; break;
    case 45: a.m_embossFront = a.m_embossBack = s.m_embossFront = s.m_embossBack = u8; break;
    case 46: a.m_embossFront = s.m_embossFront = u8; break;
    case 47: a.m_embossBack = s.m_embossBack = u8; break;
    // Value 1 clears both flags. Values 2 and 3 each set one flag and leave the other as it is, so
    // 2 followed by 3 has both set until a 1 arrives.
    case 53:
        if (v == 1) {
            s.m_scanModeFlag1 = 0;
            s.m_scanModeFlag2 = 0;
        } else if (v == 2) {
            s.m_scanModeFlag1 = 1;
        } else if (v == 3) {
            s.m_scanModeFlag2 = 1;
        }
        break;
    default: break;
    }
    // clang-format on
}

void CScannerCommands::ReadAnaproData()
{
    ByteBuffer block(kAnaproDataBlockSize);
    Read(CommandBlock(ScannerCommand::kReadAnaproData), block);
    // Reached only after a successful read; an error leaves m_adjustment as it was.
    DecodeAnaproDataBlock(block, m_adjustment);
}

void CScannerCommands::WriteAnaproData()
{
    Write(CommandBlock(ScannerCommand::kWriteAnaproData), EncodeAnaproDataBlock(m_adjustment));
}

void CScannerCommands::ReadAdjustmentData()
{
    ByteBuffer block(kAdjustmentDataBlockSize);
    Read(CommandBlock(ScannerCommand::kReadAdjustmentData), block);
    DecodeAdjustmentDataBlock(block, m_adjustment);
    // Must follow the decoding, so that it works on the values just read.
    m_adjustment.MakeGrayCurrent();
}

// Identify relies on this to finish a connection even if the adjustment data cannot be read. Only
// CCmdError leads to the defaults; other exceptions reach the caller.
void CScannerCommands::ReadAdjustmentDataOrDefaults()
{
    try {
        ReadAdjustmentData();
        return;
    } catch (const CCmdError&) {
        // the scanner has no usable adjustment data: start from the defaults
    }
    AdjustmentData& a = m_adjustment;
    a.m_currentGain.SetAll(uint8_t(m_calibration.GainDefault()));
    a.m_currentOffset.Channel(1) = uint8_t(m_calibration.OffsetDefault());
    a.m_currentOffset.Channel(2) = uint8_t(m_calibration.OffsetDefault());
    const auto led = uint16_t(m_calibration.LedDefault());
    // The gray LED values are set first and then copied into the current ones; the other order
    // would make the old gray values current. SetRgb leaves the opposite and YG values alone.
    SetRgb(a.Leds(ImageMode::Gray).Front, led);
    SetRgb(a.Leds(ImageMode::Gray).Back, led);
    a.m_currentLeds = a.Leds(ImageMode::Gray);
}

void CScannerCommands::SaveAdjustmentData()
{
    // The values are logged before the write, so the log has them even when the command fails.
    for (const std::string& line : AdjustmentDumpLines(m_adjustment))
        LogPrintf("%s", line.c_str());
    Write(CommandBlock(ScannerCommand::kSaveAdjustmentData), EncodeAdjustmentDataBlock(m_adjustment));
}
