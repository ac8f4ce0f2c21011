#pragma once

// The work of write-flash: switch to the boot program, erase the regions, write the
// data chunk by chunk, read them back and compare, switch back. Ctrl-C stops it between
// two commands, saying which regions are erased and how much is written.

#include "cli/Context.h"
#include "cli/FlashFile.h"

#include <cstdint>
#include <vector>

namespace cli {

// entries: the flash map entries the file covers (FlashFile::Entries). The scanner is
// restarted into its boot program first unless it runs it already, and back into its
// main firmware after a good compare.
void WriteFlashFile(Context& context, const FlashFile& file, const std::vector<int32_t>& entries, int waitMs,
                    int timeoutMs);

} // namespace cli
