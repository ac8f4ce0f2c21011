/*
 * Pins the byte order, sizes and whole-buffer operations of ByteBuffer, and checks that a
 * CommandBlock takes its length from the 6- or 10-byte template it is built from.
 */
#include "Bytes/ByteBuffer.h"
#include "Bytes/CommandBlock.h"

#include <gtest/gtest.h>

TEST(ByteBuffer, BigEndianFieldsReadAndWriteAtTheirPositions)
{
    ByteBuffer b(10);
    b.SetByte(0, 0x1234); // low 8 bits only
    b.SetWord(1, 0x1234);
    b.SetTriple(6, 1024);
    EXPECT_EQ(b.GetByte(0), 0x34);
    EXPECT_EQ(b.GetWord(1), 0x1234);
    EXPECT_EQ(b.GetByte(6), 0x00);
    EXPECT_EQ(b.GetByte(7), 0x04);
    EXPECT_EQ(b.GetByte(8), 0x00);
    // Covers bytes 3 to 6 and so overwrites the first byte of the triple, which is why the triple
    // is checked before this.
    b.SetLong(3, 0xA1B2C3D4);
    EXPECT_EQ(b.GetLong(3), 0xA1B2C3D4u);
    EXPECT_EQ(b.GetByte(3), 0xA1);
    EXPECT_EQ(b.GetByte(6), 0xD4);
}

TEST(ByteBuffer, ResizeKeepsBytesAndZeroesNewOnes)
{
    ByteBuffer b(2);
    b.Fill(0xAA);
    b.Resize(4);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0xAA, 0xAA, 0, 0}));
    // A negative size empties the buffer.
    b.Resize(-3);
    EXPECT_EQ(b.Size(), 0);
}

TEST(ByteBuffer, WholeBufferOperations)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteBuffer b(bytes, 8);
    EXPECT_EQ(b.ByteSum(), 36u);

    // The size of the vector sets the number of columns: 1, 3, 5, 7 average 4 and 2, 4, 6, 8
    // average 5.
    std::vector<uint8_t> mean(2);
    b.ColumnMean(mean);
    EXPECT_EQ(mean, (std::vector<uint8_t>{4, 5}));

    ByteBuffer tail(bytes, 2);
    b.Append(tail);
    EXPECT_EQ(b.Size(), 10);
    b.SwapWords();
    EXPECT_EQ(b.GetWord(0), 0x0201);
    EXPECT_EQ(b.GetWord(8), 0x0201);

    ByteBuffer copy = b;
    copy.SetByte(0, 99);
    EXPECT_NE(copy.GetByte(0), b.GetByte(0));
}

TEST(CommandBlock, KeepsTheLengthOfItsTemplate)
{
    CommandBlock six(Cdb6{0x12, 0, 0, 0, 0x30, 0});
    CommandBlock ten(Cdb10{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(six.Size(), 6);
    EXPECT_EQ(ten.Size(), 10);
    six.SetByte(4, 36);
    EXPECT_EQ(HexBytes(six), "12 00 00 00 24 00");
}
