// Device parameters, counters and diagnostic commands of the scanner object.
#include "Scanner/ScannerCommands.h"

#include "Base/Language.h"
#include "Base/Log.h"

#include <algorithm>

namespace {

// Counters of parameter page 0 that "clear counters" sets to 0.
constexpr int32_t kClearedCounters[] = {4, 28, 32, 36, 40, 68, 72, 76, 80, 84, 88};
constexpr int32_t kTotalCountOffset = 4;

// Text of a fixed-width field: up to its first zero byte or the field's end.
std::string FieldText(const ByteBuffer& buffer, int32_t offset, int32_t width)
{
    // A field without a zero byte gives all its width characters, so a full field needs no
    // terminator. The caller must keep offset + width inside the buffer.
    const char* begin = reinterpret_cast<const char*>(buffer.Data()) + offset;
    const char* end = std::find(begin, begin + width, '\0');
    return std::string(begin, end);
}

// One row of the table: the name doubles as the key for Translate, reading and writing use
// different vendor numbers, and width is the value's size in bytes.
struct SensorParameterEntry {
    const char* name;
    uint32_t readNumber;
    uint32_t writeNumber;
    int32_t width;
};

// clang-format off
constexpr SensorParameterEntry kSensorParameters[] = {
    {"SR_SLICE", 158, 168, 2},
    {"SR_TARGET", 159, 169, 2},
    {"SR_RANGE", 160, 170, 2},
    {"SR_POWER_ON", 161, 171, 2},
    {"DFD_SR_SLICE", 162, 172, 2},
    {"DFD_SR_PAPER_DETECT", 163, 173, 2},
    {"DFD_CHATA", 164, 174, 2},
    {"DFD_PAPER", 165, 175, 2},
    {"DFD_UPPER_LIMIT", 166, 176, 2},
    {"DFD_DETECT_SLICE", 167, 177, 2},
    {"DFD_CUR_DAC", 80, 81, 1},
};
// clang-format on
constexpr uint8_t kSensorParameterSubCode = 0x80;

// The three data bytes the motor commands share: the speed as a word, then a flag byte with
// reverse in bit 1 and colour in bit 0. Reverse and colour together give 3.
ByteBuffer MotorData(uint16_t speed, bool reverse, bool colour)
{
    ByteBuffer data(3);
    data.SetWord(0, speed);
    data.SetByte(2, (reverse ? 2u : 0u) + (colour ? 1u : 0u));
    return data;
}

} // namespace

// ---- parameter page ----

ByteBuffer CScannerCommands::ReadParameterPage(int page)
{
    ByteBuffer data(kParameterPageSize);
    CommandBlock block(ScannerCommand::kReadParameterPage);
    block.SetWord(4, uint32_t(page));
    Read(block, data);
    // Only page 0 holds the serial number. The known number is refreshed after the transfer, so a
    // read that throws leaves the earlier one in place.
    if (page == 0)
        m_knownSerialNumber = FieldText(data, kSerialOffset, kSerialLength);
    return data;
}

void CScannerCommands::WriteParameterPage(const ByteBuffer& data, int page)
{
    // The block names 128 bytes; the data phase always carries exactly that.
    ByteBuffer sent = data;
    sent.Resize(kParameterPageSize);
    CommandBlock block(ScannerCommand::kWriteParameterPage);
    block.SetWord(4, uint32_t(page));
    Write(block, sent);
    // The known number follows what was sent, taken from the resized copy, so the field lies
    // inside the data even when the caller's buffer was short.
    if (page == 0)
        m_knownSerialNumber = FieldText(sent, kSerialOffset, kSerialLength);
}

uint32_t CScannerCommands::ReadTotalCount()
{
    return ReadParameterPage(0).GetLong(kTotalCountOffset);
}

void CScannerCommands::WriteTotalCount(uint32_t value)
{
    // A page is written whole, so it is read first and only the count is replaced; the other
    // fields go back as they were read.
    ByteBuffer page = ReadParameterPage(0);
    page.SetLong(kTotalCountOffset, value);
    WriteParameterPage(page, 0);
}

void CScannerCommands::ClearCounters()
{
    // The offsets are in bytes and each names a four-byte counter: 28 clears bytes 28 to 31.
    // Offset 4 is the total count, so that is reset as well. One write carries all the zeros.
    ByteBuffer page = ReadParameterPage(0);
    for (int32_t offset : kClearedCounters)
        page.SetLong(offset, 0);
    WriteParameterPage(page, 0);
}

std::string CScannerCommands::ReadSerialNumber()
{
    // Asks the device instead of returning the known number, which ReadParameterPage refreshes on
    // the way.
    return FieldText(ReadParameterPage(0), kSerialOffset, kSerialLength);
}

void CScannerCommands::WriteSerialNumber(const std::array<uint8_t, kSerialLength>& block)
{
    ByteBuffer page = ReadParameterPage(0);
    // The whole field is copied, trailing zeros included, so nothing of a longer old number
    // remains behind a shorter new one.
    std::copy(block.begin(), block.end(), page.Data() + kSerialOffset);
    WriteParameterPage(page, 0);
}

