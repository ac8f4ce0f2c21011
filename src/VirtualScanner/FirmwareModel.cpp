#include "VirtualScanner/FirmwareModel.h"

#include "Bytes/BigEndian.h"
#include "VirtualScanner/CheckCondition.h"
#include "VirtualScanner/PageGenerator.h"
#include "VirtualScanner/SeededNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using BigEndian::Long;
using BigEndian::PutLong;
using BigEndian::PutWord;
using BigEndian::Word;

void PutText(uint8_t* p, size_t width, const std::string& text, char pad)
{
    for (size_t i = 0; i < width; ++i) {
        p[i] = uint8_t(i < text.size() ? text[i] : pad);
    }
}

using SeededNoise::Mix;

// Command block length by operation code; 0 for an operation code the firmware lacks.
size_t CdbLengthOf(uint8_t op)
{
    switch (op) {
    case 0x00:
    case 0x03:
    case 0x12:
    case 0x15:
    case 0x1B:
    case 0x1C:
    case 0xC5:
    case 0xD5:
    case 0xD6:
        return 6;
    case 0x24:
    case 0x28:
    case 0x2A:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x31:
    case 0x3B:
    case 0x3C:
    case 0xE0:
    case 0xE1:
    case 0xE9:
    case 0xFF:
        return 10;
    default:
        return 0;
    }
}

bool KnownVendorSubCode(uint8_t sub)
{
    switch (sub) {
    case 0x10:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x21:
    case 0x47:
    case 0x48:
    case 0x50:
    case 0x52:
    case 0x53:
    case 0x55:
    case 0x5E:
    case 0x5F:
    case 0x65:
    case 0x80:
    case 0xC7:
    case 0xC9:
    case 0xCC:
    case 0xCF:
    case 0xD6:
    case 0xFC:
        return true;
    default:
        return false;
    }
}

// What the boot program understands besides the vendor boot and reset commands.
bool BootProgramCommand(const uint8_t* cdb)
{
    switch (cdb[0]) {
    case 0x00:
    case 0x03:
    case 0x12:
    case 0x1C:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x3B:
    case 0x3C:
        return true;
    case 0xFF:
        return cdb[2] == 0x65 || cdb[2] == 0xC7;
    default:
        return false;
    }
}

constexpr uint32_t kMaxImageRead = 1048576;
constexpr uint32_t kBaseResolution = 600;
constexpr uint32_t kMinResolution = 50;
constexpr uint32_t kMaxResolution = 1200;
constexpr uint32_t kMaxWidthBase = 5104;  // 8.5 inch at 600 dpi
constexpr uint32_t kMaxLengthBase = 8400; // 14 inch (legal) at 600 dpi
// Where the sheet's edges pass the sensor, in 1/600 inch, relative to the registration
// values that image them exactly.
constexpr int kLeadingEdge = 24;
constexpr int kTrailingEdge = 18;
constexpr int kRegistrationLimit = 1200;

// Status word bits besides the paper path's.
constexpr uint32_t kMainMotorOn = 0x00010000;
constexpr uint32_t kPickMotorOn = 0x00020000;
constexpr uint32_t kThirdMotorOn = 0x00040000;
constexpr uint32_t kPowerLedBlinking = 0x00000010;

std::array<uint8_t, 20> DefaultModePage(uint8_t code)
{
    std::array<uint8_t, 20> page{};
    page[4] = code;
    page[5] = 0x0E;
    if (code == 0x32) {
        page[7] = 0x01;
    } else if (code == 0x36) {
        page[7] = 0x03;
    }
    return page;
}

} // namespace

struct FirmwareModel::Request {
    const uint8_t* cdb;
    DataDirection direction;
    const uint8_t* out;
    size_t outLength;
    size_t inLength;
    Outcome* outcome;
    uint8_t* inBuffer; // the host's buffer for the image data, or nullptr

    uint32_t Triple(int at) const
    {
        return BigEndian::Triple(cdb + at);
    }
    uint32_t Address() const { return Long(cdb + 2); }

    // The host's data phase must be the command's: direction and length.
    void Expect(DataDirection dir, size_t length) const
    {
        if (length == 0) {
            if ((direction == DataDirection::None || direction == dir) && outLength == 0 &&
                (direction != DataDirection::In || inLength == 0)) {
                return;
            }
            InvalidCdb();
        }
        if (direction != dir) {
            InvalidCdb();
        }
        if (dir == DataDirection::In && inLength != length) {
            InvalidCdb();
        }
        if (dir == DataDirection::Out && outLength != length) {
            InvalidCdb();
        }
    }
    // A fixed-length data-in command: a wrong transfer length is a bad field.
    void ExpectIn(size_t cdbLength, size_t fixed) const
    {
        if (cdbLength != fixed) {
            InvalidCdb();
        }
        Expect(DataDirection::In, fixed);
    }
    // A fixed-length data-out command: a wrong parameter list length.
    void ExpectOut(size_t cdbLength, size_t fixed) const
    {
        if (cdbLength != fixed) {
            ParameterListLength();
        }
        Expect(DataDirection::Out, fixed);
    }
    void Send(std::vector<uint8_t> bytes) const { outcome->result.dataIn = std::move(bytes); }
    void Persist(FirmwareModel::Persistence how = FirmwareModel::Persistence::Now) const
    {
        outcome->persist = std::max(outcome->persist, how);
    }
};

