/*
 * Captures a sheet into the output file's writer path and commits the file on success. When the
 * scanner reports files it could not write, the failure names them, yet a TIFF that did get
 * written is kept.
 */
#include "cli/ServiceCapture.h"

#include "cli/CliSupport.h"
#include "cli/Output.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

namespace cli {

void CaptureRawImageInto(CScanner& scanner, OutputFile& file, Context& c)
{
    // The capture lights the sheet with the adjusted values; on the command line those
    // are the ones the scanner holds.
    AdjustmentData& d = scanner.Adjustment();
    d.m_adjustedLeds = d.m_currentLeds;
    d.m_adjustedGain = d.m_currentGain;
    d.m_adjustedOffset = d.m_currentOffset;
    c.progress.Step("Capturing a sheet ...");
    try {
        scanner.CaptureRawImage(file.WriterPath());
    } catch (const CCmdError&) {
        const std::vector<std::string>& unwritten = scanner.CalibrationData().m_unwrittenFiles;
        // With no unwritten file the error came from something else, so it passes on unchanged and
        // nothing is committed.
        if (unwritten.empty())
            throw;
        bool tiffWritten = true;
        std::string list;
        for (const std::string& path : unwritten) {
            // The scanner knows the TIFF by its writer path; the message shows the output file's
            // own path instead.
            const bool tiff = path == file.WriterPath();
            tiffWritten = tiffWritten && !tiff;
            list += (list.empty() ? "" : ", ") + (tiff ? file.Path() : path);
        }
        std::string text = Translate("The image file could not be written:") + " " + list;
        if (tiffWritten) {
            // The commit has to come before the throw, or the good TIFF would not be kept by this
            // failing command.
            file.Commit();
            text += "; the TIFF " + file.Path() + " was written";
            c.out.Object()["file"] = file.Path();
        }
        throw CliFailure(kExitFailed, text);
    }
    file.Commit();
}

} // namespace cli
