/*
 * Builds the adjustment data file record by record and keeps a copy of the bytes in memory. Create
 * starts the file with its header, the setters hold one mode's key, values and lines, Append
 * writes them as a record, and Close adds the terminator. Every write goes through Put, which
 * latches the first failure so that nothing more is written until the next Create. Append does not
 * clear what the setters stored, so a part that is not set again goes into the next record too.
 */
#include "Calibration/AdjustmentFileWriter.h"

#include <algorithm>

namespace {
void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first: 0x0F0C0001 goes out as 01 00 0C 0F.
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}
} // namespace

int AdjustmentFileWriter::Create(const std::string& path, uint32_t creationTime)
{
    m_written.clear();
    m_failed = false;
    // In place: a run that fails part-way leaves the file of this run as far as it got,
    // never an older one that looks whole.
    if (!m_file.Open(path, FileWriter::How::InPlace, 0644)) {
        m_failed = true;
        return -1;
    }
    std::vector<uint8_t> header;
    PutLe32(header, creationTime);
    PutLe32(header, kFormatWord);
    Put(header);
    return 0;
}

void AdjustmentFileWriter::SetKey(int samplesPerPixel, int bitsPerSample, int resolution)
{
    m_key = ModeKey(samplesPerPixel, bitsPerSample, resolution);
}

void AdjustmentFileWriter::SetValues(const std::vector<uint8_t>& block)
{
    // A shorter block is padded with zeros and a longer one cut, because Append counts on exactly
    // 32 bytes.
    m_values.assign(32, 0);
    std::copy(block.begin(), block.begin() + std::ptrdiff_t(std::min<size_t>(block.size(), 32)),
              m_values.begin());
}

void AdjustmentFileWriter::SetBlack(int side, std::vector<uint8_t> packed)
{
    if (side >= 0 && side <= 1)
        m_black[size_t(side)] = std::move(packed);
}

void AdjustmentFileWriter::SetWhite(int side, std::vector<uint8_t> packed)
{
    if (side >= 0 && side <= 1)
        m_white[size_t(side)] = std::move(packed);
}

bool AdjustmentFileWriter::Put(const std::vector<uint8_t>& bytes)
{
    if (!m_file.IsOpen() || m_failed)
        return false;
    if (!m_file.Write(bytes.data(), bytes.size())) {
        m_failed = true;
        return false;
    }
    // Copied only after the write succeeded, so the copy never holds bytes that Write refused.
    m_written.insert(m_written.end(), bytes.begin(), bytes.end());
    return true;
}

void AdjustmentFileWriter::Append()
{
    if (!m_file.IsOpen() || m_failed)
        return;
    if (!m_file.SeekToEnd()) {
        m_failed = true;
        return;
    }
    const long long start = m_file.Position();
    // "next" is an absolute file offset. With four lines of 100 bytes the length is 40 + 4 x 104 =
    // 456, so the first record, at 8 behind the header, points to 464.
    uint64_t length = 8 + 32;
    for (int side = 0; side < 2; ++side)
        length += 4 + m_black[size_t(side)].size() + 4 + m_white[size_t(side)].size();
    std::vector<uint8_t> record;
    record.reserve(length);
    PutLe32(record, m_key);
    PutLe32(record, uint32_t(uint64_t(start) + length));
    record.insert(record.end(), m_values.begin(), m_values.end());
    for (int side = 0; side < 2; ++side) {
        for (const std::vector<uint8_t>* line : {&m_black[size_t(side)], &m_white[size_t(side)]}) {
            PutLe32(record, uint32_t(line->size()));
            record.insert(record.end(), line->begin(), line->end());
        }
    }
    Put(record);
}

void AdjustmentFileWriter::Close()
{
    if (!m_file.IsOpen())
        return;
    // After a failure no terminator is written, so a broken file does not end like a complete one.
    // A failed close counts as well, which makes Failed() final only after this call.
    if (!m_failed && m_file.SeekToEnd())
        Put(std::vector<uint8_t>(4, 0));
    else
        m_failed = true;
    if (!m_file.Close())
        m_failed = true;
}
