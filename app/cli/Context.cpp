#include "cli/Context.h"

#include "Calibration/Scanner.h"

namespace cli {

void RequireMainFirmware(const CScanner& scanner, const std::string& command)
{
    if (scanner.DownloadMode())
        throw CliFailure(kExitFailed, "the scanner runs its boot program (download mode); \"" + command +
                                          "\" needs the main firmware: run \"reset\" first");
}

const char* ModeName(const CScanner& scanner)
{
    return scanner.DownloadMode() ? "download" : "main-firmware";
}

const char* ModeText(const CScanner& scanner)
{
    return scanner.DownloadMode() ? "download mode (boot program)" : "main firmware";
}

} // namespace cli
