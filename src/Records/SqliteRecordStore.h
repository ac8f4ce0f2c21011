#pragma once

// The station file: the records of this station in an SQLite file of the user's data
// folder, and the records that wait there for the records server of the line.

#include "Records/RecordStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace records {

class SqliteRecordStore : public RecordStore {
public:
    // The layout this program writes (PRAGMA user_version). 1: the records; 2: the
    // records waiting for the server.
    static constexpr int kSchemaVersion = 2;
    // How long a statement waits for another program that writes the file.
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens the file, making it (mode 0600) and its folder (0700) on first use, in WAL
    // mode, and brings an older layout up to date. Throws RecordStoreError naming the
    // file: it cannot be made, read or written, belongs to someone else, is no station
    // file, or was written by a newer program.
    explicit SqliteRecordStore(const std::string& path);
    ~SqliteRecordStore() override;
    SqliteRecordStore(const SqliteRecordStore&) = delete;
    SqliteRecordStore& operator=(const SqliteRecordStore&) = delete;

    const std::string& Path() const { return m_path; }
    // The file at Path() is no longer the one this object has open (it was removed,
    // renamed or replaced): what it writes would be lost. Open the path again.
    bool Moved() const;
    // The layout of the file as opened (kSchemaVersion once it is open).
    int SchemaVersion();

    void Add(const StationRecord& record) override { Add(record, false); }
    // With queueForServer the record also waits for the records server, in the same
    // transaction.
    void Add(const StationRecord& record, bool queueForServer);
    std::vector<StationRecord> Find(const RecordQuery& query) override;
    std::optional<StationRecord> Get(const std::string& idOrPrefix) override;

    // ---- the records waiting for the server ----
    struct Waiting {
        StationRecord record; // without its certificate
        std::string queuedAt;
        int attempts = 0;
        std::string lastError; // why the last attempt did not send it
        std::string refused;   // the server's reason when it refused the record for good
    };
    // Every waiting record, oldest first.
    std::vector<Waiting> WaitingRecords();
    // How many wait to be sent (those the server refused not counted).
    size_t WaitingCount();
    size_t RefusedCount();
    // The server's reason when it refused the record with this id for good; nothing when
    // it did not.
    std::optional<std::string> RefusedReason(const std::string& id);
    // The oldest records to send (whole, with certificates), at most max.
    std::vector<StationRecord> NextToSend(size_t max);
    // The server holds these now: they wait no longer.
    void MarkSent(const std::vector<std::string>& ids);
    // An attempt failed (the server cannot be reached, ...): they keep waiting.
    void MarkAttempt(const std::vector<std::string>& ids, const std::string& error);
    // The server refused this record's contents: it stays in the file, is shown by
    // WaitingRecords and is not sent again.
    void MarkRefused(const std::string& id, const std::string& reason);

private:
    class Statement;
    void Exec(const char* sql);
    // Refuses a file that is no station file, or has a newer layout; reads only. True when
    // the file is a station file of this program's layout already.
    bool CheckIdentity();
    void SetWalMode();
    void Migrate();
    [[noreturn]] void Fail(const std::string& what) const;
    void Begin();
    void Commit();
    void Rollback() noexcept;
    template <class Body> void Transaction(Body body);

    std::string m_path;
    sqlite3* m_db = nullptr;
};

} // namespace records
