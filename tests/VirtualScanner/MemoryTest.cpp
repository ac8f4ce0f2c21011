/*
 * Exercises the virtual scanner's flash and memory commands by sending raw CDBs and comparing the
 * returned bytes or sense codes with expected values. The three helpers build the flash read,
 * write and erase commands; the register and RAM test sends opcodes 0x3B and 0x3C directly. Each
 * test creates its own Scanner, but inside a test the order matters, because later reads depend on
 * earlier writes, erases and injected faults.
 */
#include "VScannerFixture.h"

#include <bitset>
#include <chrono>
#include <thread>

namespace {

ScsiResult ReadFlash(Scanner& device, uint32_t address, uint32_t length)
{
    return device.In(AddressCdb(0x2E, address, length), length);
}

// The CDB length comes from the data itself, so the announced and the sent sizes cannot differ.
ScsiResult WriteFlash(Scanner& device, uint32_t address, const Bytes& data)
{
    return device.Out(AddressCdb(0x2D, address, uint32_t(data.size())), data);
}

ScsiResult Erase(Scanner& device, uint32_t address)
{
    return device.None(AddressCdb(0x2C, address, 0));
}

} // namespace

TEST(VScannerFlash, EraseWriteReadAndWriteWithoutErase)
{
    Scanner device;
    // The adjustment data area starts erased.
    EXPECT_EQ(ReadFlash(device, 0x80000, 1024).dataIn, Bytes(1024, 0xFF));

    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) {
        // The factor 7 is odd, so the pattern runs through all 256 byte values before repeating,
        // and data shifted by less than 256 bytes would not compare equal.
        data[i] = uint8_t(i * 7 + 1);
    }
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x80000, data)));
    EXPECT_EQ(ReadFlash(device, 0x80000, 1024).dataIn, data);

    // Flash only clears bits: writing again without an erase stores old AND new.
    const Bytes second(1024, 0x0F);
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x80000, second)));
    Bytes expected(1024);
    for (size_t i = 0; i < data.size(); ++i) {
        // For i = 3 the first write stored 22 (0x16), and 0x16 & 0x0F leaves 0x06.
        expected[i] = data[i] & 0x0F;
    }
    EXPECT_EQ(ReadFlash(device, 0x80000, 1024).dataIn, expected);

    // An erase at any address of the region clears the whole region and nothing else.
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x8FC00, Bytes(1024, 0x00))));
    // The previous write ends at 0x8FFFF and this one starts at 0x90000, so the two sit on either
    // side of the region boundary.
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x90000, Bytes(16, 0x55))));
    ASSERT_TRUE(IsGood(Erase(device, 0x85432)));
    EXPECT_EQ(ReadFlash(device, 0x80000, 1024).dataIn, Bytes(1024, 0xFF));
    EXPECT_EQ(ReadFlash(device, 0x8FC00, 1024).dataIn, Bytes(1024, 0xFF));
    EXPECT_EQ(ReadFlash(device, 0x90000, 16).dataIn, Bytes(16, 0x55));
}

TEST(VScannerFlash, ChunksMayCrossIntoTheNextRegionButNotOutOfTheMap)
{
    Scanner device;
    // 0xF8000 is where the 32 KB region 15 meets the 8 KB region 16.
    ASSERT_TRUE(IsGood(WriteFlash(device, 0xF7FF8, Bytes(16, 0xA5))));
    EXPECT_EQ(ReadFlash(device, 0xF7FF8, 16).dataIn, Bytes(16, 0xA5));
    // Eight of the sixteen bytes lie below 0xF8000, so erasing only the upper region must leave
    // 0xA5 in the first half and 0xFF in the second.
    ASSERT_TRUE(IsGood(Erase(device, 0xF8000)));
    Bytes after = ReadFlash(device, 0xF7FF8, 16).dataIn;
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 8), Bytes(8, 0xA5));
    EXPECT_EQ(Bytes(after.begin() + 8, after.end()), Bytes(8, 0xFF));

    // Both refused chunks start eight bytes before a limit, 0x110000 and 0x40040000, and run eight
    // bytes past it. The expected sense is illegal request, invalid field in CDB.
    EXPECT_TRUE(IsCheck(WriteFlash(device, 0x10FFF8, Bytes(16, 0)), {5, 0x24, 0}));
    EXPECT_TRUE(IsCheck(ReadFlash(device, 0x4003FFF8, 16), {5, 0x24, 0}));
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x40000FF8, Bytes(16, 0x11))));
    EXPECT_EQ(ReadFlash(device, 0x40000FF8, 16).dataIn, Bytes(16, 0x11));
}

