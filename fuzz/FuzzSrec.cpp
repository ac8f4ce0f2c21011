// The S-record reader: a file of any bytes goes through the three readers of the tool
// (the summary of srec-info, the image of the firmware load, the list of lines), and they
// must agree on how many lines and data bytes it holds and on its first bad line.

#include "FuzzSupport.h"

#include "Firmware/FirmwareImage.h"
#include "Firmware/MotFile.h"
#include "Firmware/MotSummary.h"
#include "Scanner/FlashMap.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

void Disagree(const char* what)
{
    std::fprintf(stderr, "S-record readers disagree: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzSupport::WriteFile("input.mot", data, size);
    const CFlashMap& map = CFlashMap::Standard();

    const MotSummary summary = SummarizeMotFile(path, map);
    // Only the summary and the image refuse lines longer than any S-record.
    bool tooLong = false;
    for (const MotLineError& error : summary.errors)
        tooLong = tooLong || error.code == kMotLineTooLong;

    CMotFile file;
    const int32_t total = file.Load(path);
    if (int64_t(file.Count()) != summary.lines)
        Disagree("line count of the list and the summary");
    if (!tooLong && total != std::min<int64_t>(summary.dataBytes, INT32_MAX))
        Disagree("data bytes of the list and the summary");
    // The list follows the reader alone: a line too short for a data record, or typed in
    // lower case, is an empty record there, and only Decode fails. Its failures must be
    // the summary's bad lines of reader codes, line for line, and the lines the summary
    // refuses on their form alone must carry nothing in the list.
    std::vector<MotLineError> readerErrors;
    std::set<int32_t> formErrors;
    for (const MotLineError& error : summary.errors) {
        if (error.code == kMotTruncatedRecord || error.code == kMotLowerCaseType)
            formErrors.insert(error.line);
        else if (error.code != kMotLineTooLong)
            readerErrors.push_back(error);
    }
    size_t nextError = 0;
    int32_t firstBad = 0;
    int32_t lineNumber = 0;
    for (CMemoryBlock& record : file) {
        ++lineNumber;
        if (formErrors.count(lineNumber) && (record.DataLength() != 0 || record.DataTextLength() != 0))
            Disagree("a line the summary refuses carries data in the list");
        try {
            record.Decode();
        } catch (const MotReaderError& e) {
            if (firstBad == 0)
                firstBad = lineNumber;
            if (tooLong)
                continue; // the list reads the long line that the summary refused whole
            if (nextError == readerErrors.size() || readerErrors[nextError].line != lineNumber ||
                readerErrors[nextError].code != e.code)
                Disagree("bad lines of the list and the summary");
            ++nextError;
        }
    }
    if (!tooLong && nextError != readerErrors.size())
        Disagree("bad lines of the list and the summary");

    if (!tooLong && CountMotData(path) != summary.dataBytes)
        Disagree("data bytes of the count and the summary");
    try {
        const FirmwareImage image = AssembleFirmware(path, map);
        if (!summary.errors.empty() || firstBad != 0)
            Disagree("the image took a file with a bad line");
        if (image.lines != summary.lines || image.dataBytes != summary.dataBytes)
            Disagree("lines or data bytes of the image and the summary");
        std::set<int32_t> touched, regions;
        for (const MotEntryUse& use : summary.entries)
            touched.insert(use.index);
        for (const FirmwareRegion& region : image.regions) {
            regions.insert(region.entry);
            if (!region.block || region.block->Size() != map.Size(region.entry))
                Disagree("a region of the image is not its whole flash map entry");
        }
        if (touched != regions)
            Disagree("flash map entries of the image and the summary");
    } catch (const MotBadLine& e) {
        if (summary.errors.empty() || summary.errors.front().line != e.line ||
            summary.errors.front().code != e.code || summary.errors.front().text != e.reason)
            Disagree("first bad line of the image and the summary");
        // Where the first bad line is one the reader decodes, the list fails on it first.
        if (e.code != kMotLineTooLong && e.code != kMotTruncatedRecord && e.code != kMotLowerCaseType &&
            firstBad != e.line)
            Disagree("first bad line of the image and the list");
    }
    return 0;
}
