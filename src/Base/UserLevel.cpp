#include "Base/UserLevel.h"

#include "Base/Log.h"
#include "Base/Profile.h"

#include <fstream>

namespace {

int Grant(int level)
{
    LogPrintf("User = %s\n", UserLevelName(level).c_str());
    return level;
}

} // namespace

std::optional<std::string> ReadKeyFileLine(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    // a key file written on Windows ends its line with CR LF
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Every candidate is overwritten as soon as it has been compared, so that no access
// code stays in memory longer than the search needs it.
int SettleUserLevel(const AccessCodes& codes, const std::string& keyFilePath, const PasswordPrompt& prompt)
{
    if (std::optional<std::string> key = ReadKeyFileLine(keyFilePath)) {
        const int level = codes.LevelOf(*key);
        ForgetCode(*key);
        if (level)
            return Grant(level);
    }

    {
        ProfileString profileKey;
        std::string candidate = ReadProfileString(profileKey, "General", "Key", "");
        const int level = codes.LevelOf(candidate);
        ForgetCode(candidate);
        ForgetCode(profileKey.m_value);
        ForgetCode(profileKey.m_valueAsRead);
        if (level)
            return Grant(level);
    }

    while (prompt) {
        std::optional<std::string> typed = prompt();
        if (!typed)
            return 0;
        const int level = codes.LevelOf(*typed);
        ForgetCode(*typed);
        if (level)
            return Grant(level);
    }
    return 0;
}
