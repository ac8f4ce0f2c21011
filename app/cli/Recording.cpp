/*
 * Prints errors to standard error and turns the run of one command into a station record. Begin
 * notes the start on two clocks and starts the sender; End gathers the run's words, its JSON
 * output, the certificate and the scanner's identity into a report and stores it. Begin must come
 * first, because End measures from its times. With a records server, End also waits a short,
 * bounded time for the record to be sent. A failed run keeps its own exit status whatever becomes
 * of its record.
 */
#include "cli/Recording.h"

#include "cli/CliSupport.h"

#include "Shell/ScannerRecorder.h"
#include "Version.h"

#include <cstdio>

namespace cli {

void PrintError(const std::string& message) noexcept
{
    const std::string shown = TerminalText(message);
    std::fputs("toviktool-cli: ", stderr);
    // Written by length, so the text is not cut at a zero byte.
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

RunRecording::RunRecording(RecordedRun run, const GlobalOptions& options)
    : m_run(std::move(run)), m_recorder("toviktool-cli", TOVIK_VERSION_STRING, options.recordsServer)
{
}

RunRecording::~RunRecording() = default;

void RunRecording::Begin()
{
    // The wall clock gives the record its time; the steady clock gives the duration, which a clock
    // change during the run cannot distort.
    m_started = std::chrono::system_clock::now();
    m_startedSteady = std::chrono::steady_clock::now();
    m_recorder.StartSending();
}

int RunRecording::End(Output& out, const Session& session, int exitCode, const std::string& message) noexcept
{
    const CScanner* scanner = session.UsedScanner();
    if (!scanner) {
        m_recorder.StopSending();
        return exitCode;
    }
    try {
        records::OperationReport report;
        report.operation = m_run.operation;
        report.arguments = m_run.arguments;
        report.started = m_started;
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startedSteady).count();
        report.outcome = exitCode == kExitOk            ? records::Outcome::Passed
                         : exitCode == kExitInterrupted ? records::Outcome::Stopped
                                                        : records::Outcome::Failed;
        report.message = message;
        // Taken before "record" is added to the object, so the stored values do not contain the
        // note about their own storage.
        report.measured = JsonText(out.Object());
        report.certificate = out.Certificate();
        FillScannerIdentity(report, *scanner);
        records::RecordResult result = m_recorder.Record(report);
        nlohmann::json record = {{"id", result.id}};
        if (!result.Stored()) {
            record["stored"] = false;
            record["error"] = result.error;
            out.Object()["record"] = record;
            m_recorder.StopSending();
            PrintError(ScannerRecorder::NotStoredText(result.error) +
                       (exitCode == kExitOk ? " (exit status 4)" : ""));
            return exitCode == kExitOk ? int(kExitNotRecorded) : exitCode;
        }
        record["stored"] = true;
        if (m_recorder.Server()) {
            const bool sent = m_recorder.Flush(std::chrono::steady_clock::now() + kServerWait);
            // An unfinished flush counts as at least one waiting record, even if the count reads 0
            // or below.
            const int64_t waiting = sent ? 0 : std::max<int64_t>(m_recorder.Waiting(), 1);
            record["sent"] = sent;
            record["waiting"] = waiting;
            if (!sent) {
                const std::string why = m_recorder.ServerError();
                record["server_error"] = why;
                PrintError(std::to_string(waiting) + (waiting == 1 ? " record waits" : " records wait") +
                           " in the station file for the records server" + (why.empty() ? "" : ": " + why) +
                           " (\"records --pending\" lists them; they go with the next record or \"records send\")");
            }
        }
        m_recorder.StopSending();
        out.Object()["record"] = record;
    } catch (const std::exception& e) {
        m_recorder.StopSending();
        PrintError(ScannerRecorder::NotStoredText(e.what()));
        return exitCode == kExitOk ? int(kExitNotRecorded) : exitCode;
    }
    return exitCode;
}

} // namespace cli
