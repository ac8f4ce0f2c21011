/*
 * Checks how CCmdError turns SCSI sense data or a whole status image into an error text, and what
 * its accessors report. Most cases enter through FromSense with a sense buffer; one hands
 * FromStatusImage an 80-byte block in which the sense starts at offset 64. The remaining errors
 * are built from a text alone or from nothing, and show what the accessors give when there is no
 * sense to read.
 */
#include "DeviceLink/CmdError.h"

#include <gtest/gtest.h>

namespace {

CCmdError SenseError(uint8_t key, uint8_t asc, uint8_t ascq)
{
    // Fixed-format sense: the key sits in byte 2, ASC and ASCQ in bytes 12 and 13. Byte 7 counts
    // the bytes that follow it, so 6 gives 8 + 6 = 14 in all.
    uint8_t sense[14] = {0x70, 0, key, 0, 0, 0, 0, 6, 0, 0, 0, 0, asc, ascq};
    return CCmdError::FromSense(sense, 14);
}

} // namespace

TEST(CmdError, SenseTableMessages)
{
    // Unlisted codes under keys 3 and 5 show key, ASC and ASCQ in decimal, so 3/0x81/0x07 reads
    // 3-129-7. Keys 0, 2 and 6 give the plain text without numbers.
    struct Case {
        uint8_t key, asc, ascq;
        const char* text;
    } cases[] = {
        {3, 0x3A, 0x00, "No page was found in the feeder."},
        {3, 0x60, 0x00, "Lamp was over."},
        {3, 0x80, 0x00, "Paper jammed in scanner; clear paper and continue."},
        {3, 0x80, 0x01, "Scanner cover is open."},
        {3, 0x80, 0x02, "Paper jammed in scanner; clear paper and continue."},
        {3, 0x81, 0x07, "Unknown error. 3-129-7"},
        {4, 0x44, 0x00, "Scanner hardware problem."},
        {5, 0x1A, 0x00, "Paramater list length error."},
        {5, 0x20, 0x00, "Invalid operation code"},
        {5, 0x24, 0x00, "Invalid cdb"},
        {5, 0x24, 0x01, "Unknown error. 5-36-1"},
        {5, 0x26, 0x00, "Invalid field in parameter list."},
        {5, 0x2C, 0x00, "Command sequence error."},
        {5, 0x2C, 0x01, "Too many Windows specified."},
        {5, 0x3A, 0x00, "No page was found in the feeder."},
        {2, 0x04, 0x00, "Unknown error."},
        {0, 0x00, 0x00, "Unknown error."},
        {6, 0x29, 0x00, "Unknown error."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SenseError(c.key, c.asc, c.ascq).ErrorText(), c.text)
            << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
}

TEST(CmdError, RequestStatusOtherThanCompletedIsUnknown)
{
    ByteBuffer block(80);
    // Byte 1 carries the request status. With 2 there the sense below must be ignored, although
    // 5/0x24/0x00 has a text of its own.
    block.SetByte(1, 2);
    block.SetByte(64 + 2, 5);
    block.SetByte(64 + 12, 0x24);
    EXPECT_EQ(CCmdError::FromStatusImage(block).ErrorText(), "Unknown error.");
    // Only the status byte changes, so the new text shows that the sense was in place all along.
    block.SetByte(1, 1);
    EXPECT_EQ(CCmdError::FromStatusImage(block).ErrorText(), "Invalid cdb");
}

TEST(CmdError, TextAndDetail)
{
    CCmdError own("Compare error.");
    EXPECT_EQ(own.ErrorText(), "Compare error.");
    own.SetDetail("0x80000");
    EXPECT_EQ(own.ErrorText(), "Compare error. - 0x80000");
    EXPECT_EQ(CCmdError().ErrorText(), "Unknown error.");

    // The text comes from key 4 here, and the detail is joined to it with " - ", just as for an
    // error made from a text.
    CCmdError hw = SenseError(4, 0x80, 0x04);
    hw.SetDetail("Pickup Motor Error");
    EXPECT_EQ(hw.ErrorText(), "Scanner hardware problem. - Pickup Motor Error");
}

TEST(CmdError, AccessorsNeedTheStatusImage)
{
    // 0xF0 is 0x70 plus the valid bit 0x80, and 0x20 in byte 2 is the incorrect-length bit with
    // key 0. Bytes 3 to 6 hold the residue with the high byte first: 0x000003E8 is 1000.
    uint8_t sense[14] = {0xF0, 0, 0x20, 0x00, 0x00, 0x03, 0xE8, 6, 0, 0, 0, 0, 0, 0};
    CCmdError shortRead = CCmdError::FromSense(sense, 14);
    EXPECT_TRUE(shortRead.ShortTransfer());
    EXPECT_EQ(shortRead.Residue(), 1000u);
    // The second argument packs ASC and ASCQ as ASC * 256 + ASCQ, so 0x80 and 0x04 become 0x8004.
    EXPECT_TRUE(SenseError(4, 0x80, 0x04).Matches(4, 0x8004));
    EXPECT_FALSE(SenseError(4, 0x80, 0x05).Matches(4, 0x8004));

    // Without a status image the key reads as 0, yet Matches(0, 0) must still fail, or an error
    // with no sense would pass for one with all-zero codes.
    CCmdError textOnly("x");
    EXPECT_EQ(textOnly.SenseKey(), 0);
    EXPECT_EQ(textOnly.Residue(), 0u);
    EXPECT_FALSE(textOnly.ShortTransfer());
    EXPECT_FALSE(textOnly.Matches(0, 0));
}

// Descriptor-format sense reaches every reader in the fixed form; fixed-format sense
// passes unchanged.
TEST(CmdError, DescriptorSenseIsReadInTheFixedForm)
{
    // Codes 0x72 and 0x73 become 0x70 and 0x71, and the valid bit is added only when the
    // information fits in 32 bits. A value of 2^32 + 5 therefore leaves 5 in bytes 3 to 6 under a
    // plain 0x70.
    struct Case {
        const char* what;
        // Byte 7 of the descriptor form announces the length after the 8-byte header: 28 covers
        // descriptors of 12, 12 and 4 bytes. The cut-short case announces 12 but brings only 4.
        std::vector<uint8_t> sense;
        std::vector<uint8_t> fixed; // the first 14 bytes wanted
    } cases[] = {
        {"fixed form unchanged",
         {0xF0, 0, 0x25, 0, 0, 0x03, 0xE8, 10, 1, 2, 3, 4, 0x80, 0x01},
         {0xF0, 0, 0x25, 0, 0, 0x03, 0xE8, 10, 1, 2, 3, 4, 0x80, 0x01}},
        {"header only",
         {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0},
         {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00}},
        {"deferred",
         {0x73, 0x03, 0x80, 0x01, 0, 0, 0, 0},
         {0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x80, 0x01}},
        {"information, command-specific and incorrect length",
         {0x72, 0x05, 0x00, 0x00, 0, 0, 0, 28,                         //
          0x00, 0x0A, 0x80, 0,    0, 0, 0, 0,  0,    0,    0x03, 0xE8, // information 1000, valid
          0x01, 0x0A, 0,    0,    0, 0, 0, 0,  0x11, 0x22, 0x33, 0x44, // command-specific
          0x05, 0x02, 0,    0x20},                                     // block commands: ILI
         {0xF0, 0, 0x25, 0, 0, 0x03, 0xE8, 10, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00}},
        {"information beyond 32 bits is not valid",
         {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 5},
         {0x70, 0, 0x03, 0, 0, 0, 5, 10, 0, 0, 0, 0, 0x11, 0x00}},
        {"a descriptor cut short is left out",
         {0x72, 0x04, 0x44, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0},
         {0x70, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CCmdError error = CCmdError::FromSense(c.sense.data(), int32_t(c.sense.size()));
        EXPECT_EQ(std::vector<uint8_t>(error.Status().Data() + 64, error.Status().Data() + 78), c.fixed);
        // The wanted bytes go through FromSense as well, so each accessor must agree between the
        // two forms, not just the stored bytes.
        const CCmdError fixed = CCmdError::FromSense(c.fixed.data(), int32_t(c.fixed.size()));
        EXPECT_EQ(error.SenseKey(), fixed.SenseKey());
        EXPECT_EQ(error.AscAscq(), fixed.AscAscq());
        EXPECT_EQ(error.ShortTransfer(), fixed.ShortTransfer());
        EXPECT_EQ(error.Residue(), fixed.Residue());
        EXPECT_EQ(error.ErrorText(), fixed.ErrorText());
    }
}
