#pragma once

// The records server of a line: the same records as the station file, in a PostgreSQL
// database that every station of the line sends to. The table is made on first use
// (or by the database's administrator beforehand, with the same layout).

#include "Records/RecordStore.h"
#include "Records/ServerConnection.h"

#include <string>
#include <utility>
#include <vector>

namespace records {

class ServerRecordStore : public RecordStore {
public:
    using Clock = ServerConnection::Clock;

    // Nothing is sent until the first call.
    explicit ServerRecordStore(const ServerAddress& address, int stopFd = -1);

    // Connects (when not connected; for at most the connection time-out) and brings the
    // server's tables up to date, giving up at the deadline. Throws ServerError.
    void Open(Clock::time_point deadline);
    bool Connected() const { return m_connection.Connected(); }
    void Close() noexcept { m_connection.Close(); }
    const ServerAddress& Address() const { return m_connection.Address(); }

    // What a Send did: the ids the server holds now (sent now or before), and the records
    // whose contents it refused, with its reason.
    struct SendResult {
        std::vector<std::string> held;
        std::vector<std::pair<std::string, std::string>> refused;
    };
    // Sends the records in their order, in one transaction; a record the server holds
    // already is left as it is there, so a record sent twice is there once. A record the
    // server refuses is reported and the others are sent all the same. Throws ServerError
    // when the server cannot be reached or fails otherwise: then nothing is known to be
    // sent, and sending again is harmless. A connection that stood from an earlier call
    // and was closed at the server's end is made again once.
    SendResult Send(const std::vector<StationRecord>& records, Clock::time_point deadline);

    // RecordStore, each call bounded by the connection and statement time-outs.
    void Add(const StationRecord& record) override;
    std::vector<StationRecord> Find(const RecordQuery& query) override;
    std::optional<StationRecord> Get(const std::string& idOrPrefix) override;

    // The bound of one send or query: the connection's wait and one statement's.
    Clock::time_point Deadline() const;

private:
    SendResult SendOnce(const std::vector<StationRecord>& records, Clock::time_point deadline);
    void Insert(const StationRecord& record, Clock::time_point deadline);
    // Ends the transaction of a statement that failed; a connection that cannot is closed.
    void Rollback(Clock::time_point deadline);

    ServerConnection m_connection;
    bool m_schemaChecked = false;
};

} // namespace records
