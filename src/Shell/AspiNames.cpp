/*
 * Builds the ordered list of device names to try when connecting. ConnectionCandidates starts with
 * the still-image patterns, adds the names that Parse takes from the setting, then those given for
 * one run. Parse drops and logs entries that Check rejects, and Candidate gives the rest their
 * prefix.
 */
#include "Shell/AspiNames.h"

#include "Base/Log.h"
#include "Base/Profile.h"
#include "Shell/DevicePatterns.h"

namespace AspiNames {

namespace {

// sizeof counts the terminating NUL, so 1 is taken off, leaving 5.
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

bool HasPrefix(const std::string& name)
{
    return name.compare(0, kPrefixLength, kPrefix) == 0;
}

} // namespace

std::string Candidate(const std::string& name)
{
    return HasPrefix(name) ? name : kPrefix + name;
}

std::string Check(const std::string& name)
{
    // The prefix is removed first, so neither the length limit nor the reported position counts
    // it.
    const std::string rest = HasPrefix(name) ? name.substr(kPrefixLength) : name;
    if (rest.empty())
        return "a SCSI device name must not be empty";
    if (rest.size() > kMaxNameLength)
        return "the SCSI device name \"" + rest + "\" is longer than the " + std::to_string(kMaxNameLength) +
               " characters of the inquiry's vendor, product and revision fields";
    for (size_t i = 0; i < rest.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        if (c < 0x20 || c > 0x7E)
            return "the SCSI device name \"" + rest +
                   "\" has a character other than printable ASCII at position " + std::to_string(i + 1);
    }
    return {};
}

std::vector<std::string> Parse(const std::string& value)
{
    std::vector<std::string> names;
    size_t pos = 0;
    // The value's end counts as a separator too; pos then becomes size() + 1, which ends the loop.
    while (pos <= value.size()) {
        size_t end = value.find(';', pos);
        if (end == std::string::npos)
            end = value.size();
        std::string entry = value.substr(pos, end - pos);
        // For an entry of blanks only, the search returns npos and erase clears the whole entry,
        // which is then skipped without a log line.
        entry.erase(0, entry.find_first_not_of(" \t"));
        if (!entry.empty()) {
            if (const std::string problem = Check(entry); problem.empty())
                names.push_back(Candidate(entry));
            else
                LogPrintf("%s \"%s\": %s\n", kKey, entry.c_str(), problem.c_str());
        }
        pos = end + 1;
    }
    return names;
}

std::vector<std::string> ConnectionCandidates(const std::vector<std::string>& oneRun)
{
    // This is a copy, so the shared pattern list stays unchanged.
    std::vector<std::string> names = StillImageDevicePatterns();
    ProfileString setting;
    for (std::string& name : Parse(ReadProfileString(setting, kSection, kKey, "")))
        names.push_back(std::move(name));
    // These names only get the prefix; Check is not applied to them here.
    for (const std::string& name : oneRun)
        names.push_back(Candidate(name));
    return names;
}

} // namespace AspiNames
