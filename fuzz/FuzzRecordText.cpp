// The texts of the station records that come from outside: a time as "records --since"
// takes it, any text stored in a record (cleaned for every store), the records server's
// connection string (the setting or --records). A time read is stored in the form it
// reads back as itself; cleaned text is valid UTF-8 without NUL and cleans to itself; the
// password of a connection string that reads shows nowhere in its masked texts.

#include "Records/ServerAddress.h"
#include "Records/StationRecord.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "record text: %s\n", what);
    std::abort();
}

bool ValidUtf8WithoutNul(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            return false;
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (const auto time = records::ParseUtcTime(text)) {
        if (records::ParseUtcTime(*time) != time)
            Fail("a stored time does not read back as itself");
        if (time->size() != 24 || time->back() != 'Z')
            Fail("a stored time is not of the stored form");
    }

    const std::string clean = records::CleanText(text);
    if (!ValidUtf8WithoutNul(clean))
        Fail("cleaned text is not UTF-8 without NUL");
    if (records::CleanText(clean) != clean)
        Fail("cleaned text changes when cleaned again");
    records::ArgumentsFromJson(text);

    std::string error;
    if (const auto address = records::ServerAddress::Parse(text, error)) {
        // The password, when the string has one, as libpq reads it.
        for (const auto& [keyword, value] : address->Parameters())
            // ("***" is what masking writes: a password made of stars proves nothing)
            if (keyword == "password" && value.size() >= 3 && value.find('*') == std::string::npos) {
                if (address->Shown().find(value) != std::string::npos)
                    Fail("the shown address holds the password");
                if (address->Mask("failed: " + value + " " + text).find(value) != std::string::npos)
                    Fail("a masked text holds the password");
            }
    }
    return 0;
}
