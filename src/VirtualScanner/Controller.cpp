/*
 * Answers the commands about the device as a whole: what it is, which program it runs, what it is
 * built from and how the last command ended. A handler checks the command bytes, declares the
 * transfer it accepts, and only then sends data or changes state. The bootProgram flag in the
 * shared DeviceState picks the revision shown by INQUIRY and hides the vendor page. Boot and reset
 * only flip that flag and ask to leave the bus; the restart itself is done by the caller once the
 * command has finished.
 */
#include "VirtualScanner/Controller.h"

#include "Bytes/BigEndian.h"
#include "VirtualScanner/DeviceGeometry.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using BigEndian::PutLong;
using BigEndian::PutWord;
using BigEndian::Word;
using namespace DeviceGeometry;

// Writes exactly width bytes and no terminator: longer text is cut, shorter text is padded.
// "NORVALE" in 8 bytes becomes seven letters and one space.
void PutText(uint8_t* p, size_t width, const std::string& text, char pad)
{
    for (size_t i = 0; i < width; ++i) {
        p[i] = uint8_t(i < text.size() ? text[i] : pad);
    }
}

} // namespace

// Options, state and imprinter are kept as references, so they must outlive the controller.
// Without a motor-error fault the diagnostic code is 0.
Controller::Controller(const VirtualScannerOptions& options, const FaultSet& faults, DeviceState& state,
                       const Imprinter& imprinter)
    : m_options(options), m_state(state), m_imprinter(imprinter),
      m_diagnosticCode(faults.motorError.value_or(0))
{
}

void Controller::TestUnitReady(CommandRequest& r)
{
    r.Expect(DataDirection::None, 0);
}

void Controller::RequestSense(CommandRequest& r)
{
    const size_t n = r.cdb[4];
    r.Expect(DataDirection::In, n);
    r.Send(std::vector<uint8_t>(m_sense.begin(), m_sense.begin() + std::min<size_t>(n, m_sense.size())));
    // The sense is given out once: a second REQUEST SENSE in a row reports 0, 0, 0.
    m_sense = SenseData(0, 0, 0);
}

void Controller::Inquiry(CommandRequest& r)
{
    // Bit 0 of byte 1 may be set or clear; with page code 0 both get the standard data.
    if ((r.cdb[1] & 0xFE) != 0 || r.cdb[2] != 0) {
        InvalidCdb();
    }
    const size_t n = Word(r.cdb + 3);
    r.Expect(DataDirection::In, n);
    std::vector<uint8_t> data(48, 0);
    data[0] = 0x06; // scanner device
    data[2] = 0x02;
    data[3] = 0x02;
    // Counts the bytes after byte 4, 48 - 5 = 43. It is set before the cut to n, so a host that
    // asks for 5 bytes still learns the full length.
    data[4] = uint8_t(data.size() - 5);
    PutText(data.data() + 8, 8, "NORVALE", ' ');
    PutText(data.data() + 16, 16, m_options.model, ' ');
    PutText(data.data() + 32, 4, m_state.bootProgram ? m_options.bootRevision : m_options.revision, ' ');
    // The serial number may fill all 12 bytes without a terminator, hence the bounded strnlen. The
    // factory value has 8 characters and gets 4 spaces.
    const char* serial = reinterpret_cast<const char*>(m_state.parameterPage.data() + 108);
    PutText(data.data() + 36, 12, std::string(serial, strnlen(serial, 12)), ' ');
    data.resize(std::min(n, data.size()));
    r.Send(std::move(data));
}

void Controller::VendorPage(CommandRequest& r)
{
    // The boot program has no vendor pages; hosts take the rejection as download mode.
    if (m_state.bootProgram || (r.cdb[1] & 0xFE) != 0 || r.cdb[2] != 0xF0) {
        InvalidCdb();
    }
    r.ExpectIn(Word(r.cdb + 3), 30);
    std::vector<uint8_t> page(30, 0);
    page[0] = 0x06;
    page[1] = 0xF0;
    // Length after the 4-byte header: 30 - 4 = 26.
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

void Controller::DiagnosticResults(CommandRequest& r)
{
    r.ExpectIn(Word(r.cdb + 3), 8);
    std::vector<uint8_t> result(8, 0);
    PutLong(result.data() + 4, m_diagnosticCode);
    r.Send(std::move(result));
}

void Controller::Components(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 24);
    r.Send(ComponentRecord(r.Triple(3)));
}

// A record is 16 bytes of name and 8 of version, filled up with zeros. An index past the end gives
// an all-zero record instead of an error. The imprinter comes last, so its absence does not shift
// the other indexes.
std::vector<uint8_t> Controller::ComponentRecord(uint32_t index) const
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

void Controller::Switch(CommandRequest& r, bool bootProgram)
{
    if (r.Triple(6) != 0) {
        InvalidCdb();
    }
    r.Expect(DataDirection::None, 0);
    // Set only after the checks, so a refused command leaves the running program as it was.
    m_state.bootProgram = bootProgram;
    r.Persist();
    r.outcome->leaveBus = true;
}

// Only checks the request; FirmwareModel::Initialize does the reset after this returns.
void Controller::CheckInitialize(CommandRequest& r)
{
    if (r.Triple(6) != 0) {
        InvalidCdb();
    }
    r.Expect(DataDirection::None, 0);
}
