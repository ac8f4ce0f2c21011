// Scan window, mode pages and image data of the scanner object.
#include "Scanner/ScannerCommands.h"

#include "DeviceLink/CmdError.h"

// Width and length go back to the maximum for the new resolutions, so a smaller window has to be
// set after this call. While the base resolutions are 0, width, length and bytes per line all
// become 0.
void CScannerCommands::SetResolutions(uint16_t x, uint16_t y)
{
    m_setting.m_xResolution = x;
    m_setting.m_yResolution = y;
    SetWidth(m_setting.MaxWidthAt(x));
    SetLength(m_setting.MaxLengthAt(y));
}

void CScannerCommands::SetWidth(int32_t width)
{
    m_setting.m_width = width;
    // The line size uses the duplex flag, bits per sample and samples per pixel as they stand now.
    // If one of them changes later, this must run again or m_bytesPerLine stays at the old format.
    m_setting.m_bytesPerLine = m_setting.BytesPerLineFor(width);
}

void CScannerCommands::SetLength(int32_t length)
{
    m_setting.m_length = length;
}

void CScannerCommands::SetMeasurementUnits(uint16_t unitsPerInch)
{
    // Only CCmdError is swallowed; any other exception still reaches the caller.
    try {
        Write(CommandBlock(ScannerCommand::kSetMeasurementUnits),
              CSetting::MeasurementUnitsPage(unitsPerInch));
    } catch (const CCmdError&) {
        // optional: the scanner keeps its own units
    }
}

void CScannerCommands::WriteModePage(const ByteBuffer& list)
{
    // The block names 20 bytes; the data phase always carries exactly that.
    ByteBuffer sent = list;
    sent.Resize(CSetting::kModePageSize);
    Write(CommandBlock(ScannerCommand::kWriteModePage), sent);
}

void CScannerCommands::ReadModePage(ByteBuffer& list)
{
    // Whatever size and content the caller's buffer had is replaced, so no old bytes can be
    // mistaken for page data.
    list.Resize(CSetting::kModePageSize);
    list.Fill(0);
    Read(CommandBlock(ScannerCommand::kReadModePage), list);
}

void CScannerCommands::WriteModePage32()
{
    WriteModePage(m_setting.ModePage32());
}

void CScannerCommands::WriteModePage36()
{
    WriteModePage(m_setting.ModePage36());
}

void CScannerCommands::WriteModePage30()
{
    WriteModePage(CSetting::ModePage30());
}

void CScannerCommands::SetWindow(uint8_t windowId)
{
    Write(CommandBlock(ScannerCommand::kSetWindow), m_setting.WindowDescriptor(windowId));
}

void CScannerCommands::Scan(bool duplex, int32_t captureKind)
{
    ByteBuffer list = CSetting::WindowIdentifierList(duplex, captureKind);
    CommandBlock block(ScannerCommand::kScan);
    // Byte 4 carries the length of the identifier list: 1 for one side, 2 for duplex.
    block.SetByte(4, uint32_t(list.Size()));
    Write(block, list);
}

void CScannerCommands::ScanWithSettings()
{
    Scan(m_setting.m_duplex != 0, m_setting.m_CaptureKind);
}

// Fills the buffer to the size it comes in with, or shrinks it to what arrived. A short transfer
// is the normal end of the image and sets m_endOfData; other command errors are rethrown with the
// flag still false.
void CScannerCommands::ReadImageData(ByteBuffer& buffer)
{
    m_endOfData = false;
    CheckTransferLength(buffer.Size());
    CommandBlock block(ScannerCommand::kReadImageData);
    block.SetTriple(6, uint32_t(buffer.Size()));
    try {
        Read(block, buffer);
    } catch (const CCmdError& error) {
        if (!error.ShortTransfer())
            throw;
        // The residue is what the scanner did not send; never cut below empty.
        const uint32_t residue = error.Residue();
        // With a 1000-byte buffer and a residue of 200, 800 bytes are kept. The comparison is
        // unsigned, so a huge residue gives 0 and not a negative size.
        const int32_t kept = residue >= uint32_t(buffer.Size()) ? 0 : buffer.Size() - int32_t(residue);
        buffer.Resize(kept);
        m_endOfData = true;
    }
}

ByteBuffer CScannerCommands::ReadImageBlock()
{
    ByteBuffer block(kImageBlockSize);
    ReadImageData(block);
    return block;
}

void CScannerCommands::ReadAllImageData(std::vector<ByteBuffer>& blocks)
{
    // Blocks are appended to what the vector already holds. Only a short transfer ends the loop,
    // so the last block may be partly filled or empty, and an error leaves the earlier blocks in
    // place.
    do {
        blocks.push_back(ReadImageBlock());
    } while (!m_endOfData);
}