std::array<uint8_t, 18> FirmwareModel::Sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::array<uint8_t, 18> sense{};
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

FirmwareModel::FirmwareModel(const VirtualScannerOptions& options, const FaultSet& faults, DeviceState state)
    : m_options(options), m_faults(faults), m_countedFaults(faults), m_state(std::move(state)),
      m_sheet(MakePageGenerator(options.sheet)), m_ad(options.seed, options.clockMs), m_paper(options.clockMs), m_dfdSensor(options.seed, faults.dfd),
      m_imprinter({options.model == "KV-70", faults.imprinterNoHead, faults.imprinterSupplyOff,
                   faults.imprinterUnplugged})
{
    m_paper.SetDoorOpen(m_faults.doorOpen);
    m_paper.SetCoverOpen(m_faults.coverOpen);
    m_state.flash.SetBadCell(m_faults.flashBadCell, uint8_t(1u << (m_options.seed % 8)));
    m_diagnosticCode = m_faults.motorError.value_or(0);
    if (m_options.simulatedOperator) {
        m_operator.emplace(m_paper, m_dfdSensor);
    }
    SetFeederSheets(m_options.feederSheets);
    Restart();
}

void FirmwareModel::ResetRuntime(bool clearMemory)
{
    if (clearMemory) {
        m_memory.Reset();
    }
    m_sense = Sense(0, 0, 0);
    m_windows.clear();
    m_modePages.clear();
    for (uint8_t code : {uint8_t(0x32), uint8_t(0x36), uint8_t(0x30)}) {
        m_modePages[code] = DefaultModePage(code);
    }
    m_unitsPerInch = 1200;
    m_image.reset();
    m_imageOffset = 0;
    StopMotors();
    m_paper.Restart(); // the start-up run of the feed rollers puts a sheet out
    if (m_operator) {
        m_operator->Restart();
    }
    m_leds = 0;
    m_ledFlag = 0;
    m_powerLedBlink = false;
    m_dfdAdjustMode = false;
    m_parameterBlocks.clear();
}

void FirmwareModel::SetFeederSheets(int sheets)
{
    m_paper.SetTraySheets(m_faults.emptyFeeder ? 0 : sheets);
}

void FirmwareModel::StopMotors()
{
    m_mainMotor = m_pickMotor = m_thirdMotor = Motor{};
    DriveFeedMotors();
}

void FirmwareModel::SetDoorOpen(bool open)
{
    m_paper.SetDoorOpen(open || m_faults.doorOpen);
    if (m_paper.Blocked()) {
        StopMotors();
    }
}

void FirmwareModel::SetCoverOpen(bool open)
{
    m_paper.SetCoverOpen(open || m_faults.coverOpen);
    if (m_paper.Blocked()) {
        StopMotors();
    }
}

void FirmwareModel::DriveFeedMotors()
{
    m_paper.SetDrives({m_mainMotor.speed, m_mainMotor.reverse}, {m_pickMotor.speed, m_pickMotor.reverse});
    m_ad.MotorsChanged(m_mainMotor.Running());
}

FirmwareModel::Outcome FirmwareModel::Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                              const uint8_t* dataOut, size_t dataOutLength,
                                              size_t dataInLength, uint8_t* dataInBuffer)
{
    Outcome outcome;
    Request r{cdb, direction, dataOut, dataOut ? dataOutLength : 0, dataInLength, &outcome,
              direction == DataDirection::In ? dataInBuffer : nullptr};
    try {
        if (cdb == nullptr || cdbLength == 0) {
            InvalidCdb();
        }
        const size_t expected = CdbLengthOf(cdb[0]);
        if (expected == 0) {
            Fail(5, 0x20);
        }
        if (cdbLength != expected) {
            InvalidCdb();
        }
        if (m_operator) {
            m_operator->BeforeCommand(cdb, cdbLength, r.out, r.outLength,
                                      m_mainMotor.Running() || m_pickMotor.Running());
        }
        Dispatch(r);
        if (!outcome.result.checkCondition) {
            m_sense = Sense(0, 0, 0);
        }
    } catch (const CheckCondition& check) {
        outcome.result.checkCondition = true;
        outcome.result.sense = Sense(check.key, check.asc, check.ascq);
        outcome.result.dataIn.clear();
        outcome.result.dataInPlaced = 0;
        outcome.leaveBus = false;
        m_sense = outcome.result.sense;
    }
    if (outcome.result.checkCondition) {
        m_sense = outcome.result.sense;
    }
    // Dropped off the bus as if unplugged: back after the reconnect delay, restarted in
    // the program it ran.
    if (m_countedFaults.LeaveBusAfterCommand()) {
        outcome.leaveBus = true;
    }
    if (outcome.leaveBus) {
        Restart();
    }
    return outcome;
}

