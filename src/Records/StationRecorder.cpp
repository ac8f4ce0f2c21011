#include "Records/StationRecorder.h"

#include "Records/SqliteRecordStore.h"
#include "Records/StationFolder.h"

#include "Base/Log.h"

namespace records {

StationRecorder::StationRecorder(std::string program, std::string version,
                                 std::optional<ServerAddress> server, std::string stationFile)
    : m_program(std::move(program)), m_version(std::move(version)), m_server(std::move(server)),
      m_stationFile(std::move(stationFile))
{
    if (m_stationFile.empty()) {
        try {
            m_stationFile = StationFilePath();
        } catch (const RecordStoreError& e) {
            m_pathError = e.what();
        }
    }
    if (m_server && !m_stationFile.empty())
        m_sender = std::make_unique<RecordSender>(m_stationFile, *m_server);
}

StationRecorder::~StationRecorder()
{
    StopSending();
}

RecordResult StationRecorder::Record(const OperationReport& report) noexcept
{
    RecordResult result;
    result.server = m_server.has_value();
    try {
        StationRecord r = NewStationRecord(m_program, m_version);
        result.id = r.id;
        r.time = UtcTime(report.started);
        r.seconds = report.seconds;
        r.model = report.model;
        r.serialNumber = report.serialNumber;
        r.firmware = report.firmware;
        r.operation = report.operation;
        r.arguments = report.arguments;
        r.outcome = report.outcome;
        r.message = report.message;
        r.measured = report.measured.empty() ? "{}" : report.measured;
        r.certificate = report.certificate;
        if (!m_pathError.empty())
            throw RecordStoreError(m_pathError);
        {
            std::lock_guard lock(m_mutex);
            // A program that runs for hours reopens a file that was moved away meanwhile.
            if (m_store && m_store->Moved())
                m_store.reset();
            if (!m_store)
                m_store = std::make_unique<SqliteRecordStore>(m_stationFile);
            m_store->Add(r, m_server.has_value());
        }
        LogPrintf("record %s: %s, %s\n", r.id.c_str(), r.operation.c_str(), OutcomeName(r.outcome));
        if (m_sender) {
            m_sender->Start();
            m_sender->Notify();
            result.waiting = m_sender->Waiting();
            result.serverError = m_sender->LastError();
        }
    } catch (const std::exception& e) {
        result.error = e.what();
        {
            std::lock_guard lock(m_mutex);
            m_store.reset(); // opened again for the next record
        }
        LogPrintf("record %s not stored: %s\n", result.id.c_str(), result.error.c_str());
    } catch (...) {
        result.error = "the record could not be stored";
    }
    return result;
}

void StationRecorder::StartSending()
{
    if (m_sender)
        m_sender->Start();
}

bool StationRecorder::Flush(Clock::time_point deadline)
{
    return !m_sender || m_sender->Flush(deadline);
}

void StationRecorder::StopSending() noexcept
{
    if (m_sender)
        m_sender->Stop();
}

int64_t StationRecorder::Waiting() const
{
    return m_sender ? m_sender->Waiting() : 0;
}

std::string StationRecorder::RefusedReason(const std::string& id) noexcept
{
    if (!m_server)
        return {};
    try {
        std::lock_guard lock(m_mutex);
        if (!m_store)
            m_store = std::make_unique<SqliteRecordStore>(m_stationFile);
        return m_store->RefusedReason(id).value_or(std::string());
    } catch (...) {
        return {};
    }
}

std::string StationRecorder::ServerError() const
{
    return m_sender ? m_sender->LastError() : std::string();
}

} // namespace records
