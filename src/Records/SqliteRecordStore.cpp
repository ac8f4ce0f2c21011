/*
 * Keeps records in an SQLite file, together with an outbox of those still to go to the server. The
 * constructor prepares the folder and file, opens the file, checks that it is a station file, sets
 * the connection up and then migrates it if its layout is older. Writes run through Transaction,
 * which takes the write lock at the start, and SQL with values or results goes through Statement,
 * whose errors end in Fail as a RecordStoreError. Add can queue a record in the same transaction
 * that stores it; NextToSend reads the queue, and the Mark methods remove a row or note what
 * became of it.
 */
#include "Records/SqliteRecordStore.h"

#include "Records/StationFolder.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace records {

namespace {

// "TovR" in the file's header: a station file of ours, not some other SQLite file.
constexpr int kApplicationId = 0x546F7652;

// Each step brings the file from the version before it to its own.
const char* const kMigrations[] = {
    // 1: the records.
    "CREATE TABLE records ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " id TEXT NOT NULL UNIQUE,"
    " recorded_at TEXT NOT NULL,"
    " seconds REAL NOT NULL DEFAULT 0,"
    " station TEXT NOT NULL,"
    " user_name TEXT NOT NULL,"
    " program TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " model TEXT NOT NULL DEFAULT '',"
    " serial_number TEXT NOT NULL DEFAULT '',"
    " firmware TEXT NOT NULL DEFAULT '',"
    " operation TEXT NOT NULL,"
    " arguments TEXT NOT NULL DEFAULT '[]',"
    " outcome TEXT NOT NULL CHECK (outcome IN ('passed', 'failed', 'stopped')),"
    " message TEXT NOT NULL DEFAULT '',"
    " measured TEXT NOT NULL DEFAULT '{}',"
    " certificate TEXT);"
    "CREATE INDEX records_by_serial ON records (serial_number, recorded_at);"
    "CREATE INDEX records_by_time ON records (recorded_at);"
    "CREATE INDEX records_by_operation ON records (operation, recorded_at);"
    "CREATE INDEX records_by_station ON records (station, recorded_at);",
    // 2: the records that wait for the records server of the line.
    "CREATE TABLE outbox ("
    " seq INTEGER PRIMARY KEY REFERENCES records (seq) ON DELETE CASCADE,"
    " queued_at TEXT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " last_error TEXT NOT NULL DEFAULT '',"
    " refused TEXT);",
};
// The step at index n leads from version n to n + 1; a version without its step stops the build.
static_assert(std::size(kMigrations) == size_t(SqliteRecordStore::kSchemaVersion));

// Statement::Record reads these by position, so the order must match there. The prefix r means a
// query has to name the records table r.
constexpr const char* kListColumns =
    "r.seq, r.id, r.recorded_at, r.seconds, r.station, r.user_name, r.program, r.program_version, r.model,"
    " r.serial_number, r.firmware, r.operation, r.arguments, r.outcome, r.message, r.measured,"
    " r.certificate IS NOT NULL";
// Also the index of the first column a query adds after the list, since columns count from 0: the
// list fills 0 to 16 and an added certificate is column 17.
constexpr int kColumnCount = 17;

} // namespace