void FirmwareModel::Dispatch(Request& r)
{
    const uint8_t* cdb = r.cdb;
    const uint8_t op = cdb[0];
    if (op == 0xFF && !KnownVendorSubCode(cdb[2])) {
        InvalidCdb();
    }
    if ((op == 0x28 && cdb[2] != 0x00 && cdb[2] != 0x8C && cdb[2] != 0x99) ||
        (op == 0x2A && cdb[2] != 0x8C && cdb[2] != 0x84)) {
        InvalidCdb();
    }
    if (m_state.bootProgram && !BootProgramCommand(cdb)) {
        SequenceError();
    }
    if (m_faults.motorError && op != 0x12 && op != 0x03 && op != 0x1C) {
        Fail(4, 0x80, 0x04);
    }

    switch (op) {
    case 0x00:
        r.Expect(DataDirection::None, 0);
        return;
    case 0x03:
        RequestSense(r);
        return;
    case 0x12:
        if (cdb[1] & 0x01) {
            InfoPage(r);
        } else {
            Inquiry(r);
        }
        return;
    case 0x15:
        MeasurementUnits(r);
        return;
    case 0x1B:
        StartScan(r);
        return;
    case 0x1C: {
        r.ExpectIn(Word(cdb + 3), 8);
        std::vector<uint8_t> result(8, 0);
        PutLong(result.data() + 4, m_diagnosticCode);
        r.Send(std::move(result));
        return;
    }
    case 0x24:
        SetWindow(r);
        return;
    case 0x28:
        if (cdb[2] == 0x00) {
            ReadImage(r);
        } else if (cdb[2] == 0x8C) {
            if (Word(cdb + 4) != 0) {
                InvalidCdb();
            }
            r.ExpectIn(r.Triple(6), 128);
            r.Send(std::vector<uint8_t>(m_state.parameterPage.begin(), m_state.parameterPage.end()));
        } else {
            r.ExpectIn(r.Triple(6), 16);
            std::vector<uint8_t> levels(16, 0);
            for (int i = 0; i < 4; ++i) {
                PutWord(levels.data() + 1 + 2 * i, m_dfdLevels[size_t(i)]);
            }
            r.Send(std::move(levels));
        }
        return;
    case 0x2A:
        if (cdb[2] == 0x8C) {
            if (Word(cdb + 4) != 0) {
                InvalidCdb();
            }
            r.ExpectOut(r.Triple(6), 128);
            // The serial number is printable text followed by zero bytes.
            const uint8_t* serial = r.out + 108;
            size_t end = 0;
            while (end < 16 && serial[end] != 0) {
                if (serial[end] < 0x20 || serial[end] > 0x7E) {
                    InvalidParameter();
                }
                ++end;
            }
            if (std::any_of(serial + end, serial + 16, [](uint8_t b) { return b != 0; })) {
                InvalidParameter();
            }
            std::copy(r.out, r.out + 128, m_state.parameterPage.begin());
            r.Persist();
        } else {
            r.ExpectOut(r.Triple(6), 8);
            if (r.out[2] != 0 && r.out[2] != 2) {
                InvalidParameter();
            }
            m_powerLedBlink = r.out[2] == 2;
        }
        return;
    case 0x2C:
    case 0x2D:
    case 0x2E:
        FlashCommand(r);
        return;
    case 0x31:
        ObjectPosition(r);
        return;
    case 0x3B:
    case 0x3C:
        MemoryCommand(r);
        return;
    case 0xC5: {
        r.ExpectIn(cdb[4], 8);
        std::vector<uint8_t> state(8, 0);
        PutLong(state.data(), StatusWord());
        const uint32_t second = uint32_t(m_leds) | (m_mainMotor.Running() ? 0x100u : 0) |
                                (m_pickMotor.Running() ? 0x200u : 0) | (m_thirdMotor.Running() ? 0x400u : 0) |
                                (m_powerLedBlink ? 0x800u : 0) | (m_dfdAdjustMode ? 0x1000u : 0);
        PutLong(state.data() + 4, second);
        r.Send(std::move(state));
        return;
    }
    case 0xD5:
        ModeSense(r);
        return;
    case 0xD6:
        ModeSelect(r);
        return;
    case 0xE0:
        r.ExpectIn(r.Triple(6), 32);
        r.Send(std::vector<uint8_t>(m_state.anapro.begin(), m_state.anapro.end()));
        return;
    case 0xE1:
        r.ExpectOut(r.Triple(6), 32);
        std::copy(r.out, r.out + 32, m_state.anapro.begin());
        r.Persist(Persistence::Working);
        return;
    case 0xE9: {
        const uint32_t n = r.Triple(6);
        if (n == 0 || n > 4096) {
            ParameterListLength();
        }
        r.Expect(DataDirection::Out, n);
        m_parameterBlocks[Word(cdb + 4)] = std::vector<uint8_t>(r.out, r.out + n);
        return;
    }
    case 0xFF:
        Vendor(r);
        return;
    default:
        Fail(5, 0x20);
    }
}

