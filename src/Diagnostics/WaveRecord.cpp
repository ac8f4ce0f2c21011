#include "Diagnostics/WaveRecord.h"

#include "Base/SafeFile.h"
#include "Calibration/Scanner.h"

namespace {
constexpr uint8_t kWaveSubCode = 128;
constexpr uint32_t kWaveParameter = 255;
} // namespace

ByteBuffer ReadWaveRecord(CScanner& scanner)
{
    ByteBuffer wave(kWaveRecordSize);
    scanner.VendorRead(kWaveSubCode, kWaveParameter, wave.Data(), wave.Size());
    return wave;
}

std::string WriteAtFileStart(const std::string& path, const uint8_t* data, size_t length)
{
    // In place over a file of our own alone (the name may lie in a folder that others can
    // write), keeping what lies beyond the record, and only with the file's lock.
    FileWriter file;
    if (!file.Open(path, FileWriter::How::KeepRest, 0666) || !file.TryLock() || !file.Write(data, length) ||
        !file.Close())
        return file.ErrorText();
    return {};
}
