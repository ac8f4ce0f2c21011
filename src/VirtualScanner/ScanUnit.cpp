#include "VirtualScanner/ScanUnit.h"

#include "Bytes/BigEndian.h"
#include "VirtualScanner/DeviceGeometry.h"

#include <algorithm>

namespace {

using BigEndian::Long;
using BigEndian::PutLong;
using BigEndian::Word;
using namespace DeviceGeometry;

constexpr uint32_t kMaxImageRead = 1048576;
// Where the sheet's edges pass the sensor, in 1/600 inch, relative to the registration
// values that image them exactly.
constexpr int kLeadingEdge = 24;
constexpr int kTrailingEdge = 18;

bool KnownModePage(uint8_t code)
{
    return code == 0x32 || code == 0x36 || code == 0x30;
}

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

ScanUnit::ScanUnit(const FaultSet& faults, uint32_t seed, std::shared_ptr<const PageGenerator> sheet,
                   DeviceState& state, Links links)
    : m_faults(faults), m_seed(seed), m_sheet(std::move(sheet)), m_state(state), m_links(links)
{
}

void ScanUnit::Restart()
{
    m_windows.clear();
    m_modePages.clear();
    for (uint8_t code : {uint8_t(0x32), uint8_t(0x36), uint8_t(0x30)}) {
        m_modePages[code] = DefaultModePage(code);
    }
    m_unitsPerInch = 1200;
    m_image.reset();
    m_imageOffset = 0;
}

void ScanUnit::MeasurementUnits(CommandRequest& r)
{
    r.ExpectOut(r.cdb[4], 12);
    const uint8_t* d = r.out;
    const uint16_t units = Word(d + 8);
    if ((d[4] & 0x3F) != 0x03 || d[5] != 0x06 || Word(d + 6) != 0 || units == 0) {
        InvalidParameter();
    }
    m_unitsPerInch = units;
}

void ScanUnit::ModeSelect(CommandRequest& r)
{
    r.ExpectOut(r.cdb[4], 20);
    const uint8_t code = r.out[4] & 0x3F;
    if (!KnownModePage(code) || r.out[5] != 0x0E) {
        InvalidParameter();
    }
    std::array<uint8_t, 20> page{};
    std::copy(r.out, r.out + 20, page.begin());
    page[4] = code;
    m_modePages[code] = page;
}

void ScanUnit::ModeSense(CommandRequest& r)
{
    const uint8_t code = r.cdb[2] & 0x3F;
    if (!KnownModePage(code)) {
        InvalidCdb();
    }
    r.ExpectIn(r.cdb[4], 20);
    const auto& page = m_modePages[code];
    r.Send(std::vector<uint8_t>(page.begin(), page.end()));
}

void ScanUnit::SetWindow(CommandRequest& r)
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

void ScanUnit::CheckScanList(const CommandRequest& r, size_t n) const
{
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
}

void ScanUnit::StartScan(CommandRequest& r)
{
    const size_t n = r.cdb[4];
    if (n != 1 && n != 2) {
        ParameterListLength();
    }
    r.Expect(DataDirection::Out, n);
    if (m_links.paper.Path().Blocked()) {
        CoverOpenError();
    }
    CheckScanList(r, n);
    const uint8_t first = r.out[0];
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
        m_links.parameters.CountJam();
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
    setup.seed = m_seed;
    setup.scanNumber = ++m_scanCount;

    if (!capture && !flatbed) {
        FeedPage(r, w, setup);
    }
    m_image = std::make_unique<ScanImage>(std::move(setup));
    m_imageOffset = 0;
}

void ScanUnit::FeedPage(CommandRequest& r, const Window& w, ScanImage::Setup& setup)
{
    const SheetRows::Layout layout{setup.width,       setup.sides,          setup.components,
                                   setup.xResolution, setup.lineResolution, setup.leftSensorPixel};
    if (!m_sheetRows || !(m_sheetRows->GetLayout() == layout)) {
        m_sheetRows = std::make_shared<SheetRows>(m_sheet, m_faults.deadPixels, layout, m_seed);
    }
    setup.rows = m_sheetRows;
    // A page from the feeder: the sheet at the registration roller, or the next one.
    const PaperPath::Medium medium = m_links.paper.Path().TakeSheetForPage();
    const int off = m_links.parameters.RegistrationOff();
    const int on = m_links.parameters.RegistrationOn();
    setup.topDarkLines = uint32_t(std::max(0, kLeadingEdge - on)) * w.yResolution / kBaseResolution;
    setup.bottomDarkLines = uint32_t(std::max(0, off - kTrailingEdge)) * w.yResolution / kBaseResolution;
    setup.topDarkLines = std::min(setup.topDarkLines, setup.lines);
    setup.bottomDarkLines = std::min(setup.bottomDarkLines, setup.lines - setup.topDarkLines);
    // The ultrasonic sensor measured the sheet on its way.
    m_links.doubleFeed.MeasurePage(medium);
    m_links.parameters.CountPage();
    r.Persist();
}

void ScanUnit::ReadImage(CommandRequest& r)
{
    const uint32_t n = r.Triple(6);
    if (n == 0 || n > kMaxImageRead) {
        InvalidCdb();
    }
    r.Expect(DataDirection::In, n);
    if (m_links.paper.Path().Blocked()) {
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
        result.sense = SenseData(0, 0, 0);
        result.sense[0] = 0xF0;
        result.sense[2] = 0x20;
        PutLong(result.sense.data() + 3, uint32_t(n - sent));
    }
}

void ScanUnit::ReadFrontEnd(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 32);
    r.Send(std::vector<uint8_t>(m_state.anapro.begin(), m_state.anapro.end()));
}

void ScanUnit::WriteFrontEnd(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 32);
    std::copy(r.out, r.out + 32, m_state.anapro.begin());
    r.Persist(CommandOutcome::Persistence::Working);
}

void ScanUnit::FrontEndRegisters(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 32);
    std::vector<uint8_t> regs(32, 0);
    const uint8_t* a = m_state.anapro.data();
    regs[0] = 0x58; // configuration
    regs[1] = a[0];
    regs[2] = a[16];
    regs[3] = a[1];
    regs[4] = a[2];
    regs[5] = a[18];
    regs[6] = a[3];
    regs[7] = m_links.doubleFeed.AdjustMode() ? 1 : 0;
    regs[8] = 0x0C; // clock setting
    regs[9] = 0x40; // reference level
    r.Send(std::move(regs));
}
