/*
 * Serves the host's reads and writes of the parameters in m_state and counts pages and jams there.
 * A read checks the request and sends the stored bytes; a write checks it first, then changes the
 * state and calls Persist. Parameter blocks go into a separate map instead, which Restart empties.
 */
#include "VirtualScanner/Parameters.h"

#include "Bytes/BigEndian.h"

#include <algorithm>
#include <cstdlib>

namespace {

using BigEndian::Long;
using BigEndian::PutLong;
using BigEndian::PutWord;
using BigEndian::Word;

constexpr int kRegistrationLimit = 1200;

// Where parameter page 0 keeps its counters.
constexpr int kTotalCount = 4;
constexpr int kJamCount = 32;
constexpr int kReplacementCounts[] = {68, 76, 84};
constexpr int kSerialNumber = 108;

} // namespace

void Parameters::CountPage()
{
    // The counters live inside the page's own bytes, big-endian, so ReadPage sends them without
    // any conversion.
    uint8_t* page = m_state.parameterPage.data();
    PutLong(page + kTotalCount, Long(page + kTotalCount) + 1);
    for (int at : kReplacementCounts) {
        PutLong(page + at, Long(page + at) + 1);
    }
}

void Parameters::CountJam()
{
    uint8_t* page = m_state.parameterPage.data();
    PutLong(page + kJamCount, Long(page + kJamCount) + 1);
}

void Parameters::ReadPage(CommandRequest& r)
{
    // Page 0 is the only one there is.
    if (Word(r.cdb + 4) != 0) {
        InvalidCdb();
    }
    r.ExpectIn(r.Triple(6), 128);
    r.Send(std::vector<uint8_t>(m_state.parameterPage.begin(), m_state.parameterPage.end()));
}

void Parameters::WritePage(CommandRequest& r)
{
    if (Word(r.cdb + 4) != 0) {
        InvalidCdb();
    }
    r.ExpectOut(r.Triple(6), 128);
    // The serial number is printable text followed by zero bytes.
    const uint8_t* serial = r.out + kSerialNumber;
    size_t end = 0;
    // A serial number may fill all 16 bytes with no zero after it. With "AB" and zeros, end stops
    // at 2 and bytes 2 to 15 must be zero.
    while (end < 16 && serial[end] != 0) {
        if (serial[end] < 0x20 || serial[end] > 0x7E) {
            InvalidParameter();
        }
        ++end;
    }
    if (std::any_of(serial + end, serial + 16, [](uint8_t b) { return b != 0; })) {
        InvalidParameter();
    }
    // This replaces the counters too, so counting goes on from the values the host sent.
    std::copy(r.out, r.out + 128, m_state.parameterPage.begin());
    r.Persist();
}

void Parameters::ReadAdjustmentData(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 176);
    r.Send(std::vector<uint8_t>(m_state.adjustmentData.begin(), m_state.adjustmentData.end()));
}

void Parameters::WriteAdjustmentData(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 176);
    // LED on-times are 13-bit values.
    for (int at : {0, 2, 4, 6, 8, 10, 20, 22, 24, 26, 28, 30, 56, 58, 60, 116, 118, 120}) {
        if (Word(r.out + at) > 8191) {
            InvalidParameter();
        }
    }
    std::copy(r.out, r.out + 176, m_state.adjustmentData.begin());
    r.Persist();
}

// Qualifier 0 is the scanner's pair, 1 the imprinter's.
std::array<int16_t, 2>& Parameters::RegistrationPair(const CommandRequest& r)
{
    // The reference returned points into m_state, so assigning to it changes the stored pair.
    const uint32_t qualifier = r.Triple(3);
    if (qualifier > 1) {
        InvalidCdb();
    }
    return m_state.registration[qualifier];
}

void Parameters::ReadRegistration(CommandRequest& r)
{
    const auto& pair = RegistrationPair(r);
    r.ExpectIn(r.Triple(6), 4);
    std::vector<uint8_t> data(4);
    // Negative values travel as two's complement: -5 is sent as 0xFFFB.
    PutWord(data.data(), uint16_t(pair[0]));
    PutWord(data.data() + 2, uint16_t(pair[1]));
    r.Send(std::move(data));
}

void Parameters::WriteRegistration(CommandRequest& r)
{
    auto& pair = RegistrationPair(r);
    r.ExpectOut(r.Triple(6), 4);
    const int16_t first = int16_t(Word(r.out));
    const int16_t second = int16_t(Word(r.out + 2));
    // std::abs works on int here, so -32768 becomes 32768 and is refused rather than overflowing.
    if (std::abs(first) > kRegistrationLimit || std::abs(second) > kRegistrationLimit) {
        InvalidParameter();
    }
    pair = {first, second};
    r.Persist();
}

void Parameters::ReadNamed(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 2);
    std::vector<uint8_t> value(2);
    // Number 158 is entry 0 and 167 entry 9; the caller must pass no others, as the index is not
    // checked here.
    PutWord(value.data(), m_state.namedParameters[r.Triple(3) - 158]);
    r.Send(std::move(value));
}

void Parameters::WriteNamed(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 2);
    // Number 168 writes the entry that 158 reads.
    m_state.namedParameters[r.Triple(3) - 168] = Word(r.out);
    r.Persist();
}

void Parameters::ParameterBlock(CommandRequest& r)
{
    const uint32_t n = r.Triple(6);
    if (n == 0 || n > 4096) {
        ParameterListLength();
    }
    r.Expect(DataDirection::Out, n);
    // A block sent again under the same number replaces the earlier one.
    m_parameterBlocks[Word(r.cdb + 4)] = std::vector<uint8_t>(r.out, r.out + n);
}