void FirmwareModel::RequestSense(Request& r)
{
    const size_t n = r.cdb[4];
    r.Expect(DataDirection::In, n);
    r.Send(std::vector<uint8_t>(m_sense.begin(), m_sense.begin() + std::min<size_t>(n, m_sense.size())));
    m_sense = Sense(0, 0, 0);
}

void FirmwareModel::Inquiry(Request& r)
{
    if ((r.cdb[1] & 0xFE) != 0 || r.cdb[2] != 0) {
        InvalidCdb();
    }
    const size_t n = Word(r.cdb + 3);
    r.Expect(DataDirection::In, n);
    std::vector<uint8_t> data(48, 0);
    data[0] = 0x06; // scanner device
    data[2] = 0x02;
    data[3] = 0x02;
    data[4] = uint8_t(data.size() - 5);
    PutText(data.data() + 8, 8, "NORVALE", ' ');
    PutText(data.data() + 16, 16, m_options.model, ' ');
    PutText(data.data() + 32, 4, m_state.bootProgram ? m_options.bootRevision : m_options.revision, ' ');
    const char* serial = reinterpret_cast<const char*>(m_state.parameterPage.data() + 108);
    PutText(data.data() + 36, 12, std::string(serial, strnlen(serial, 12)), ' ');
    data.resize(std::min(n, data.size()));
    r.Send(std::move(data));
}

void FirmwareModel::InfoPage(Request& r)
{
    // The boot program has no vendor pages; hosts take the rejection as download mode.
    if (m_state.bootProgram || (r.cdb[1] & 0xFE) != 0 || r.cdb[2] != 0xF0) {
        InvalidCdb();
    }
    r.ExpectIn(Word(r.cdb + 3), 30);
    std::vector<uint8_t> page(30, 0);
    page[0] = 0x06;
    page[1] = 0xF0;
    page[3] = 26;
    PutWord(page.data() + 5, kBaseResolution);
    PutWord(page.data() + 7, kBaseResolution);
    PutWord(page.data() + 9, kMinResolution);
    PutWord(page.data() + 11, kMaxResolution);
    PutLong(page.data() + 20, kMaxWidthBase);
    PutLong(page.data() + 24, kMaxLengthBase);
    page[29] = m_options.model == "KV-70" ? 0x01 : 0x00; // bit 0: imprinter fitted
    r.Send(std::move(page));
}

void FirmwareModel::MeasurementUnits(Request& r)
{
    r.ExpectOut(r.cdb[4], 12);
    const uint8_t* d = r.out;
    const uint16_t units = Word(d + 8);
    if ((d[4] & 0x3F) != 0x03 || d[5] != 0x06 || Word(d + 6) != 0 || units == 0) {
        InvalidParameter();
    }
    m_unitsPerInch = units;
}

void FirmwareModel::SetWindow(Request& r)
{
    r.ExpectOut(r.Triple(6), 52);
    const uint8_t* d = r.out;
    Window w;
    const uint8_t id = d[8];
    w.xResolution = Word(d + 10);
    w.yResolution = Word(d + 12);
    w.left = Long(d + 14);
    w.top = Long(d + 18);
    w.width = Long(d + 22);
    w.length = Long(d + 26);
    w.composition = d[33];
    w.bitsPerSample = d[34];
    w.sensorPath = d[37];
    w.flag = d[50] == 8;
    const uint64_t maxWidth = uint64_t(kMaxWidthBase) * m_unitsPerInch / kBaseResolution;
    const uint64_t maxLength = uint64_t(kMaxLengthBase) * m_unitsPerInch / kBaseResolution;
    // Hosts send 100 as the Y resolution of a colour window whatever their line pitch, and
    // the top and length in units of that value: such a window tells how many lines to
    // send, not how long the sheet is. Its lines are held to those of the longest sheet at
    // the highest resolution instead.
    const bool lengthFits = w.composition == 5
                                ? (uint64_t(w.top) + w.length) * w.yResolution / m_unitsPerInch <=
                                      kMaxLengthBase * kMaxResolution / kBaseResolution
                                : uint64_t(w.top) + w.length <= maxLength;
    const bool valid = Word(d + 6) == 44 && id <= 1 && w.xResolution >= kMinResolution &&
                       w.xResolution <= kMaxResolution && w.yResolution >= kMinResolution &&
                       w.yResolution <= kMaxResolution && (w.composition == 2 || w.composition == 5) &&
                       (w.bitsPerSample == 8 || w.bitsPerSample == 12) &&
                       (w.sensorPath == 16 || w.sensorPath == 32) && w.width > 0 && w.length > 0 &&
                       uint64_t(w.left) + w.width <= maxWidth && lengthFits &&
                       uint64_t(w.width) * w.xResolution / m_unitsPerInch >= 1 &&
                       uint64_t(w.length) * w.yResolution / m_unitsPerInch >= 1;
    if (!valid) {
        InvalidParameter();
    }
    m_windows[id] = w;
}

