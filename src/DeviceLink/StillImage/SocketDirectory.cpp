#include "DeviceLink/StillImage/SocketDirectory.h"

#include "Base/SafeFile.h"

namespace SocketProtocol {

// The rules of a private folder are the safe-file module's; these name it the device
// directory.
bool CheckPrivateDirectory(const std::string& directory, std::string& error)
{
    return FolderRules::CheckPrivate(directory, "device directory", error);
}

bool PreparePrivateDirectory(const std::string& directory, std::string& error)
{
    return FolderRules::PreparePrivate(directory, "device directory", error);
}

} // namespace SocketProtocol
