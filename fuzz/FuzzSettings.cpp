// The settings file: any bytes as the file; values are read, and written back, which
// keeps every other value of the file. A value written reads back as written.

#include "FuzzSupport.h"

#include "Base/SettingsStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "settings: %s\n", what);
    std::abort();
}

// TOML holds Unicode text: bytes that are not UTF-8 are kept as the code points of the
// bytes, so only UTF-8 text comes back byte for byte.
bool Utf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzSupport::WriteFile("toviktool.toml", data, size);
    SettingsStore::SetFile(path);
    for (const char* section : {"", "General", "Sensor", "a.b"})
        for (const char* key : {"Key", "WRITELOG", "LastFile", "x"}) {
            SettingsStore::ReadInt(section, key);
            SettingsStore::ReadString(section, key);
        }
    // A file that cannot be parsed is left as it is, and every write fails.
    const bool readable = SettingsStore::WriteInt("General", "FuzzCount", 7);
    if (readable) {
        if (SettingsStore::ReadInt("General", "FuzzCount") != 7)
            Fail("an integer written does not read back");
        const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 40));
        if (!SettingsStore::WriteString("", "Fuzz Text", text))
            Fail("a string cannot be written into a file that took an integer");
        const std::optional<std::string> back = SettingsStore::ReadString("", "Fuzz Text");
        if (!back)
            Fail("a string written leaves a file that cannot be read");
        if (Utf8(text) && *back != text)
            Fail("a string written does not read back");
    } else if (FuzzSupport::ReadFile(path) != std::string(reinterpret_cast<const char*>(data), size)) {
        Fail("a failed write changed the file");
    }
    return 0;
}