void FirmwareModel::StartScan(Request& r)
{
    const size_t n = r.cdb[4];
    if (n != 1 && n != 2) {
        ParameterListLength();
    }
    r.Expect(DataDirection::Out, n);
    if (m_paper.Blocked()) {
        CoverOpenError();
    }
    const uint8_t first = r.out[0];
    for (size_t i = 0; i < n; ++i) {
        const uint8_t id = r.out[i];
        if (id != 0 && id != 1 && id != 254 && id != 255) {
            InvalidParameter();
        }
        if ((id >= 254) != (first >= 254)) {
            InvalidParameter();
        }
    }
    const bool capture = first >= 254;
    // Captures of the calibration use the geometry of window 0.
    const uint8_t geometryId = capture ? 0 : first;
    for (size_t i = 0; i < n; ++i) {
        if (!m_windows.count(capture ? 0 : r.out[i])) {
            SequenceError();
        }
    }
    const Window& w = m_windows.at(geometryId);
    const bool flatbed = w.sensorPath == 32;
    if (m_faults.paperJam && !capture) {
        const uint32_t jams = Long(m_state.parameterPage.data() + 32) + 1;
        PutLong(m_state.parameterPage.data() + 32, jams);
        r.Persist();
        Fail(3, 0x80, 0x00);
    }

    ScanImage::Setup setup;
    setup.kind =
        !capture ? ScanImage::Kind::Page : (first == 254 ? ScanImage::Kind::White : ScanImage::Kind::Black);
    setup.width = uint32_t(uint64_t(w.width) * w.xResolution / m_unitsPerInch);
    setup.lines = uint32_t(uint64_t(w.length) * w.yResolution / m_unitsPerInch);
    if (m_modePages[0x32][10] & 0x20) {
        // Full length: the longest sheet. A colour window's Y resolution is no line pitch
        // (see SetWindow), so there the window's own line count stands when it is longer.
        const uint32_t full = kMaxLengthBase * w.yResolution / kBaseResolution;
        setup.lines = w.composition == 5 ? std::max(setup.lines, full) : full;
    }
    setup.bitsPerSample = w.bitsPerSample;
    setup.components = w.composition == 5 ? 3 : 1;
    setup.sides = int(n);
    setup.flatbed = flatbed;
    setup.xResolution = w.xResolution;
    // A colour window's Y resolution is no line pitch (see SetWindow): its lines are square.
    setup.lineResolution = w.composition == 5 ? w.xResolution : w.yResolution;
    setup.sheet = m_sheet;
    setup.leftSensorPixel = uint32_t(uint64_t(w.left) * kBaseResolution / m_unitsPerInch);
    setup.anapro = m_state.anapro;
    setup.deadPixels = m_faults.deadPixels;
    setup.optics = m_faults.optics;
    setup.seed = m_options.seed;
    setup.scanNumber = ++m_scanCount;

    if (!capture && !flatbed) {
        const SheetRows::Layout layout{setup.width,         setup.sides,          setup.components,
                                       setup.xResolution,   setup.lineResolution, setup.leftSensorPixel};
        if (!m_sheetRows || !(m_sheetRows->GetLayout() == layout)) {
            m_sheetRows = std::make_shared<SheetRows>(m_sheet, m_faults.deadPixels, layout, m_options.seed);
        }
        setup.rows = m_sheetRows;
        // A page from the feeder: the sheet at the registration roller, or the next one.
        const PaperPath::Medium medium = m_paper.TakeSheetForPage();
        const int off = m_state.registration[0][0];
        const int on = m_state.registration[0][1];
        setup.topDarkLines = uint32_t(std::max(0, kLeadingEdge - on)) * w.yResolution / kBaseResolution;
        setup.bottomDarkLines = uint32_t(std::max(0, off - kTrailingEdge)) * w.yResolution / kBaseResolution;
        setup.topDarkLines = std::min(setup.topDarkLines, setup.lines);
        setup.bottomDarkLines = std::min(setup.bottomDarkLines, setup.lines - setup.topDarkLines);
        // The ultrasonic sensor measured the sheet on its way.
        const int target = Word(m_state.dfdData.data() + 6);
        const int e =
            std::clamp(int(m_dfdSensor.PassReading(medium, m_state.dfdRegister, m_dfdAdjustMode)) + 128 - target, 0, 255);
        m_dfdLevels = {uint16_t(e), uint16_t(std::min(e + 2, 255)), uint16_t(std::max(e - 2, 0)),
                       uint16_t(e)};
        uint8_t* page = m_state.parameterPage.data();
        for (int at : {4, 68, 76, 84}) {
            PutLong(page + at, Long(page + at) + 1);
        }
        r.Persist();
    }
    m_image = std::make_unique<ScanImage>(std::move(setup));
    m_imageOffset = 0;
}