std::array<uint8_t, CScannerCommands::kSerialLength>
CScannerCommands::SerialNumberBlock(const std::string& text)
{
    // The block starts as zeros and takes at most kSerialLength - 1 characters, so the last byte
    // stays zero. Longer text is cut without an error.
    std::array<uint8_t, kSerialLength> block{};
    const size_t n = std::min(text.size(), size_t(kSerialLength - 1));
    std::copy(text.begin(), text.begin() + std::ptrdiff_t(n), block.begin());
    return block;
}

void CScannerCommands::WriteSerialNumber(const std::string& text)
{
    WriteSerialNumber(SerialNumberBlock(text));
}

void CScannerCommands::InitializeCommand()
{
    Execute(CommandBlock(ScannerCommand::kInitializeCommand));
}

bool CScannerCommands::ReadComponentInfo(int index, std::string& name, std::string& version)
{
    // The answer is a 16-byte name followed by an 8-byte version, for the component whose index
    // goes into the command block.
    ByteBuffer data(24);
    CommandBlock block(ScannerCommand::kReadComponentInfo);
    block.SetWord(4, uint32_t(index));
    try {
        Read(block, data);
    } catch (const CCmdError&) {
        // A command error is reported like an empty answer: false, with name and version left
        // untouched.
        return false;
    }
    // A byte sum of 0 is taken as an answer without content, that is, no component at this index.
    if (data.ByteSum() == 0)
        return false;
    name = FieldText(data, 0, 16);
    version = FieldText(data, 16, 8);
    return true;
}

// ---- registration ----

std::pair<int16_t, int16_t> CScannerCommands::ReadRegistData(int qualifier)
{
    ByteBuffer data(4);
    CommandBlock block(ScannerCommand::kReadRegistData);
    block.SetWord(4, uint32_t(qualifier));
    Read(block, data);
    // The words are signed values: 0xFFFF comes back as -1. The pair keeps the order of the data,
    // first word first.
    return {int16_t(data.GetWord(0)), int16_t(data.GetWord(2))};
}

void CScannerCommands::WriteRegistData(int qualifier, int16_t first, int16_t second)
{
    // The qualifier changes only the log text here; the same command is sent either way. The log
    // prints the second value before the first, the reverse of their order in the data.
    if (qualifier == 1)
        LogPrintf("Set Imprinter Resist Data = %d - %d\n", int(second), int(first));
    else
        LogPrintf("Set Resist Data = %d - %d\n", int(second), int(first));
    ByteBuffer data(4);
    data.SetWord(0, uint16_t(first));
    data.SetWord(2, uint16_t(second));
    CommandBlock block(ScannerCommand::kWriteRegistData);
    block.SetWord(4, uint32_t(qualifier));
    Write(block, data);
}

// ---- double feed ----

void CScannerCommands::ReadDfdData(ByteBuffer& buffer)
{
    // The size sets the length of the transfer, so the caller may pass a buffer of any size; its
    // old content is lost.
    buffer.Resize(64);
    buffer.Fill(0);
    Read(CommandBlock(ScannerCommand::kReadDfdData), buffer);
}

void CScannerCommands::WriteDfdData(const ByteBuffer& buffer)
{
    ByteBuffer data(64);
    // The transfer is 64 bytes whatever the caller's size: of 80 bytes the first 64 are sent, and
    // of 10 just those 10 are copied.
    std::copy(buffer.Data(), buffer.Data() + std::min<int32_t>(buffer.Size(), 64), data.Data());
    Write(CommandBlock(ScannerCommand::kWriteDfdData), data);
}

void CScannerCommands::WriteDfdFields(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    // Uses the same command as WriteDfdData but sets only the first eight bytes, as four words.
    // The device's present data is not read first, so this is no partial update.
    ByteBuffer data(64);
    data.SetWord(0, a);
    data.SetWord(2, b);
    data.SetWord(4, c);
    data.SetWord(6, d);
    Write(CommandBlock(ScannerCommand::kWriteDfdData), data);
}

void CScannerCommands::ReadDfdLevels(ByteBuffer& buffer)
{
    buffer.Resize(16);
    buffer.Fill(0);
    Read(CommandBlock(ScannerCommand::kReadDfdLevels), buffer);
}

void CScannerCommands::ReadAdValues(ByteBuffer& buffer)
{
    buffer.Resize(16);
    buffer.Fill(0);
    Read(CommandBlock(ScannerCommand::kReadAdValues), buffer);
}

uint8_t CScannerCommands::ReadAdValue3()
{
    // There is no command for a single value: the full 16 bytes are read and the fourth is picked.
    ByteBuffer buffer;
    ReadAdValues(buffer);
    return buffer.GetByte(3);
}

uint8_t CScannerCommands::ReadDfdRegister()
{
    ByteBuffer data(1);
    Read(CommandBlock(ScannerCommand::kReadDfdRegister), data);
    return data.GetByte(0);
}

void CScannerCommands::WriteDfdRegister(uint8_t value)
{
    ByteBuffer data(1);
    data.SetByte(0, value);
    Write(CommandBlock(ScannerCommand::kWriteDfdRegister), data);
}

