// The BMP and TIFF writers, byte for byte and through independent readers
// (libtiff's tiffinfo and tiffdump, ImageMagick's convert, Python's PIL).
#include "Imaging/ImageFiles.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Puts the bytes together lowest first, whatever the byte order of the host. The cast to uint8_t
// comes first because char may be signed, and a byte such as 0xFF would then spread into the upper
// bits.
uint32_t Le32(const std::string& f, size_t at)
{
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
           uint32_t(uint8_t(f[at + 3])) << 24;
}
uint16_t Le16(const std::string& f, size_t at)
{
    return uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8);
}

// A missing tool is a failure, not a reason to skip. The path is returned all the same, so the
// caller goes on to run it.
std::string Tool(const std::string& name)
{
    const std::string path = "/usr/bin/" + name;
    EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path << " is missing: run scripts/install-deps.sh";
    return path;
}

// Pixels as ImageMagick reads them: "x,y" -> samples (16-bit scale for 16-bit files).
std::map<std::string, std::vector<int>> ConvertPixels(const std::string& path)
{
    // The txt format on standard output has one line per pixel, such as "1,0: (1000,1000,1000)"
    // followed by other notations of the colour.
    const ProcessResult r = RunProcess(Tool("convert"), {path, "txt:-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::vector<int>> pixels;
    std::istringstream in(r.out);
    std::string line;
    const std::regex row(R"(^(\d+,\d+): \(([^)]*)\))");
    while (std::getline(in, line)) {
        std::smatch m;
        // The comment line at the top does not match and is passed over.
        if (!std::regex_search(line, m, row))
            continue;
        std::vector<int> samples;
        std::istringstream values(m[2].str());
        std::string v;
        // stod takes samples with or without a fraction, and the conversion to int cuts the
        // fraction off.
        while (std::getline(values, v, ','))
            samples.push_back(int(std::stod(v)));
        pixels[m[1].str()] = samples;
    }
    return pixels;
}

// Python's PIL: "mode width height" then the pixels, one per line.
std::string PilDump(const std::string& path)
{
    const ProcessResult r =
        RunProcess(Tool("python3"), {"-c",
                                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                     "print(im.mode, *im.size)\nfor p in im.getdata(): print(p)\n",
                                     path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// GoogleTest builds a new fixture object for each test, so the folder is requested anew each time.
class ImageFiles : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return m_dir + "/" + name; }
    std::string m_dir = TestEnvironment::MakeTempDir("images");
};

// Headers of 14 and 40 bytes and 256 palette entries of 4 bytes make 1078, and each row of 5
// pixels grows to 8 bytes. The 0xEE filler at the end of each buffer row would turn up in the file
// if the stride were ignored.
TEST_F(ImageFiles, GrayBmpHeaderPaletteAndPaddedBottomUpRows)
{
    // 5 x 3 pixels in a buffer with a stride of 7.
    std::vector<uint8_t> buffer(3 * 7, 0xEE);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            buffer[size_t(y * 7 + x)] = uint8_t(10 * y + x);
    const std::string path = Path("gray.bmp");
    // After width and height come resolution, bits per pixel and stride in bytes. WriteTiff takes
    // the same three in another order: stride, resolution, bits.
    ASSERT_EQ(WriteBmp(path, buffer.data(), 5, 3, 300, 8, 7), 0);
    const std::string f = TestEnvironment::ReadFile(path);
    ASSERT_EQ(f.size(), 1078u + 3 * 8);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(Le32(f, 2), 1078u + 24);
    EXPECT_EQ(Le32(f, 10), 1078u);
    EXPECT_EQ(Le32(f, 14), 40u);
    EXPECT_EQ(Le32(f, 18), 5u);
    // A positive height tells readers that the bottom line is stored first.
    EXPECT_EQ(Le32(f, 22), 3u);
    EXPECT_EQ(Le16(f, 26), 1);
    EXPECT_EQ(Le16(f, 28), 8);
    EXPECT_EQ(Le32(f, 34), 0u);
    // BMP gives the resolution per metre: 300 per inch / 0.0254 is about 11811.02.
    EXPECT_EQ(Le32(f, 38), 11811u);
    EXPECT_EQ(Le32(f, 42), 11811u);
    EXPECT_EQ(Le32(f, 46), 256u);
    EXPECT_EQ(Le32(f, 50), 0u);
    // An entry is blue, green, red and a zero byte, so gray level 5 reads as 0x00050505.
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(Le32(f, 54 + 4 * i), i | i << 8 | i << 16) << i;
    // The first row in the file is the bottom line, padded with zeros to 8 bytes.
    EXPECT_EQ(std::memcmp(f.data() + 1078, "\x14\x15\x16\x17\x18\0\0\0", 8), 0);

    // Both readers turn the rows the right way up again: the top line comes first, and pixel 4,2
    // is 10 * 2 + 4 = 24.
    EXPECT_EQ(PilDump(path), "L 5 3\n0\n1\n2\n3\n4\n10\n11\n12\n13\n14\n20\n21\n22\n23\n24\n");
    EXPECT_EQ(ConvertPixels(path)["4,2"], std::vector<int>({24, 24, 24}));
}

TEST_F(ImageFiles, ColourBmpStoresBlueGreenRedInRowsOfFour)
{
    // 5 pixels of (blue, green, red) = (x, 100 + x, 200 + x).
    std::vector<uint8_t> line(15);
    for (int x = 0; x < 5; ++x) {
        line[size_t(3 * x)] = uint8_t(x);
        line[size_t(3 * x + 1)] = uint8_t(100 + x);
        line[size_t(3 * x + 2)] = uint8_t(200 + x);
    }
    const std::string path = Path("colour.bmp");
    ASSERT_EQ(WriteBmp(path, line.data(), 5, 1, 200, 24, 15), 0);
    const std::string f = TestEnvironment::ReadFile(path);
    ASSERT_EQ(f.size(), 54u + 16);
    EXPECT_EQ(Le32(f, 10), 54u);
    EXPECT_EQ(Le32(f, 38), 7874u);
    EXPECT_EQ(Le32(f, 46), 0u);
    EXPECT_EQ(f[54 + 15], '\0');
    EXPECT_EQ(PilDump(path),
              "RGB 5 1\n(200, 100, 0)\n(201, 101, 1)\n(202, 102, 2)\n(203, 103, 3)\n(204, 104, 4)\n");
}

// Lines written into place as they arrive: more rows than one write of the writer holds,
// rows with padding, and lines beyond the height it was opened with (the rows written move
// down). Byte for byte against the layout built here, and through PIL.
TEST_F(ImageFiles, LineWriterPutsArrivingLinesIntoPlace)
{
    const int32_t width = 1001; // 3003 bytes a line, rows of 3004
    const auto sample = [](int32_t x, int32_t y, int k) { return uint8_t(x * 7 + y * 13 + k * 101); };
    struct Case {
        int32_t height, lines;
    } cases[] = {{700, 700}, {700, 705}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.lines));
        const std::string path = Path("lines-" + std::to_string(c.lines) + ".bmp");
        BmpLineWriter file;
        ASSERT_TRUE(file.Open(path, width, c.height, 300, 24));
        ASSERT_EQ(file.LineBytes(), 3003u);
        for (int32_t y = 0; y < c.lines; ++y) {
            uint8_t* line = file.NextLine();
            ASSERT_NE(line, nullptr);
            for (int32_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    line[3 * x + k] = sample(x, y, k);
        }
        ASSERT_TRUE(file.Close()) << file.ErrorText();
        const std::string f = TestEnvironment::ReadFile(path);
        ASSERT_EQ(f.size(), 54u + size_t(c.lines) * 3004);
        EXPECT_EQ(Le32(f, 2), f.size());
        EXPECT_EQ(Le32(f, 18), uint32_t(width));
        EXPECT_EQ(Le32(f, 22), uint32_t(c.lines));
        std::string rows;
        for (int32_t r = 0; r < c.lines; ++r) { // bottom-up
            const int32_t y = c.lines - 1 - r;
            for (int32_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    rows.push_back(char(sample(x, y, k)));
            rows.push_back('\0');
        }
        EXPECT_TRUE(f.compare(54, std::string::npos, rows) == 0);
    }
    // PIL, top line first: mode, size and three pixels as (red, green, blue).
    const ProcessResult pil = RunProcess(
        Tool("python3"),
        {"-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "print(im.mode, *im.size)\nfor p in [(0, 0), (0, 704), (1000, 350)]: print(*im.getpixel(p))\n",
         Path("lines-705.bmp")});
    ASSERT_EQ(pil.exitCode, 0) << pil.err;
    std::string expected = "RGB 1001 705\n";
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{0, 704}, std::pair{1000, 350}})
        expected += std::to_string(sample(x, y, 2)) + " " + std::to_string(sample(x, y, 1)) + " " +
                    std::to_string(sample(x, y, 0)) + "\n";
    EXPECT_EQ(pil.out, expected);

    // Fewer lines than the height: not put in place, the name keeps what it held.
    const std::string kept = Path("lines-700.bmp");
    const std::string before = TestEnvironment::ReadFile(kept);
    BmpLineWriter cut;
    ASSERT_TRUE(cut.Open(kept, width, 10, 300, 8));
    for (int y = 0; y < 9; ++y)
        ASSERT_NE(cut.NextLine(), nullptr);
    EXPECT_FALSE(cut.Close());
    EXPECT_EQ(TestEnvironment::ReadFile(kept), before);
}

TEST_F(ImageFiles, GrayTiffThenColourTiffThroughLibtiffAndImageMagick)
{
    // Gray 3 x 2, 16-bit samples, stride of 4 samples.
    const std::vector<uint16_t> gray = {0, 1000, 4095, 9, 65535, 300, 7, 7, 9};
    const std::string grayPath = Path("gray.tif");
    // 8 bytes of stride are 4 samples, the last of them filler. Pixel 1,1 is therefore sample 1 *
    // 4 + 1 = 5, the 300; with rows of 3 samples it would be the 65535.
    ASSERT_EQ(WriteTiff(grayPath, gray.data(), 3, 2, 8, 100, 16), 0);
    const std::string g = TestEnvironment::ReadFile(grayPath);
    // The header part takes 256 bytes, and the rows of 3 * 2 bytes follow without padding.
    ASSERT_EQ(g.size(), 256u + 2 * 6);
    // The length is given because the fourth byte is a zero, at which a plain C string would end.
    EXPECT_EQ(g.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(Le32(g, 4), 8u);
    // 12 entries of 12 bytes run from offset 10 to 154, where the 0 says that no other directory
    // follows.
    EXPECT_EQ(Le16(g, 8), 12);
    EXPECT_EQ(Le32(g, 154), 0u);
    // The resolution is stored as a fraction, 100 / 1.
    EXPECT_EQ(Le32(g, 160), 100u);
    EXPECT_EQ(Le32(g, 164), 1u);
    EXPECT_EQ(Le16(g, 224), 16);
    const ProcessResult info = RunProcess(Tool("tiffinfo"), {grayPath});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Image Width: 3 Image Length: 2"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Bits/Sample: 16"), std::string::npos);
    EXPECT_NE(info.out.find("min-is-black"), std::string::npos);
    EXPECT_NE(info.out.find("Resolution: 100, 100 pixels/inch"), std::string::npos) << info.out;
    auto pixels = ConvertPixels(grayPath);
    EXPECT_EQ(pixels["1,0"], std::vector<int>({1000, 1000, 1000}));
    EXPECT_EQ(pixels["2,0"], std::vector<int>({4095, 4095, 4095}));
    EXPECT_EQ(pixels["1,1"], std::vector<int>({300, 300, 300}));

    // Colour 2 x 3 after the gray one: the header starts afresh.
    std::vector<uint16_t> rgb(2 * 3 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint16_t(1000 * i + 1);
    const std::string colourPath = Path("colour.tif");
    ASSERT_EQ(WriteTiff(colourPath, rgb.data(), 2, 3, 12, 200, 48), 0);
    const std::string c = TestEnvironment::ReadFile(colourPath);
    // 256 bytes of header and 3 rows of 12 bytes.
    EXPECT_EQ(c.size(), 292u);
    const ProcessResult dump = RunProcess(Tool("tiffdump"), {colourPath});
    EXPECT_NE(dump.out.find("BitsPerSample (258) SHORT (3) 3<16 16 16>"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("Photometric (262) SHORT (3) 1<2>"), std::string::npos);
    EXPECT_NE(dump.out.find("SamplesPerPixel (277) SHORT (3) 1<3>"), std::string::npos);
    EXPECT_NE(dump.out.find("StripByteCounts (279) LONG (4) 1<36>"), std::string::npos);
    // Without this tag TIFF treats the image as one strip, which agrees with the single byte count
    // of 36.
    EXPECT_EQ(dump.out.find("RowsPerStrip"), std::string::npos);
    pixels = ConvertPixels(colourPath);
    // Pixel 1,2 starts at sample (2 * 2 + 1) * 3 = 15. Red comes first here, unlike in the BMP
    // buffer.
    EXPECT_EQ(pixels["1,2"], std::vector<int>({15001, 16001, 17001}));
    EXPECT_EQ(pixels["0,0"], std::vector<int>({1, 1001, 2001}));
}

TEST_F(ImageFiles, PageBmpAndEmptyImages)
{
    const std::vector<uint8_t> page = {1, 2, 3, 4, 5, 6};
    const std::string path = Path("page.bmp");
    // Success is true here, where the other two writers return 0.
    ASSERT_TRUE(WritePageBmp(path, page.data(), 3, 2, 3));
    const std::string f = TestEnvironment::ReadFile(path);
    ASSERT_EQ(f.size(), 1078u + 8);
    // These fields differ from WriteBmp: the padded pixel size of 2 * 4 bytes is filled in, the
    // resolution is 0, and all 256 colours are marked as important.
    EXPECT_EQ(Le32(f, 34), 8u);
    EXPECT_EQ(Le32(f, 38), 0u);
    EXPECT_EQ(Le32(f, 42), 0u);
    EXPECT_EQ(Le32(f, 50), 256u);
    EXPECT_EQ(PilDump(path), "L 3 2\n1\n2\n3\n4\n5\n6\n");

    // With no rows there is nothing to read, so a null pointer is accepted and the file ends after
    // its header.
    ASSERT_EQ(WriteBmp(Path("empty.bmp"), nullptr, 4, 0, 100, 8, 4), 0);
    EXPECT_EQ(TestEnvironment::ReadFile(Path("empty.bmp")).size(), 1078u);
    ASSERT_EQ(WriteTiff(Path("empty.tif"), nullptr, 4, 0, 8, 100, 16), 0);
    EXPECT_EQ(TestEnvironment::ReadFile(Path("empty.tif")).size(), 256u);
}

TEST_F(ImageFiles, FailuresReturnMinusOne)
{
    const std::vector<uint8_t> pixels(64 * 64, 7);
    const std::vector<uint16_t> samples(64 * 64, 7);
    EXPECT_EQ(WriteBmp(Path("no/such/folder.bmp"), pixels.data(), 8, 8, 100, 8, 8), -1);
    EXPECT_EQ(WriteTiff(Path("no/such/folder.tif"), samples.data(), 8, 8, 16, 100, 16), -1);
    // A link at the path is replaced, never followed.
    ASSERT_EQ(::symlink(Path("target.bmp").c_str(), Path("link.bmp").c_str()), 0);
    EXPECT_EQ(WriteBmp(Path("link.bmp"), pixels.data(), 8, 8, 100, 8, 8), 0);
    EXPECT_EQ(TestEnvironment::ReadFile(Path("target.bmp")), "");
    EXPECT_EQ(TestEnvironment::ReadFile(Path("link.bmp")).size(), 1078u + 64);
    // Nor is a hard link written through: the name of a file of ours that lives elsewhere.
    TestEnvironment::WriteFile(Path("precious.txt"), "keep");
    ASSERT_EQ(::link(Path("precious.txt").c_str(), Path("hard.bmp").c_str()), 0);
    EXPECT_EQ(WriteBmp(Path("hard.bmp"), pixels.data(), 8, 8, 100, 8, 8), 0);
    EXPECT_EQ(TestEnvironment::ReadFile(Path("precious.txt")), "keep");
    // A FIFO is refused (it would be replaced, and it is nobody's file to replace).
    ASSERT_EQ(::mkfifo(Path("fifo.bmp").c_str(), 0600), 0);
    EXPECT_EQ(WriteBmp(Path("fifo.bmp"), pixels.data(), 8, 8, 100, 8, 8), -1);

    // A disk that fills part-way: the file size limit stops the writes after 2000 bytes.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 2000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TestEnvironment::WriteFile(Path("full.bmp"), "before");
    const int bmp = WriteBmp(Path("full.bmp"), pixels.data(), 64, 64, 100, 8, 64);
    const int tiff = WriteTiff(Path("full.tif"), samples.data(), 64, 64, 128, 100, 16);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(bmp, -1);
    EXPECT_EQ(tiff, -1);
    // The file is replaced whole or not at all.
    EXPECT_EQ(TestEnvironment::ReadFile(Path("full.bmp")), "before");
    EXPECT_FALSE(std::filesystem::exists(Path("full.tif")));
}

} // namespace
