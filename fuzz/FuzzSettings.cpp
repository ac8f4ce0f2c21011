// The settings file: any bytes as the file; values are read, and written back, which
// keeps every other value of the file. A value written reads back as written.

#include "FuzzSupport.h"

#include "Platform/SettingsStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "settings: %s\n", what);
    std::abort();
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
        if (SettingsStore::WriteString("", "Fuzz Text", text) && SettingsStore::ReadString("", "Fuzz Text") != text)
            Fail("a string written does not read back");
    } else if (FuzzSupport::ReadFile(path) != std::string(reinterpret_cast<const char*>(data), size)) {
        Fail("a failed write changed the file");
    }
    return 0;
}