TEST(VScannerFlash, BadCellReadsBackWithOneBitFlipped)
{
    VirtualScannerOptions options;
    // The fault address is hexadecimal: 80005 means 0x80005, which is index 5 of the read below.
    options.faults = {"flash-bad-cell=80005"};
    Scanner device(options);
    ASSERT_TRUE(IsGood(Erase(device, 0x80000)));
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x80000, Bytes(16, 0x3C))));
    const Bytes back = ReadFlash(device, 0x80000, 16).dataIn;
    for (size_t i = 0; i < back.size(); ++i) {
        if (i == 5) {
            // XOR leaves a one for each differing bit, so the check demands exactly one wrong bit
            // without fixing which.
            EXPECT_EQ(std::bitset<8>(back[i] ^ 0x3C).count(), 1u);
        } else {
            EXPECT_EQ(back[i], 0x3C) << i;
        }
    }
}

TEST(VScannerMemory, RegistersRamAndUnmappedAddresses)
{
    Scanner device;
    const ScsiResult port = device.In(AddressCdb(0x3B, 0x05FFFFC2, 2), 2);
    ASSERT_TRUE(IsGood(port));
    EXPECT_EQ(BigEndian(port.dataIn.data(), 2), 0x4C21u);
    // This must be read before the write further down replaces the value with 0xABCD.
    EXPECT_EQ(BigEndian(device.In(AddressCdb(0x3B, 0x0E000056, 2), 2).dataIn.data(), 2), 0x0001u);

    // One transfer of 1 MB into the work RAM and back.
    Bytes block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) {
        // Mixing in the second address byte makes neighbouring 256-byte blocks differ: offset 0
        // holds 0x00, offset 0x100 holds 0x01.
        block[i] = uint8_t((i >> 8) ^ i);
    }
    ASSERT_TRUE(IsGood(device.Out(AddressCdb(0x3C, 0x10000000, uint32_t(block.size())), block)));
    EXPECT_EQ(device.In(AddressCdb(0x3B, 0x10000000, uint32_t(block.size())), block.size()).dataIn, block);
    ASSERT_TRUE(IsGood(device.Out(AddressCdb(0x3C, 0x0E000056, 2), {0xAB, 0xCD})));
    // Starting one byte early and ending one byte late shows that the two-byte write left its
    // neighbours at zero.
    EXPECT_EQ(device.In(AddressCdb(0x3B, 0x0E000055, 4), 4).dataIn, (Bytes{0x00, 0xAB, 0xCD, 0x00}));

    EXPECT_TRUE(IsCheck(device.In(AddressCdb(0x3B, 0x00000000, 4), 4), {5, 0x24, 0}));
    // The last two of these four bytes fall at 0x11000000 and 0x11000001, and the whole transfer
    // is refused.
    EXPECT_TRUE(IsCheck(device.In(AddressCdb(0x3B, 0x10FFFFFE, 4), 4), {5, 0x24, 0}));
    EXPECT_TRUE(IsCheck(device.Out(AddressCdb(0x3C, 0x20000000, 2), {1, 2}), {5, 0x24, 0}));
}

// The counted faults strike once: the lost chunk answers good and reads back erased, the
// device drops off the bus right after the counted command and comes back in the program
// it ran.
TEST(VScannerFlash, CountedFaultsLoseOneWriteAndLeaveTheBusOnce)
{
    VirtualScannerOptions options;
    options.reconnectDelayMs = 10;
    // The first fault counts flash writes only, the second counts reads and writes together, hence
    // the numbering beside the calls.
    options.faults = {"flash-lost-write=2", "leave-bus-after=5"};
    Scanner device(options);
    const Bytes data(1024, 0x5A);
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x10000, data)));                // 1
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x10400, data)));                // 2, lost
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x10800, data)));                // 3
    EXPECT_EQ(ReadFlash(device, 0x10400, 1024).dataIn, Bytes(1024, 0xFF)); // 4
    EXPECT_EQ(ReadFlash(device, 0x10800, 1024).dataIn, data);              // 5, then off the bus
    EXPECT_FALSE(device.Device().Present());
    EXPECT_TRUE(ReadFlash(device, 0x10000, 16).offBus);
    // The wait is bounded, so a device that stays away fails the assertion below instead of
    // hanging the test.
    for (int i = 0; i < 2000 && !device.Device().Present(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(device.Device().Present());
    EXPECT_FALSE(device.Device().BootProgramRunning());
    EXPECT_EQ(ReadFlash(device, 0x10000, 1024).dataIn, data) << "the flash is kept";
    // No erase is needed first, since the lost write left this chunk at 0xFF.
    ASSERT_TRUE(IsGood(WriteFlash(device, 0x10400, data)));
    EXPECT_EQ(ReadFlash(device, 0x10400, 1024).dataIn, data) << "once only";
    // Ten more reads exceed the count of five, so a bus fault that struck repeatedly would show
    // here.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(IsGood(ReadFlash(device, 0x10000, 16))) << "once only";
}
