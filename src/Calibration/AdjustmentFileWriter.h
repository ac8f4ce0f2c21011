#pragma once

#include "Base/SafeFile.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes the adjustment data file of the full sensor adjustment: an 8-byte header, one
// record per scan mode (mode key, offset of the next record, the 32-byte front-end values
// block, then black and white reference lines of the front and of the back, each with
// its byte count), and a 4-byte zero terminator. The 32-bit fields of the file are
// little-endian; the values block keeps its own byte order.
//
// When the file cannot be created every later operation does nothing. Failed() tells
// whether the file on disk holds everything that was handed to the writer, and
// Written() is a copy of the bytes that went into it.
class AdjustmentFileWriter {
public:
    static constexpr uint32_t kFormatWord = 0x0F0C0001;

    AdjustmentFileWriter() = default;
    // A writer that is never closed leaves the file without its terminator.
    ~AdjustmentFileWriter() = default;
    AdjustmentFileWriter(const AdjustmentFileWriter&) = delete;
    AdjustmentFileWriter& operator=(const AdjustmentFileWriter&) = delete;

    // Creates or truncates the file and writes the header; -1 when it cannot be opened.
    int Create(const std::string& path, uint32_t creationTime);
    // (samples per pixel x bits per sample) << 16 | resolution
    static constexpr uint32_t ModeKey(int samplesPerPixel, int bitsPerSample, int resolution)
    {
        return (uint32_t(samplesPerPixel * bitsPerSample) << 16) | (uint32_t(resolution) & 0xFFFF);
    }
    void SetKey(int samplesPerPixel, int bitsPerSample, int resolution);
    void SetValues(const std::vector<uint8_t>& block);
    // side 0 front, 1 back; a side above 1 is ignored.
    void SetBlack(int side, std::vector<uint8_t> packed);
    void SetWhite(int side, std::vector<uint8_t> packed);
    // Appends one record at the end of the file.
    void Append();
    // The terminator, then the file is closed.
    void Close();

    bool IsOpen() const { return m_file.IsOpen(); }
    bool Failed() const { return m_failed; }
    std::string ErrorText() const { return m_file.ErrorText(); }
    const std::vector<uint8_t>& Written() const { return m_written; }

private:
    bool Put(const std::vector<uint8_t>& bytes);

    FileWriter m_file;
    bool m_failed = false;
    uint32_t m_key = 0;
    std::vector<uint8_t> m_values = std::vector<uint8_t>(32, 0);
    std::array<std::vector<uint8_t>, 2> m_black;
    std::array<std::vector<uint8_t>, 2> m_white;
    std::vector<uint8_t> m_written;
};
