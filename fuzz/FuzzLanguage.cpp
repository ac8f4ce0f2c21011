// The language file: any bytes as the file, looked up for a few texts in the languages
// its first bytes choose. A lookup gives the English text or a line of the file, and the
// copying forms agree with it.

#include "FuzzSupport.h"

#include "Base/Language.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzSupport::WriteFile("ServiceTool.LOC", data, size);
    const std::vector<std::string> lines =
        ParseLanguageFileLines(std::string(reinterpret_cast<const char*>(data), size));

    SetLanguageFileCandidates({path});
    ResetLanguageFile();
    const uint16_t ids[] = {uint16_t(size >= 2 ? data[0] | (data[1] << 8) : 1031), 1031, 2055, 1033};
    for (const uint16_t id : ids) {
        SetLanguageId(id);
        for (const char* english : {"OK", "Cancel", "Flash verified OK - safe to power off", ""}) {
            const std::string text = Translate(english);
            bool fromFile = text == english;
            for (const std::string& line : lines)
                fromFile = fromFile || line.find(text) != std::string::npos;
            if (!fromFile) {
                std::fprintf(stderr, "translation \"%s\" of \"%s\" is in no line of the file\n", text.c_str(),
                             english);
                std::abort();
            }
            const int32_t length = TranslateLength(english);
            std::vector<char> whole(size_t(length) + 1);
            TranslateCopy(whole.data(), english);
            char cut[8];
            TranslateCopy(cut, sizeof cut, english);
            // The short copy is a prefix of the text, cut at most a UTF-8 sequence early.
            const size_t cutLength = std::strlen(cut);
            if (size_t(length) != text.size() || text != whole.data() || cutLength >= sizeof cut ||
                text.compare(0, cutLength, cut) != 0 ||
                cutLength + 3 < std::min(text.size(), sizeof cut - 1)) {
                std::fprintf(stderr, "copies of the translation of \"%s\" differ\n", english);
                std::abort();
            }
        }
    }
    return 0;
}
