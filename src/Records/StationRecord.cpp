#include "Records/StationRecord.h"

#include "Base/SafeFile.h"
#include "Base/Utf8.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

namespace records {

const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Passed:
        return "passed";
    case Outcome::Failed:
        return "failed";
    case Outcome::Stopped:
        return "stopped";
    }
    return "failed";
}

std::optional<Outcome> OutcomeFromName(const std::string& name)
{
    for (Outcome o : {Outcome::Passed, Outcome::Failed, Outcome::Stopped})
        if (name == OutcomeName(o))
            return o;
    return std::nullopt;
}

std::string NewRecordId()
{
    uint8_t bytes[16];
    size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw RecordStoreError(std::string("no random numbers for a record id: ") + std::strerror(errno));
        }
        have += size_t(n);
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // the RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool IsRecordId(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

namespace {

std::string FormatUtc(std::time_t seconds, long millis)
{
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

} // namespace

std::string UtcTime(std::chrono::system_clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = std::time_t(ms / 1000);
    long millis = long(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    return FormatUtc(seconds, millis);
}

namespace {

// Reads exactly n digits at text[at], advancing at.
bool Digits(const std::string& text, size_t& at, size_t n, int& value)
{
    if (at + n > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += n;
    return true;
}

bool Expect(const std::string& text, size_t& at, char c)
{
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::optional<std::string> ParseUtcTime(const std::string& text)
{
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
        !Expect(text, at, '-') || !Digits(text, at, 2, day))
        return std::nullopt;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    int offsetMinutes = 0;
    if (at < text.size()) {
        if (!Expect(text, at, 'T') && !Expect(text, at, ' '))
            return std::nullopt;
        if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute))
            return std::nullopt;
        if (Expect(text, at, ':')) {
            if (!Digits(text, at, 2, second))
                return std::nullopt;
            if (Expect(text, at, '.')) {
                int digits = 0;
                millis = 0;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                    if (digits < 3)
                        millis = millis * 10 + (text[at] - '0');
                    ++digits;
                    ++at;
                }
                if (digits == 0)
                    return std::nullopt;
                for (; digits < 3; ++digits)
                    millis *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 60)
            return std::nullopt;
        if (Expect(text, at, 'Z')) {
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            const int sign = text[at] == '-' ? -1 : 1;
            ++at;
            int oh = 0, om = 0;
            if (!Digits(text, at, 2, oh))
                return std::nullopt;
            Expect(text, at, ':');
            if (!Digits(text, at, 2, om) || oh > 23 || om > 59)
                return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (at != text.size())
            return std::nullopt;
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const std::time_t seconds = timegm(&t) - std::time_t(offsetMinutes) * 60;
    // (not through a time point of the system clock, whose nanoseconds end in 2262)
    return FormatUtc(seconds, millis);
}

std::string CleanText(const std::string& text)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string clean;
    clean.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            clean += kReplacement;
            ++i;
            continue;
        }
        if (c < 0x80) {
            clean += char(c);
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(text, i);
        if (n != 0) {
            clean.append(text, i, n);
            i += n;
        } else {
            clean += kReplacement;
            ++i;
        }
    }
    return clean;
}

std::string ArgumentsJson(const std::vector<std::string>& arguments)
{
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& a : arguments)
        array.push_back(CleanText(a));
    return array.dump();
}

std::vector<std::string> ArgumentsFromJson(const std::string& json)
{
    std::vector<std::string> arguments;
    const nlohmann::json array = nlohmann::json::parse(json, nullptr, false);
    if (!array.is_array())
        return arguments;
    for (const nlohmann::json& a : array)
        if (a.is_string())
            arguments.push_back(a.get<std::string>());
    return arguments;
}

namespace {

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return CleanText(name);
}

std::string UserName()
{
    std::vector<char> buffer;
    passwd entry{};
    if (PasswordEntry(::getuid(), entry, buffer) && entry.pw_name && *entry.pw_name)
        return CleanText(entry.pw_name);
    return "uid " + std::to_string(::getuid());
}

} // namespace

StationRecord NewStationRecord(const std::string& program, const std::string& version)
{
    StationRecord r;
    r.id = NewRecordId();
    r.time = UtcTime(std::chrono::system_clock::now());
    r.station = HostName();
    r.user = UserName();
    r.program = program;
    r.programVersion = version;
    r.measured = "{}";
    return r;
}

} // namespace records

namespace records {

bool IsRecordIdPrefix(const std::string& text)
{
    if (text.size() < 8 || text.size() > 36)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    return true;
}

} // namespace records