// One prepared statement, finalized at the end of its scope. In the transactions below it is
// declared inside the body, so it is gone before Commit runs. It must not outlive its store, whose
// connection it uses and whose Fail reports its errors.
class SqliteRecordStore::Statement {
public:
    Statement(SqliteRecordStore& store, const char* sql) : m_store(store)
    {
        // When this fails SQLite leaves m_stmt null, so nothing is lost although the destructor
        // does not run after a throw in the constructor.
        if (sqlite3_prepare_v2(store.m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            store.Fail("cannot prepare a statement");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while columns count from 0. SQLITE_TRANSIENT makes SQLite copy the
    // text at once, so a temporary such as the result of CleanText may be gone before Step.
    Statement& Bind(int index, const std::string& text)
    {
        Check(sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // A plain int or a size_t would be ambiguous between this overload and the one for double, so
    // callers cast to int64_t.
    Statement& Bind(int index, int64_t value)
    {
        Check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Statement& Bind(int index, double value)
    {
        Check(sqlite3_bind_double(m_stmt, index, value));
        return *this;
    }
    Statement& BindNull(int index)
    {
        Check(sqlite3_bind_null(m_stmt, index));
        return *this;
    }
    // True while there is a row.
    bool Step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Fail throws, so a failure cannot be mistaken for the end of the rows.
        m_store.Fail("a statement failed");
    }
    // Needed before the statement is bound again: SQLite refuses new values on one that has been
    // stepped and not reset. Clearing the bindings keeps a value of the last round from staying in
    // the next.
    void Reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    std::string Text(int column) const
    {
        // The text is fetched before its length, so that the length is that of the UTF-8 form.
        // NULL becomes the empty string, and a zero byte inside the text does not cut it short.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? std::string(text, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    double Real(int column) const { return sqlite3_column_double(m_stmt, column); }
    // To be asked before Text on the same column, because reading may convert the value and SQLite
    // then leaves its type undefined.
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

    // The columns of kListColumns, from column 0; with the certificate in the column
    // after them.
    StationRecord Record(bool withCertificate) const
    {
        StationRecord r;
        r.seq = Int(0);
        r.id = Text(1);
        r.time = Text(2);
        r.seconds = Real(3);
        r.station = Text(4);
        r.user = Text(5);
        r.program = Text(6);
        r.programVersion = Text(7);
        r.model = Text(8);
        r.serialNumber = Text(9);
        r.firmware = Text(10);
        r.operation = Text(11);
        r.arguments = ArgumentsFromJson(Text(12));
        // An outcome name that is not recognised counts as failed and not as passed.
        r.outcome = OutcomeFromName(Text(13)).value_or(Outcome::Failed);
        r.message = Text(14);
        r.measured = Text(15);
        r.hasCertificate = Int(16) != 0;
        // Only for a query that adds r.certificate directly after the list, as Get and NextToSend
        // do.
        if (withCertificate)
            r.certificate = Text(kColumnCount);
        return r;
    }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            m_store.Fail("cannot bind a value");
    }

    SqliteRecordStore& m_store;
    sqlite3_stmt* m_stmt = nullptr;
};

SqliteRecordStore::SqliteRecordStore(const std::string& path) : m_path(path)
{
    // The open flags below do not include SQLITE_OPEN_CREATE, so SQLite will not make a missing
    // file: it has to be there before the open.
    PrepareStationFolder(std::filesystem::path(path).parent_path().string());
    PrepareStationFile(path);
    // NOFOLLOW refuses a path that is a symbolic link. NOMUTEX leaves the connection without a
    // lock of its own, so two threads must not use it at the same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite hands out a handle even when opening fails, to carry the message, and it has to
        // be closed as well. It is null only when there was no memory for it.
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw RecordStoreError("cannot open the station records file " + path + ": " + reason);
    }
    try {
        // From here on results carry detail above the low byte, which is why comparisons with
        // SQLITE_BUSY mask with 0xFF.
        sqlite3_extended_result_codes(m_db, 1);
        // SQLite may open a write-protected file for reading only and report success, so this is
        // asked here and not left to the first write.
        if (sqlite3_db_readonly(m_db, "main") != 0)
            throw RecordStoreError("the station records file " + path + " cannot be written");
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        // One read transaction: another program may be making the file right now.
        Exec("BEGIN");
        // The identity is checked before the switch to WAL, which changes the file: an SQLite file
        // of another program is refused with its contents as they were.
        bool current = false;
        try {
            current = CheckIdentity();
        } catch (...) {
            Rollback();
            throw;
        }
        Exec("COMMIT");
        // WAL: readers and one writer at a time across programs; FULL: a record that was
        // committed survives a power failure.
        SetWalMode();
        Exec("PRAGMA synchronous = FULL");
        // SQLite has this setting per connection and ignores it inside a transaction. Without it
        // the outbox's ON DELETE CASCADE may have no effect.
        Exec("PRAGMA foreign_keys = ON");
        // A file of this layout already is left as it is: bringing it up takes the write
        // lock and a synced commit.
        if (!current)
            Migrate();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

SqliteRecordStore::~SqliteRecordStore()
{
    sqlite3_close(m_db);
}

void SqliteRecordStore::SetWalMode()
{
    // The switch needs the file to itself and does not wait for another program that
    // opens it at the same time (SQLITE_BUSY at once): it is tried again for as long as
    // the busy time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) != SQLITE_OK)
            Fail("cannot prepare a statement");
        const int rc = sqlite3_step(statement);
        // Copied before the finalize below, because the column's text belongs to the statement.
        const std::string mode = rc == SQLITE_ROW && sqlite3_column_text(statement, 0)
                                     ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                                     : "";
        sqlite3_finalize(statement);
        if (rc == SQLITE_ROW) {
            // SQLite does not report an error when it cannot use WAL: it returns the mode that
            // stays in force, such as "delete".
            if (mode != "wal")
                throw RecordStoreError("the station records file " + m_path +
                                       " cannot be kept in WAL mode (a file system without shared memory?)");
            return;
        }
        // The low byte is the primary code: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xFF is 5,
        // SQLITE_BUSY. Another error ends the loop at once.
        if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            Fail("cannot switch it to WAL mode");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Always throws. The reason is read from the connection, which keeps the error of its latest call,
// so this has to be called before other work on it.
void SqliteRecordStore::Fail(const std::string& what) const
{
    const int code = sqlite3_extended_errcode(m_db);
    std::string reason = sqlite3_errmsg(m_db);
    // These two get words of their own, since an operator can act on them; otherwise SQLite's
    // message is used.
    if (code == SQLITE_FULL)
        reason = "the disk is full";
    else if ((code & 0xFF) == SQLITE_BUSY)
        reason = "another program holds it for longer than " + std::to_string(kBusyTimeoutMs / 1000) + " s";
    throw RecordStoreError("the station records file " + m_path + ": " + what + ": " + reason);
}

// Takes text with several statements, as the migration steps have, and stops at the first that
// fails. It binds no values.
void SqliteRecordStore::Exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message must be freed by the caller; Fail gets the same reason from the connection.
        sqlite3_free(error);
        Fail("a statement failed");
    }
}

void SqliteRecordStore::Begin()
{
    // IMMEDIATE takes the write lock at once (waiting for it up to the busy time-out), so a
    // transaction never fails halfway because another program wrote in between.
    Exec("BEGIN IMMEDIATE");
}

void SqliteRecordStore::Commit()
{
    Exec("COMMIT");
}

// The result is ignored on purpose: after some errors, such as a full disk, SQLite may have rolled
// back by itself, and this then fails without harm.
void SqliteRecordStore::Rollback() noexcept
{
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs body between Begin and Commit. Commit is inside the try because a COMMIT that fails can
// leave the transaction open. Calls cannot be nested: SQLite refuses a BEGIN inside a transaction.
template <class Body> void SqliteRecordStore::Transaction(Body body)
{
    Begin();
    try {
        body();
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

// Tells whether the open file has been renamed, moved or deleted since it was opened. When SQLite
// cannot answer, the result is also true.
bool SqliteRecordStore::Moved() const
{
    int moved = 0;
    return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

// The number is kept in the file's header and is 0 in a new file.
int SqliteRecordStore::SchemaVersion()
{
    Statement version(*this, "PRAGMA user_version");
    return version.Step() ? int(version.Int(0)) : 0;
}

// Returns true when nothing is left to do and false when Migrate has to run; throws for a file
// that must not be touched. It reads several values, so callers hold a transaction around it to
// see them in one state.
bool SqliteRecordStore::CheckIdentity()
{
    int64_t application = 0;
    {
        Statement id(*this, "PRAGMA application_id");
        if (id.Step())
            application = id.Int(0);
    }
    // A file without our number is accepted only if it is new: number 0 and no tables. A number of
    // another program, or 0 with tables in it, is refused.
    if (application != kApplicationId) {
        Statement tables(*this, "SELECT count(*) FROM sqlite_master");
        const bool empty = tables.Step() && tables.Int(0) == 0;
        if (application != 0 || !empty)
            throw RecordStoreError("the file " + m_path + " is an SQLite file but no station records file");
    }
    const int version = SchemaVersion();
    if (version > kSchemaVersion)
        throw RecordStoreError("the station records file " + m_path + " has the layout of a newer program (" +
                               std::to_string(version) + "; this one knows " +
                               std::to_string(kSchemaVersion) + " and older); refusing to change it");
    return application == kApplicationId && version == kSchemaVersion;
}

void SqliteRecordStore::Migrate()
{
    Transaction([&] {
        // Another program may have brought the file up since it was opened.
        CheckIdentity();
        // Read under the write lock, so steps another program has just finished are not run twice.
        // From version 1 only the outbox step runs; from 0 both do.
        int version = SchemaVersion();
        for (; version < kSchemaVersion; ++version)
            Exec(kMigrations[version]);
        Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
        Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    });
}

// The record and its outbox row are committed together, so a crash cannot leave a record stored
// but missing from the queue.
void SqliteRecordStore::Add(const StationRecord& r, bool queueForServer)
{
    Transaction([&] {
        Statement insert(
            *this,
            "INSERT INTO records (id, recorded_at, seconds, station, user_name, program, program_version,"
            " model, serial_number, firmware, operation, arguments, outcome, message, measured,"
            " certificate) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"
            " ON CONFLICT (id) DO NOTHING");
        insert.Bind(1, r.id).Bind(2, r.time).Bind(3, r.seconds).Bind(4, CleanText(r.station));
        insert.Bind(5, CleanText(r.user)).Bind(6, CleanText(r.program)).Bind(7, CleanText(r.programVersion));
        insert.Bind(8, CleanText(r.model)).Bind(9, CleanText(r.serialNumber)).Bind(10, CleanText(r.firmware));
        insert.Bind(11, CleanText(r.operation)).Bind(12, ArgumentsJson(r.arguments));
        insert.Bind(13, std::string(OutcomeName(r.outcome))).Bind(14, CleanText(r.message));
        insert.Bind(15, r.measured.empty() ? std::string("{}") : CleanText(r.measured));
        // An empty certificate is stored as NULL, which is what kListColumns tests for
        // hasCertificate.
        if (r.certificate.empty())
            insert.BindNull(16);
        else
            insert.Bind(16, CleanText(r.certificate));
        insert.Step();
        // The count is 0 when the id was there already. Such a record is not queued again, and the
        // last rowid would then belong to some earlier insert.
        if (queueForServer && sqlite3_changes(m_db) == 1) {
            Statement queue(*this, "INSERT INTO outbox (seq, queued_at) VALUES (?1, ?2)");
            // seq is the table's INTEGER PRIMARY KEY and therefore its rowid.
            queue.Bind(1, int64_t(sqlite3_last_insert_rowid(m_db)));
            queue.Bind(2, UtcTime(std::chrono::system_clock::now()));
            queue.Step();
        }
    });
}

// The parameters have fixed numbers, so a condition left out leaves a gap: with only a station
// set, ?5 alone is used. The tests that add a condition and those that bind it must stay the same,
// because binding a number beyond the highest in the text fails.
std::vector<StationRecord> SqliteRecordStore::Find(const RecordQuery& q)
{
    std::string sql = std::string("SELECT ") + kListColumns + " FROM records r WHERE 1 = 1";
    if (!q.serialNumber.empty())
        sql += " AND r.serial_number = ?1";
    // Times are compared as text here, which gives the order in time only when since is written in
    // the same form as the stored times.
    if (!q.since.empty())
        sql += " AND r.recorded_at >= ?2";
    // Finds the operation alone or followed by a space and more, since ?4 is the name with a space
    // added: "run" finds "run fast" but not "runner".
    if (!q.operation.empty())
        sql += " AND (r.operation = ?3 OR substr(r.operation, 1, length(?4)) = ?4)";
    if (!q.station.empty())
        sql += " AND r.station = ?5";
    // Newest first, so that LIMIT keeps the latest records; the reverse below returns them oldest
    // first. seq settles equal times.
    sql += " ORDER BY r.recorded_at DESC, r.seq DESC";
    if (q.limit > 0)
        sql += " LIMIT ?6";
    Statement find(*this, sql.c_str());
    if (!q.serialNumber.empty())
        find.Bind(1, q.serialNumber);
    if (!q.since.empty())
        find.Bind(2, q.since);
    if (!q.operation.empty())
        find.Bind(3, q.operation).Bind(4, q.operation + " ");
    if (!q.station.empty())
        find.Bind(5, q.station);
    if (q.limit > 0)
        find.Bind(6, int64_t(q.limit));
    std::vector<StationRecord> found;
    while (find.Step())
        found.push_back(find.Record(false));
    std::reverse(found.begin(), found.end());
    return found;
}

std::optional<StationRecord> SqliteRecordStore::Get(const std::string& idOrPrefix)
{
    if (!IsRecordIdPrefix(idOrPrefix))
        throw RecordStoreError("not a record id: \"" + CleanText(idOrPrefix) + "\"");
    // A whole id is looked up by equality, which the UNIQUE index serves; a prefix is compared
    // with the beginning of the stored ids. Both forms bind the same ?1.
    const bool whole = IsRecordId(idOrPrefix);
    const std::string sql = std::string("SELECT ") + kListColumns + ", r.certificate FROM records r WHERE " +
                            (whole ? "r.id = ?1" : "substr(r.id, 1, length(?1)) = ?1") + " LIMIT 2";
    Statement get(*this, sql.c_str());
    get.Bind(1, idOrPrefix);
    if (!get.Step())
        return std::nullopt;
    StationRecord r = get.Record(true);
    // LIMIT 2 allows one further row, and its presence alone shows that the prefix is ambiguous.
    // The first record was copied out before this step.
    if (get.Step())
        throw RecordStoreError("more than one record begins with " + idOrPrefix + "; give more of the id");
    return r;
}

// Lists waiting and refused records alike, in the order they were added. NULL takes the
// certificate's place in column 17, so the outbox columns are 18 to 21 and the certificates are
// not loaded.
std::vector<SqliteRecordStore::Waiting> SqliteRecordStore::WaitingRecords()
{
    Statement list(*this, (std::string("SELECT ") + kListColumns +
                           ", NULL, o.queued_at, o.attempts, o.last_error, o.refused"
                           " FROM outbox o JOIN records r ON r.seq = o.seq ORDER BY o.seq")
                              .c_str());
    std::vector<Waiting> waiting;
    while (list.Step()) {
        Waiting w;
        w.record = list.Record(false);
        w.queuedAt = list.Text(kColumnCount + 1);
        w.attempts = int(list.Int(kColumnCount + 2));
        w.lastError = list.Text(kColumnCount + 3);
        // An empty string stands for not refused; MarkRefused puts a word in place of an empty
        // reason to keep the two apart.
        w.refused = list.IsNull(kColumnCount + 4) ? std::string() : list.Text(kColumnCount + 4);
        waiting.push_back(std::move(w));
    }
    return waiting;
}

// Leaves out refused records, so it can be smaller than the list from WaitingRecords.
size_t SqliteRecordStore::WaitingCount()
{
    Statement count(*this, "SELECT count(*) FROM outbox WHERE refused IS NULL");
    return count.Step() ? size_t(count.Int(0)) : 0;
}

size_t SqliteRecordStore::RefusedCount()
{
    Statement count(*this, "SELECT count(*) FROM outbox WHERE refused IS NOT NULL");
    return count.Step() ? size_t(count.Int(0)) : 0;
}

// No value means that no refusal is on file: the id is unknown, its record is still waiting, or it
// is no longer in the outbox.
std::optional<std::string> SqliteRecordStore::RefusedReason(const std::string& id)
{
    Statement refused(*this, "SELECT o.refused FROM outbox o JOIN records r ON r.seq = o.seq"
                             " WHERE r.id = ?1 AND o.refused IS NOT NULL");
    refused.Bind(1, id);
    if (!refused.Step())
        return std::nullopt;
    return refused.Text(0);
}

// Returns the oldest waiting records with their certificates. Refused ones are passed over, so
// they do not hold up those behind them. Reading takes nothing out of the queue: the same records
// come again until they are marked sent or refused.
std::vector<StationRecord> SqliteRecordStore::NextToSend(size_t max)
{
    Statement next(*this, (std::string("SELECT ") + kListColumns +
                           ", r.certificate FROM outbox o JOIN records r ON r.seq = o.seq"
                           " WHERE o.refused IS NULL ORDER BY o.seq LIMIT ?1")
                              .c_str());
    next.Bind(1, int64_t(max));
    std::vector<StationRecord> records;
    while (next.Step())
        records.push_back(next.Record(true));
    return records;
}

// Removes the outbox rows; the records themselves stay. An id that is not found makes the subquery
// NULL, which matches no row, so marking twice does no harm.
void SqliteRecordStore::MarkSent(const std::vector<std::string>& ids)
{
    // With no ids there is nothing to write, and the write lock is not taken.
    if (ids.empty())
        return;
    Transaction([&] {
        Statement sent(*this, "DELETE FROM outbox WHERE seq = (SELECT seq FROM records WHERE id = ?1)");
        for (const std::string& id : ids) {
            sent.Bind(1, id);
            sent.Step();
            sent.Reset();
        }
    });
}

// Counts one more try and keeps its error; the records stay in the queue. The ids share one
// transaction, so either all are updated or none.
void SqliteRecordStore::MarkAttempt(const std::vector<std::string>& ids, const std::string& error)
{
    if (ids.empty())
        return;
    Transaction([&] {
        Statement attempt(*this, "UPDATE outbox SET attempts = attempts + 1, last_error = ?2"
                                 " WHERE seq = (SELECT seq FROM records WHERE id = ?1)");
        for (const std::string& id : ids) {
            attempt.Bind(1, id).Bind(2, CleanText(error));
            attempt.Step();
            attempt.Reset();
        }
    });
}

// A value in refused takes the record out of NextToSend while its row stays, so that RefusedReason
// can still tell why.
void SqliteRecordStore::MarkRefused(const std::string& id, const std::string& reason)
{
    Transaction([&] {
        Statement refuse(*this, "UPDATE outbox SET attempts = attempts + 1, refused = ?2"
                                " WHERE seq = (SELECT seq FROM records WHERE id = ?1)");
        refuse.Bind(1, id).Bind(2, CleanText(reason.empty() ? std::string("refused") : reason));
        refuse.Step();
    });
}

} // namespace records
