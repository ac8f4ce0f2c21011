#include "Diagnostics/LedAdjustmentFile.h"

#include "Base/Paths.h"
#include "Base/SafeFile.h"
#include "Diagnostics/MonitorValues.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace LedAdjustmentFile {

namespace {

// The value line as a decimal number the way the C library reads one: leading blanks, a
// sign, digits up to the first other character; 0 when there is none.
long long DecimalValue(const std::string& line)
{
    return std::strtoll(line.c_str(), nullptr, 10);
}

} // namespace

std::string Path()
{
    return Paths::TempDirectory() + kFileName;
}

std::string Text(const AdjustmentData& data)
{
    std::string text;
    for (const MonitorValueInfo& info : MonitorValueTable())
        text += std::string(info.fileName) + "\n" + std::to_string(GetMonitorValue(data, info.value)) + "\n";
    return text;
}

bool Write(const std::string& path, const AdjustmentData& data, std::string& error)
{
    FileWriter file;
    const std::string text = Text(data);
    if (!file.Open(path) || !file.Write(text.data(), text.size()) || !file.Close()) {
        error = file.ErrorText();
        return false;
    }
    return true;
}

void Apply(const std::string& text, AdjustmentData& data)
{
    std::istringstream in(text);
    std::string name, value;
    while (std::getline(in, name) && std::getline(in, value)) {
        // A file written with carriage returns reads the same.
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        for (const MonitorValueInfo& info : MonitorValueTable()) {
            if (name == info.fileName) {
                SetMonitorValue(data, info.value, uint32_t(DecimalValue(value)));
                break;
            }
        }
    }
}

ReadResult Read(const std::string& path, AdjustmentData& data, std::string& error)
{
    // A fixed name in a shared folder: neither a link nor another user's file is read.
    OwnFile file;
    std::string text;
    if (!file.Open(path, OwnFile::Use::ReadOwn)) {
        if (file.Error() == ENOENT)
            return ReadResult::Missing;
        error = file.Reason();
        return ReadResult::Failed;
    }
    if (!file.ReadAll(text, 1 << 20)) {
        error = file.Reason();
        return ReadResult::Failed;
    }
    Apply(text, data);
    return ReadResult::Read;
}

} // namespace LedAdjustmentFile
