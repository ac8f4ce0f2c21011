// The virtual scanner's state file: any bytes as the file. Loading either fails with
// std::runtime_error or gives a state that saves and loads again to the same file.

#include "FuzzSupport.h"

#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/StateFile.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzSupport::WriteFile("kv70.state", data, size);
    DeviceState state = DeviceState::Factory();
    try {
        if (!StateFile::Load(path, state))
            std::abort(); // the file is there
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string first = FuzzSupport::Folder() + "/first.state";
    const std::string second = FuzzSupport::Folder() + "/second.state";
    StateFile::Save(first, state);
    DeviceState again = DeviceState::Factory();
    if (!StateFile::Load(first, again))
        std::abort();
    StateFile::Save(second, again);
    if (FuzzSupport::ReadFile(first) != FuzzSupport::ReadFile(second)) {
        std::fprintf(stderr, "a loaded state does not save and load to the same file\n");
        std::abort();
    }
    return 0;
}
