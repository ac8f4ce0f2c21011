// Flash and memory access of the scanner object.
#include "Scanner/ScannerCommands.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/MessageQueue.h"

#include <algorithm>
#include <cstdio>

namespace {
// The address fills bytes 2 to 5 and the length bytes 6 to 8. The length is not checked here:
// callers either split the data into chunks or call CheckTransferLength first.
CommandBlock AddressBlock(const Cdb10& tmpl, uint32_t address, int32_t length)
{
    CommandBlock block(tmpl);
    block.SetLong(2, address);
    block.SetTriple(6, uint32_t(length));
    return block;
}

} // namespace

// There is no data phase, and the length field is 0: the command names only an address.
void CScannerCommands::EraseFlash(uint32_t address)
{
    Execute(AddressBlock(ScannerCommand::kEraseFlash, address, 0));
}

// Only the block's address counts; one erase command is sent whatever its size.
void CScannerCommands::EraseFlash(const CMemoryBlock& block)
{
    EraseFlash(block.Address());
}

std::string CScannerCommands::FlashLabel(bool write)
{
    return Translate(write ? "Write Flash :" : "Read Flash :");
}

void CScannerCommands::FlashProgress(const std::string& label, bool write, uint32_t address, int32_t offset,
                                     int32_t total)
{
    // The buffer holds the line without the label, which is joined afterwards, so a long
    // translation is not cut off.
    char line[96];
    std::snprintf(line, sizeof line,
                  write ? "addres 0x%x , write %d/%d[byte]" : "addres 0x%x , read %d/%d[byte]", address,
                  offset, total);
    std::string text = label + line;
    m_statusQueue->Push(std::make_unique<TextItem>(kStatusTarget, text));
    LogPrintf("%s\n", text.c_str());
}

// Splits the transfer into commands of at most kFlashChunk bytes. For 2500 bytes these are 1024,
// 1024 and 452 bytes at offsets 0, 1024 and 2048. A length of 0 sends nothing. An error ends the
// loop at once, with the earlier chunks already transferred.
void CScannerCommands::FlashTransfer(bool write, uint32_t address, uint8_t* data, int32_t length,
                                     bool progress, const std::string* label)
{
    // The label is translated once for the whole transfer.
    std::string own;
    // Without a caller's label the pointer is set to the local string, which lives until the
    // transfer ends. For length 0 it may stay null, because the loop that dereferences it does not
    // run.
    if (progress && length > 0 && !label) {
        own = FlashLabel(write);
        label = &own;
    }
    int32_t offset = 0;
    while (offset < length) {
        const int32_t chunk = std::min(length - offset, kFlashChunk);
        const uint32_t chunkAddress = address + uint32_t(offset);
        if (write)
            Write(AddressBlock(ScannerCommand::kWriteFlash, chunkAddress, chunk), data + offset, chunk);
        else
            Read(AddressBlock(ScannerCommand::kReadFlash, chunkAddress, chunk), data + offset, chunk);
        // Reported after the chunk went through, with the offset at which it began: the last line
        // for 2500 bytes shows 2048/2500.
        if (progress)
            FlashProgress(*label, write, chunkAddress, offset, length);
        offset += chunk;
    }
}

void CScannerCommands::WriteFlash(const CMemoryBlock& block)
{
    // The cast is needed because FlashTransfer has one pointer type for both directions. When
    // writing, it passes the data only to Write, which takes it as const.
    FlashTransfer(true, block.Address(), const_cast<uint8_t*>(block.Data()), int32_t(block.Size()), true);
}

void CScannerCommands::WriteFlash(uint32_t address, const ByteBuffer& data)
{
    FlashTransfer(true, address, const_cast<uint8_t*>(data.Data()), data.Size(), true);
}

// Quiet here means without progress lines; errors still reach the caller, unlike in
// TestUnitReadyQuiet.
void CScannerCommands::WriteFlashQuiet(uint32_t address, const uint8_t* data, int32_t length)
{
    FlashTransfer(true, address, const_cast<uint8_t*>(data), length, false);
}

void CScannerCommands::ReadFlashQuiet(uint32_t address, uint8_t* data, int32_t length)
{
    FlashTransfer(false, address, data, length, false);
}

void CScannerCommands::WriteFlashQuiet(uint32_t address, const ByteBuffer& data)
{
    WriteFlashQuiet(address, data.Data(), data.Size());
}

void CScannerCommands::EraseAndWriteFlash(const CMemoryBlock& block)
{
    // Flash has to be erased before it is programmed. If the erase fails, nothing is written; if
    // the write fails, the old content is already gone.
    EraseFlash(block);
    WriteFlash(block);
}

// The block supplies both the address and the number of bytes, so its size must be set before the
// call.
void CScannerCommands::ReadFlash(CMemoryBlock& block)
{
    FlashTransfer(false, block.Address(), block.Data(), int32_t(block.Size()), true);
}

void CScannerCommands::ReadFlash(CMemoryBlock& block, const std::string& label)
{
    FlashTransfer(false, block.Address(), block.Data(), int32_t(block.Size()), true, &label);
}

void CScannerCommands::ReadFlash(uint32_t address, ByteBuffer& data)
{
    FlashTransfer(false, address, data.Data(), data.Size(), true);
}

// Sent as one command and not in chunks, hence the length check before the block is built. The
// buffer size decides how much is read.
void CScannerCommands::ReadMemory(uint32_t address, ByteBuffer& buffer)
{
    CheckTransferLength(buffer.Size());
    Read(AddressBlock(ScannerCommand::kReadMemory, address, buffer.Size()), buffer);
}

void CScannerCommands::WriteMemory(uint32_t address, const ByteBuffer& buffer)
{
    CheckTransferLength(buffer.Size());
    Write(AddressBlock(ScannerCommand::kWriteMemory, address, buffer.Size()), buffer);
}

// The buffer size sets the access width: the byte, word and long variants each send one command
// for 1, 2 or 4 bytes.
uint8_t CScannerCommands::ReadMemoryByte(uint32_t address)
{
    ByteBuffer buffer(1);
    ReadMemory(address, buffer);
    return buffer.GetByte(0);
}

uint16_t CScannerCommands::ReadMemoryWord(uint32_t address)
{
    ByteBuffer buffer(2);
    ReadMemory(address, buffer);
    return buffer.GetWord(0);
}

uint32_t CScannerCommands::ReadMemoryLong(uint32_t address)
{
    ByteBuffer buffer(4);
    ReadMemory(address, buffer);
    return buffer.GetLong(0);
}

void CScannerCommands::WriteMemoryByte(uint32_t address, uint8_t value)
{
    ByteBuffer buffer(1);
    buffer.SetByte(0, value);
    WriteMemory(address, buffer);
}

void CScannerCommands::WriteMemoryWord(uint32_t address, uint16_t value)
{
    ByteBuffer buffer(2);
    // SetWord is the counterpart of the GetWord in ReadMemoryWord; the two must agree on the byte
    // order for a value to read back unchanged.
    buffer.SetWord(0, value);
    WriteMemory(address, buffer);
}

void CScannerCommands::WriteMemoryLong(uint32_t address, uint32_t value)
{
    ByteBuffer buffer(4);
    buffer.SetLong(0, value);
    WriteMemory(address, buffer);
}