void FirmwareModel::ReadImage(Request& r)
{
    const uint32_t n = r.Triple(6);
    if (n == 0 || n > kMaxImageRead) {
        InvalidCdb();
    }
    r.Expect(DataDirection::In, n);
    if (m_paper.Blocked()) {
        CoverOpenError();
    }
    // A jammed sheet stops page reads; the calibration captures need no paper.
    if (m_faults.paperJam && (!m_image || m_image->ImageKind() == ScanImage::Kind::Page)) {
        Fail(3, 0x80, 0x00);
    }
    if (!m_image) {
        SequenceError();
    }
    const uint64_t remaining = m_image->TotalBytes() - m_imageOffset;
    const size_t sent = size_t(std::min<uint64_t>(n, remaining));
    if (r.inBuffer) {
        // Straight into the host's buffer (its room was checked above: inLength = n).
        m_image->Read(m_imageOffset, sent, r.inBuffer);
        r.outcome->result.dataInPlaced = sent;
    } else {
        std::vector<uint8_t> data(sent);
        m_image->Read(m_imageOffset, sent, data.data());
        r.Send(std::move(data));
    }
    m_imageOffset += sent;
    if (sent < n) {
        // End of the image: a short transfer with the residue in the information field.
        ScsiResult& result = r.outcome->result;
        result.checkCondition = true;
        result.sense = Sense(0, 0, 0);
        result.sense[0] = 0xF0;
        result.sense[2] = 0x20;
        PutLong(result.sense.data() + 3, uint32_t(n - sent));
    }
}

void FirmwareModel::FlashCommand(Request& r)
{
    const uint8_t op = r.cdb[0];
    const uint32_t address = r.Address();
    const uint32_t n = r.Triple(6);
    if (op == 0x2C) {
        if (n != 0 || FlashMemory::RegionOf(address) < 0) {
            InvalidCdb();
        }
        r.Expect(DataDirection::None, 0);
        m_state.flash.Erase(address);
        r.Persist(Persistence::Flash);
        return;
    }
    if (n == 0 || n > 1024 || !FlashMemory::RangeMapped(address, n)) {
        InvalidCdb();
    }
    if (op == 0x2D) {
        r.Expect(DataDirection::Out, n);
        // A lost write answers good like any other.
        if (!m_countedFaults.LoseFlashWrite()) {
            m_state.flash.Write(address, r.out, n);
        }
        r.Persist(Persistence::Flash);
    } else {
        r.Expect(DataDirection::In, n);
        std::vector<uint8_t> data;
        m_state.flash.Read(address, n, data);
        r.Send(std::move(data));
    }
}

void FirmwareModel::MemoryCommand(Request& r)
{
    const uint32_t address = r.Address();
    const uint32_t n = r.Triple(6);
    if (!AddressSpace::Mapped(address, n)) {
        InvalidCdb();
    }
    if (r.cdb[0] == 0x3B) {
        r.Expect(DataDirection::In, n);
        std::vector<uint8_t> data;
        m_memory.Read(address, n, data);
        r.Send(std::move(data));
    } else {
        r.Expect(DataDirection::Out, n);
        m_memory.Write(address, r.out, n);
    }
}

void FirmwareModel::ObjectPosition(Request& r)
{
    if ((r.cdb[1] & 0xF8) != 0) {
        InvalidCdb();
    }
    r.Expect(DataDirection::None, 0);
    if (m_paper.Blocked()) {
        CoverOpenError();
    }
    const int type = r.cdb[1] & 7;
    if (type == 1 || type == 5) {
        m_paper.TakeSheetIn();
    } else if (type == 4) {
        m_paper.PutSheetOut();
    }
}

void FirmwareModel::ModeSelect(Request& r)
{
    r.ExpectOut(r.cdb[4], 20);
    const uint8_t code = r.out[4] & 0x3F;
    if ((code != 0x32 && code != 0x36 && code != 0x30) || r.out[5] != 0x0E) {
        InvalidParameter();
    }
    std::array<uint8_t, 20> page{};
    std::copy(r.out, r.out + 20, page.begin());
    page[4] = code;
    m_modePages[code] = page;
}

void FirmwareModel::ModeSense(Request& r)
{
    const uint8_t code = r.cdb[2] & 0x3F;
    if (code != 0x32 && code != 0x36 && code != 0x30) {
        InvalidCdb();
    }
    r.ExpectIn(r.cdb[4], 20);
    const auto& page = m_modePages[code];
    r.Send(std::vector<uint8_t>(page.begin(), page.end()));
}

