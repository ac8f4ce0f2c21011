#include "Shell/UserLevel.h"

#include "Shell/Log.h"
#include "Shell/Profile.h"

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

int SettleUserLevel(const AccessCodes& codes, const std::string& keyFilePath, const PasswordPrompt& prompt)
{
    if (const std::optional<std::string> key = ReadKeyFileLine(keyFilePath)) {
        if (const int level = codes.LevelOf(*key))
            return Grant(level);
    }

    ProfileString profileKey;
    if (const int level = codes.LevelOf(ReadProfileString(profileKey, "General", "Key", "")))
        return Grant(level);

    while (prompt) {
        const std::optional<std::string> typed = prompt();
        if (!typed)
            return 0;
        if (const int level = codes.LevelOf(*typed))
            return Grant(level);
    }
    return 0;
}
