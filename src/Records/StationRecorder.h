#pragma once

// The recorder of a program on a station: each record goes into the station file, and,
// when the line has a records server, waits there until the sender has delivered it.
// Recording never waits for the server.

#include "Records/OperationRecorder.h"
#include "Records/RecordSender.h"
#include "Records/ServerAddress.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace records {

class SqliteRecordStore;

class StationRecorder : public OperationRecorder {
public:
    using Clock = std::chrono::steady_clock;

    // stationFile empty: the user's (StationFilePath). Nothing is opened yet: the file is
    // made on the first record.
    StationRecorder(std::string program, std::string version, std::optional<ServerAddress> server,
                    std::string stationFile = {});
    ~StationRecorder() override;

    RecordResult Record(const OperationReport& report) noexcept override;

    // With a server: starts the sender, which connects and sends what waits from earlier
    // runs, so that the connection stands when the next record comes.
    void StartSending();
    // With a server: waits until the records are sent or the deadline passes; true when
    // nothing waits. Without one: true.
    bool Flush(Clock::time_point deadline);
    // Ends the sender (records that wait are sent by the next program).
    void StopSending() noexcept;
    // The sender's view after the last attempt: records waiting, and why.
    int64_t Waiting() const;
    std::string ServerError() const;
    const std::optional<ServerAddress>& Server() const { return m_server; }
    // The station file; empty when no home folder is known.
    const std::string& StationFile() const { return m_stationFile; }

private:
    const std::string m_program, m_version;
    const std::optional<ServerAddress> m_server;
    std::string m_stationFile;
    std::string m_pathError;
    std::mutex m_mutex;
    std::unique_ptr<SqliteRecordStore> m_store;
    std::unique_ptr<RecordSender> m_sender;
};

} // namespace records