void CScannerCommands::SetDfdAdjustMode(bool on)
{
    ByteBuffer data(1);
    data.SetByte(0, on ? 1 : 0);
    Write(CommandBlock(ScannerCommand::kSetDfdAdjustMode), data);
}

void CScannerCommands::WriteParameterBlock(uint16_t kind, const ByteBuffer& bytes)
{
    // The size is checked before the block is built, as it has to fit the three-byte length field
    // at offset 6. The kind takes the two bytes before it.
    CheckTransferLength(bytes.Size());
    CommandBlock block(ScannerCommand::kWriteParameterBlock);
    block.SetWord(4, kind);
    block.SetTriple(6, uint32_t(bytes.Size()));
    Write(block, bytes);
}

ScannerState CScannerCommands::ReadScannerState()
{
    ByteBuffer data(8);
    Read(CommandBlock(ScannerCommand::kReadScannerState), data);
    return ScannerState{data.GetLong(0), data.GetLong(4)};
}

// ---- motors, LEDs and other outputs ----

void CScannerCommands::MainMotor(uint16_t speed, bool reverse, bool colour)
{
    Write(CommandBlock(ScannerCommand::kMainMotor), MotorData(speed, reverse, colour));
}

void CScannerCommands::PickMotor(uint16_t speed, bool reverse, bool colour)
{
    Write(CommandBlock(ScannerCommand::kPickMotor), MotorData(speed, reverse, colour));
}

void CScannerCommands::ThirdMotor(bool run, bool reverse, bool colour)
{
    // This motor has no speed setting: the speed word carries 1 for run and 0 for stop.
    Write(CommandBlock(ScannerCommand::kThirdMotor), MotorData(run ? 1 : 0, reverse, colour));
}

void CScannerCommands::SetLeds(bool redFront, bool greenFront, bool blueFront, bool redBack, bool greenBack,
                               bool blueBack, bool flag)
{
    // One bit for each LED, the front side in the upper half of the byte and the back side in the
    // lower, both in the order red, green, blue. Red front with blue back gives 0x41.
    uint8_t switches = 0;
    if (redFront)
        switches |= 0x40;
    if (greenFront)
        switches |= 0x20;
    if (blueFront)
        switches |= 0x10;
    if (redBack)
        switches |= 0x04;
    if (greenBack)
        switches |= 0x02;
    if (blueBack)
        switches |= 0x01;
    ByteBuffer data(5);
    data.SetByte(0, switches);
    data.SetByte(2, flag ? 1 : 0);
    Write(CommandBlock(ScannerCommand::kSetLeds), data);
}

void CScannerCommands::ImprinterDischarge(int n)
{
    ByteBuffer data(1);
    // Only the low seven bits are sent, so 0 to 127 pass unchanged, while 130 becomes 2.
    data.SetByte(0, uint32_t(n) & 0x7F);
    Write(CommandBlock(ScannerCommand::kImprinterDischarge), data);
}

ImprinterStatus CScannerCommands::ReadImprinterStatus()
{
    ImprinterStatus status;
    status.raw = ByteBuffer(10);
    Read(CommandBlock(ScannerCommand::kReadImprinterStatus), status.raw);
    // Both bits are inverted: a clear bit means true. With 0x20 set in byte 3, no head is
    // detected. The raw bytes stay in the status for callers that need other bits.
    status.headDetected = (status.raw.GetByte(3) & 0x20) == 0;
    status.flag16V = (status.raw.GetByte(2) & 0x80) == 0;
    return status;
}

void CScannerCommands::SetPowerLedBlink(bool on)
{
    ByteBuffer data(8);
    data.SetByte(2, on ? 2 : 0);
    Write(CommandBlock(ScannerCommand::kSetPowerLedBlink), data);
}

// ---- named sensor parameters ----

void CScannerCommands::AppendSensorParameters(std::vector<SensorParameter>& list)
{
    // Adds to the list without clearing it. Each value gets its buffer here, sized from the table,
    // because ReadSensorParameter reads straight into it.
    for (const auto& entry : kSensorParameters) {
        SensorParameter parameter;
        parameter.name = Translate(entry.name);
        parameter.englishName = entry.name;
        parameter.readSubCode = kSensorParameterSubCode;
        parameter.readNumber = entry.readNumber;
        parameter.writeSubCode = kSensorParameterSubCode;
        parameter.writeNumber = entry.writeNumber;
        parameter.value = ByteBuffer(entry.width);
        list.push_back(std::move(parameter));
    }
}

void CScannerCommands::ReadSensorParameter(SensorParameter& parameter)
{
    // Overwrites parameter.value in place, so the buffer must already have the parameter's width,
    // as AppendSensorParameters leaves it.
    VendorRead(parameter.readSubCode, parameter.readNumber, parameter.value.Data(), parameter.Width());
}

void CScannerCommands::WriteSensorParameter(const SensorParameter& parameter)
{
    // Writing goes to its own number: SR_SLICE is read at 158 and written at 168.
    VendorWrite(parameter.writeSubCode, parameter.writeNumber, parameter.value.Data(), parameter.Width());
}
