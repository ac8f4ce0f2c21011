/*
 * Builds SCSI command blocks and window data for driving the virtual scanner, and turns its
 * results into gtest assertions. The builders return plain byte vectors that a test passes to
 * Scanner, and the resulting ScsiResult goes to IsGood or IsCheck. Multi-byte fields are written
 * high byte first, the order BigEndian reads back.
 */
#include "VScannerFixture.h"

// Bits above the low 24 of param3to5 and length are dropped, so a length of 0x1000000 is sent as
// 0.
Bytes Cdb10(uint8_t op, uint8_t byte2, uint32_t param3to5, uint32_t length)
{
    return {op,
            0,
            byte2,
            uint8_t(param3to5 >> 16),
            uint8_t(param3to5 >> 8),
            uint8_t(param3to5),
            uint8_t(length >> 16),
            uint8_t(length >> 8),
            uint8_t(length),
            0};
}

Bytes AddressCdb(uint8_t op, uint32_t address, uint32_t length)
{
    return {op,
            0,
            uint8_t(address >> 24),
            uint8_t(address >> 16),
            uint8_t(address >> 8),
            uint8_t(address),
            uint8_t(length >> 16),
            uint8_t(length >> 8),
            uint8_t(length),
            0};
}

// The caller must supply at least that many readable bytes. 01 2C with a count of 2 gives 300;
// beyond four bytes the earliest are shifted out.
uint32_t BigEndian(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

Bytes Scanner::RequestSense() const
{
    // The allocation length 0x0E matches the 14 bytes requested, just enough to reach ASC and ASCQ
    // in bytes 12 and 13.
    const ScsiResult r = In({0x03, 0, 0, 0, 0x0E, 0}, 14);
    EXPECT_FALSE(r.checkCondition);
    return r.dataIn;
}

::testing::AssertionResult IsGood(const ScsiResult& result)
{
    if (!result.checkCondition) {
        return ::testing::AssertionSuccess();
    }
    // The int casts print numbers rather than characters; the key is decimal, the codes after
    // std::hex are hexadecimal.
    return ::testing::AssertionFailure() << "check condition " << int(result.SenseKey()) << "/" << std::hex
                                         << int(result.Asc()) << "/" << int(result.Ascq());
}

::testing::AssertionResult IsCheck(const ScsiResult& result, Expected e)
{
    if (!result.checkCondition) {
        return ::testing::AssertionFailure() << "good status";
    }
    if (result.SenseKey() != e.key || result.Asc() != e.asc || result.Ascq() != e.ascq) {
        return ::testing::AssertionFailure() << "sense " << int(result.SenseKey()) << "/" << std::hex
                                             << int(result.Asc()) << "/" << int(result.Ascq());
    }
    // Byte 7 counts the bytes that follow it, so 10 means 18 bytes of sense in total.
    if (result.sense[0] != 0x70 || result.sense[7] != 10) {
        return ::testing::AssertionFailure() << "not fixed-format sense data";
    }
    return ::testing::AssertionSuccess();
}

Bytes WindowDescriptor(uint8_t id, uint16_t resolution, uint32_t width, uint32_t length, uint8_t composition,
                       uint8_t bits, uint8_t sensorPath)
{
    // An 8-byte header plus one 44-byte descriptor, so descriptor offsets are shifted by 8. Fields
    // not set below stay zero, including the window origin in bytes 14..21.
    Bytes w(52, 0);
    w[7] = 44;
    w[8] = id;
    w[10] = uint8_t(resolution >> 8);
    w[11] = uint8_t(resolution);
    w[12] = uint8_t(resolution >> 8);
    w[13] = uint8_t(resolution);
    for (int i = 0; i < 4; ++i) {
        // A width of 10200 (0x27D8) puts 00 00 27 D8 in bytes 22..25.
        w[size_t(22 + i)] = uint8_t(width >> (24 - 8 * i));
        w[size_t(26 + i)] = uint8_t(length >> (24 - 8 * i));
    }
    w[33] = composition;
    w[34] = bits;
    w[37] = sensorPath;
    return w;
}