uint32_t FirmwareModel::StatusWord()
{
    uint32_t word = m_paper.Sensors();
    if (m_mainMotor.Running()) {
        word |= kMainMotorOn;
    }
    if (m_pickMotor.Running()) {
        word |= kPickMotorOn;
    }
    if (m_thirdMotor.Running()) {
        word |= kThirdMotorOn;
    }
    if (m_powerLedBlink) {
        word |= kPowerLedBlinking;
    }
    return word;
}

// The ultrasonic receiver (DoubleFeedSensor.h): channel 2 the level, 3 the thickness.
uint8_t FirmwareModel::ReceiveLevel(int channel)
{
    ++m_readingCount;
    return m_dfdSensor.Reading(channel, m_paper, m_state.dfdRegister, m_dfdAdjustMode);
}

std::vector<uint8_t> FirmwareModel::ComponentRecord(uint32_t index) const
{
    struct Component {
        std::string name, version;
    };
    std::vector<Component> list = {{"MAIN FIRMWARE", m_options.revision},
                                   {"BOOT PROGRAM", m_options.bootRevision},
                                   {"IMAGE PROCESSOR", "2.10"},
                                   {"USS SENSOR", "1.00"}};
    if (m_imprinter.Reports()) {
        list.push_back({"IMPRINTER", "1.02"});
    }
    std::vector<uint8_t> record(24, 0);
    if (index < list.size()) {
        const Component& c = list[index];
        std::memcpy(record.data(), c.name.data(), std::min<size_t>(c.name.size(), 16));
        std::memcpy(record.data() + 16, c.version.data(), std::min<size_t>(c.version.size(), 8));
    }
    return record;
}

// The double-feed wave record: 512 samples of the received burst, 16 bits each.
std::vector<uint8_t> FirmwareModel::WaveRecord()
{
    std::vector<uint8_t> wave(1024, 0);
    const double amplitude = double(ReceiveLevel(2)) * 8.0;
    for (int i = 0; i < 512; ++i) {
        const double envelope = i < 64 ? i / 64.0 : std::exp(-(i - 64) / 160.0);
        const int jitter = int(Mix(m_options.seed * 31 + uint64_t(i) + (m_readingCount << 12)) % 9) - 4;
        const int v = 2048 + int(amplitude * envelope * std::sin(i * 0.7)) + jitter;
        PutWord(wave.data() + 2 * i, uint32_t(std::clamp(v, 0, 4095)));
    }
    return wave;
}

void FirmwareModel::MotorCommand(Request& r, Motor& motor, bool third)
{
    r.ExpectOut(r.Triple(6), 3);
    const uint16_t speed = Word(r.out);
    const uint8_t flags = r.out[2];
    if (flags > 3 || (third ? speed > 1 : speed > 1200)) {
        InvalidParameter();
    }
    if (speed != 0 && m_paper.Blocked()) {
        CoverOpenError();
    }
    motor.speed = speed;
    motor.reverse = (flags & 2) != 0;
    motor.colour = (flags & 1) != 0;
    DriveFeedMotors();
}

void FirmwareModel::NamedParameter(Request& r)
{
    const uint32_t number = r.Triple(3);
    const uint32_t n = r.Triple(6);
    if (number == 80 || number == 81) {
        if (number == 80) {
            r.ExpectIn(n, 1);
            r.Send({m_state.dfdRegister});
        } else {
            r.ExpectOut(n, 1);
            m_state.dfdRegister = r.out[0];
            r.Persist(Persistence::Working);
            if (m_dfdSensor.DriveWritten()) {
                SetCoverOpen(true);
            }
        }
    } else if (number >= 158 && number <= 167) {
        r.ExpectIn(n, 2);
        std::vector<uint8_t> value(2);
        PutWord(value.data(), m_state.namedParameters[number - 158]);
        r.Send(std::move(value));
    } else if (number >= 168 && number <= 177) {
        r.ExpectOut(n, 2);
        m_state.namedParameters[number - 168] = Word(r.out);
        r.Persist();
    } else if (number == 255) {
        r.ExpectIn(n, 1024);
        r.Send(WaveRecord());
    } else {
        InvalidCdb();
    }
}

void FirmwareModel::Vendor(Request& r)
{
    const uint8_t sub = r.cdb[2];
    const uint32_t p = r.Triple(3);
    const uint32_t n = r.Triple(6);
    if (sub == 0x80) {
        NamedParameter(r);
        return;
    }
    if (sub != 0xCF && sub != 0x47 && sub != 0x48 && p != 0) {
        InvalidCdb();
    }
    switch (sub) {
    case 0x10: {
        r.ExpectIn(n, 32);
        std::vector<uint8_t> regs(32, 0);
        const uint8_t* a = m_state.anapro.data();
        regs[0] = 0x58; // configuration
        regs[1] = a[0];
        regs[2] = a[16];
        regs[3] = a[1];
        regs[4] = a[2];
        regs[5] = a[18];
        regs[6] = a[3];
        regs[7] = m_dfdAdjustMode ? 1 : 0;
        regs[8] = 0x0C; // clock setting
        regs[9] = 0x40; // reference level
        r.Send(std::move(regs));
        return;
    }
    case 0x1E:
        r.ExpectIn(n, 176);
        r.Send(std::vector<uint8_t>(m_state.adjustmentData.begin(), m_state.adjustmentData.end()));
        return;
    case 0x1F: {
        r.ExpectOut(n, 176);
        // LED on-times are 13-bit values.
        for (int at : {0, 2, 4, 6, 8, 10, 20, 22, 24, 26, 28, 30, 56, 58, 60, 116, 118, 120}) {
            if (Word(r.out + at) > 8191) {
                InvalidParameter();
            }
        }
        std::copy(r.out, r.out + 176, m_state.adjustmentData.begin());
        r.Persist();
        return;
    }
    case 0x20:
        r.ExpectIn(n, 64);
        r.Send(std::vector<uint8_t>(m_state.dfdData.begin(), m_state.dfdData.end()));
        return;
    case 0x21:
        r.ExpectOut(n, 64);
        std::copy(r.out, r.out + 64, m_state.dfdData.begin());
        r.Persist();
        return;
    case 0x47:
    case 0x48: {
        if (p > 1) {
            InvalidCdb();
        }
        auto& pair = m_state.registration[p];
        if (sub == 0x47) {
            r.ExpectIn(n, 4);
            std::vector<uint8_t> data(4);
            PutWord(data.data(), uint16_t(pair[0]));
            PutWord(data.data() + 2, uint16_t(pair[1]));
            r.Send(std::move(data));
        } else {
            r.ExpectOut(n, 4);
            const int16_t first = int16_t(Word(r.out));
            const int16_t second = int16_t(Word(r.out + 2));
            if (std::abs(first) > kRegistrationLimit || std::abs(second) > kRegistrationLimit) {
                InvalidParameter();
            }
            pair = {first, second};
            r.Persist();
        }
        return;
    }
    case 0x50:
        MotorCommand(r, m_mainMotor, false);
        return;
    case 0x5E:
        MotorCommand(r, m_pickMotor, false);
        return;
    case 0x5F:
        MotorCommand(r, m_thirdMotor, true);
        return;
    case 0x52: {
        // The status word is 4 bytes; a request for 2 gets its upper half.
        if (n != 4 && n != 2) {
            InvalidCdb();
        }
        r.Expect(DataDirection::In, n);
        std::vector<uint8_t> word(4);
        PutLong(word.data(), StatusWord());
        word.resize(n);
        r.Send(std::move(word));
        return;
    }
    case 0x53:
        r.ExpectOut(n, 5);
        if ((r.out[0] & ~0x77) != 0 || r.out[2] > 1) {
            InvalidParameter();
        }
        m_leds = r.out[0];
        m_ledFlag = r.out[2];
        return;
    case 0x55: {
        r.ExpectIn(n, 16);
        AdConverter::Inputs in;
        in.adjustMode = m_dfdAdjustMode;
        in.dfdLevel = ReceiveLevel(2);
        in.dfdThickness = ReceiveLevel(3);
        const uint32_t sensors = m_paper.Sensors();
        in.feedSensor = (sensors & PaperPath::kFeedSensor) != 0;
        in.registSensor = (sensors & PaperPath::kRegistSensor) != 0;
        in.doorOpen = (sensors & PaperPath::kDoorOpen) != 0;
        in.mainSpeed = m_mainMotor.speed;
        in.pickSpeed = m_pickMotor.speed;
        in.thirdMotor = m_thirdMotor.Running();
        const std::array<uint8_t, 16> ad = m_ad.Read(in);
        r.Send(std::vector<uint8_t>(ad.begin(), ad.end()));
        return;
    }
    case 0x65:
    case 0xC7:
        if (n != 0) {
            InvalidCdb();
        }
        r.Expect(DataDirection::None, 0);
        m_state.bootProgram = sub == 0x65;
        r.Persist();
        r.outcome->leaveBus = true;
        return;
    case 0xC9:
        r.ExpectOut(n, 1);
        if (r.out[0] > 1) {
            InvalidParameter();
        }
        m_dfdAdjustMode = r.out[0] == 1;
        return;
    case 0xCC:
        r.ExpectOut(n, 1);
        if (r.out[0] & 0x80) {
            InvalidParameter();
        }
        m_imprinter.Discharge(r.out[0]);
        return;
    case 0xCF:
        r.ExpectIn(n, 24);
        r.Send(ComponentRecord(p));
        return;
    case 0xD6:
        r.ExpectIn(n, 10);
        r.Send(m_imprinter.Status());
        return;
    case 0xFC:
        if (n != 0) {
            InvalidCdb();
        }
        r.Expect(DataDirection::None, 0);
        ResetRuntime(false);
        return;
    default:
        InvalidCdb();
    }
}
