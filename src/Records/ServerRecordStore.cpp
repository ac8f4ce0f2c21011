/*
 * Stores records in a PostgreSQL table over a single connection and reads them back. Send, Add,
 * Find and Get go through Open before their first statement; it connects when needed and checks or
 * builds the tables, and m_schemaChecked spares that check until the next new connection. Writing
 * ends in Insert, which skips an id already present, and Send and SendOnce rely on that when they
 * repeat work. Reading selects kColumns and hands the rows to FromRow, which goes by position. One
 * deadline is passed down through the statements of a call, so they share its time.
 */
#include "Records/ServerRecordStore.h"

#include "Records/SqliteRecordStore.h"

#include <algorithm>
#include <cstdio>

namespace records {

namespace {

// Each step brings the server's tables from the version before it to its own; the
// numbers are those of the station file, whose step 2 (the records waiting for the
// server) has no part on the server.
const char* const kServerMigrations[] = {
    // 1: the records.
    "CREATE TABLE records ("
    " seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " id uuid NOT NULL UNIQUE,"
    " recorded_at timestamptz NOT NULL,"
    " seconds double precision NOT NULL DEFAULT 0,"
    " station text NOT NULL,"
    " user_name text NOT NULL,"
    " program text NOT NULL,"
    " program_version text NOT NULL,"
    " model text NOT NULL DEFAULT '',"
    " serial_number text NOT NULL DEFAULT '',"
    " firmware text NOT NULL DEFAULT '',"
    " operation text NOT NULL,"
    " arguments json NOT NULL DEFAULT '[]',"
    " outcome text NOT NULL CHECK (outcome IN ('passed', 'failed', 'stopped')),"
    " message text NOT NULL DEFAULT '',"
    " measured json NOT NULL DEFAULT '{}',"
    " certificate text);"
    "CREATE INDEX records_by_serial ON records (serial_number, recorded_at);"
    "CREATE INDEX records_by_time ON records (recorded_at);"
    "CREATE INDEX records_by_operation ON records (operation, recorded_at);"
    "CREATE INDEX records_by_station ON records (station, recorded_at)",
    // 2: nothing on the server.
    "",
};
// The entry at index n leads from version n to n + 1, so the list needs as many entries as there
// are versions. A step added to the station file without an entry here stops the build; a step
// with no part on the server still needs an empty one.
static_assert(std::size(kServerMigrations) == size_t(SqliteRecordStore::kSchemaVersion));

// Taken by the program that makes or changes the tables, so that two stations that find
// none at the same time do not both make them.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(5426738451)";

// FromRow reads these by position, 0 to 16, so a change here must be made there too. Times come
// back as UTC text with milliseconds: 14:30 at +02:00 is returned as 12:30:00.000Z. The last
// column tells only whether there is a certificate, which keeps its text out of lists.
constexpr const char* kColumns = "seq, id::text, to_char(recorded_at AT TIME ZONE 'UTC', "
                                 "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), seconds, station,"
                                 " user_name, program, program_version, model, serial_number, firmware, "
                                 "operation, arguments::text, outcome,"
                                 " message, measured::text, certificate IS NOT NULL";

// NULL and a column the row does not have both give the empty string. Where the difference matters
// the SQL has to ask for it, as kColumns does with IS NOT NULL.
std::string Value(const ServerConnection::Row& row, size_t column)
{
    return column < row.size() && row[column] ? *row[column] : std::string();
}

StationRecord FromRow(const ServerConnection::Row& row, bool withCertificate)
{
    StationRecord r;
    // std::stoll throws on empty text, so an empty value is read as 0.
    r.seq = std::stoll(Value(row, 0).empty() ? "0" : Value(row, 0));
    r.id = Value(row, 1);
    r.time = Value(row, 2);
    r.seconds = std::strtod(Value(row, 3).c_str(), nullptr);
    r.station = Value(row, 4);
    r.user = Value(row, 5);
    r.program = Value(row, 6);
    r.programVersion = Value(row, 7);
    r.model = Value(row, 8);
    r.serialNumber = Value(row, 9);
    r.firmware = Value(row, 10);
    r.operation = Value(row, 11);
    r.arguments = ArgumentsFromJson(Value(row, 12));
    // An outcome name that is not recognised counts as failed, so it cannot pass for a success.
    r.outcome = OutcomeFromName(Value(row, 13)).value_or(Outcome::Failed);
    r.message = Value(row, 14);
    r.measured = Value(row, 15);
    // PostgreSQL writes a boolean as t or f in text form.
    r.hasCertificate = Value(row, 16) == "t";
    // Column 17 is there only when the caller added certificate after kColumns, as Get does. Find
    // passes false: its records have hasCertificate set but no certificate text.
    if (withCertificate)
        r.certificate = Value(row, 17);
    return r;
}

// 17 significant digits bring back the same double when read again: 0.1 goes out as
// 0.10000000000000001. The longest finite value takes 24 characters, so the buffer does not cut
// it.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

ServerRecordStore::ServerRecordStore(const ServerAddress& address, int stopFd) : m_connection(address, stopFd)
{
}

// This is a point in time and not a length: what connecting and the table check use up is gone for
// the statement after them.
ServerRecordStore::Clock::time_point ServerRecordStore::Deadline() const
{
    return Clock::now() + std::chrono::seconds(Address().ConnectSeconds() + ServerAddress::kStatementSeconds);
}

void ServerRecordStore::Open(Clock::time_point deadline)
{
    if (!m_connection.Connected()) {
        // The check belongs to one connection. After a reconnect the tables may have changed, so
        // they are looked at again.
        m_schemaChecked = false;
        // Connecting takes no longer than the connection time-out, whatever the caller
        // leaves for the statements after it.
        m_connection.Connect(
            std::min(deadline, Clock::now() + std::chrono::seconds(Address().ConnectSeconds())));
    }
    if (m_schemaChecked)
        return;
    // to_regclass gives NULL for a table that does not exist, where a plain SELECT would fail. No
    // table and an empty table both count as version 0.
    auto version = [&] {
        const auto rows = m_connection.Exec("SELECT to_regclass('tovik_schema') IS NOT NULL", {}, deadline);
        if (Value(rows.at(0), 0) != "t")
            return 0;
        const auto v = m_connection.Exec("SELECT coalesce(max(version), 0) FROM tovik_schema", {}, deadline);
        return std::stoi(Value(v.at(0), 0));
    };
    int current = version();
    if (current > SqliteRecordStore::kSchemaVersion)
        throw ServerError(Address().Mask("records server " + Address().Shown() +
                                         ": its tables have the layout of a "
                                         "newer program (" +
                                         std::to_string(current) + "; this one knows " +
                                         std::to_string(SqliteRecordStore::kSchemaVersion) + " and older)"));
    // With current tables this block is skipped, so an ordinary start takes no lock and writes
    // nothing.
    if (current < SqliteRecordStore::kSchemaVersion) {
        m_connection.Exec("BEGIN", {}, deadline);
        try {
            // The lock belongs to the transaction: COMMIT or ROLLBACK releases it, and so does the
            // loss of the connection.
            m_connection.Exec(kSchemaLock, {}, deadline);
            m_connection.Exec("CREATE TABLE IF NOT EXISTS tovik_schema (version integer NOT NULL)", {},
                              deadline);
            // Read again now that the lock is held. If two stations both read 0 before it, the
            // second finds the finished version here and the loop runs no step.
            current = version();
            for (; current < SqliteRecordStore::kSchemaVersion; ++current)
                if (*kServerMigrations[current])
                    m_connection.Exec(kServerMigrations[current], {}, deadline);
            // Deleting first leaves exactly one row, whatever was there. It is committed together
            // with the new tables, so the version and the layout cannot part.
            m_connection.Exec("DELETE FROM tovik_schema", {}, deadline);
            m_connection.Exec("INSERT INTO tovik_schema (version) VALUES ($1::integer)",
                              {std::to_string(SqliteRecordStore::kSchemaVersion)}, deadline);
            m_connection.Exec("COMMIT", {}, deadline);
        } catch (...) {
            // PostgreSQL undoes CREATE TABLE with the transaction too, so no half-made layout
            // stays. Rollback swallows its own errors, and the first one reaches the caller.
            Rollback(deadline);
            throw;
        }
    }
    m_schemaChecked = true;
}

// Inside SendOnce's transaction the row waits for its COMMIT; called outside one, as by Add, the
// statement commits by itself.
void ServerRecordStore::Insert(const StationRecord& r, Clock::time_point deadline)
{
    // A row with the same id stays as it is and no error is raised, so the caller is not told
    // which case it was. Empty measured text becomes {} because empty text is not valid JSON, and
    // an empty certificate becomes NULL, which is what kColumns tests.
    m_connection.Exec(
        "INSERT INTO records (id, recorded_at, seconds, station, user_name, program, program_version, model,"
        " serial_number, firmware, operation, arguments, outcome, message, measured, certificate)"
        " VALUES ($1::uuid, $2::timestamptz, $3::double precision, $4, $5, $6, $7, $8, $9, $10, $11, "
        "$12::json, $13,"
        " $14, $15::json, $16) ON CONFLICT (id) DO NOTHING",
        {r.id, r.time, Number(r.seconds), CleanText(r.station), CleanText(r.user), CleanText(r.program),
         CleanText(r.programVersion), CleanText(r.model), CleanText(r.serialNumber), CleanText(r.firmware),
         CleanText(r.operation), ArgumentsJson(r.arguments), std::string(OutcomeName(r.outcome)),
         CleanText(r.message), r.measured.empty() ? std::string("{}") : CleanText(r.measured),
         r.certificate.empty() ? std::nullopt : std::optional<std::string>(CleanText(r.certificate))},
        deadline);
}

ServerRecordStore::SendResult ServerRecordStore::Send(const std::vector<StationRecord>& records,
                                                      Clock::time_point deadline)
{
    // Taken before the first try, because SendOnce connects by itself: afterwards an old
    // connection could not be told from one just made.
    const bool standing = m_connection.Connected();
    try {
        return SendOnce(records, deadline);
    } catch (const ServerError&) {
        // A connection that stood since an earlier send may have been closed at the other
        // end meanwhile (the server restarted, an idle time-out on the way): once more on
        // a new one. What the first try committed is there once all the same.
        if (!standing || m_connection.Connected())
            throw;
    }
    return SendOnce(records, deadline);
}

void ServerRecordStore::Rollback(Clock::time_point deadline)
{
    // The server drops an open transaction when its connection ends, so there is nothing to undo.
    if (!m_connection.Connected())
        return;
    try {
        m_connection.Exec("ROLLBACK", {}, deadline);
    } catch (...) {
        // A connection still inside a failed transaction would refuse later statements. Once it is
        // closed, the next Open starts afresh.
        m_connection.Close();
    }
}

// Tries the whole batch in one transaction and falls back to single inserts when the server
// refuses some data. Of A, B and C with B refused, the first pass stores nothing; the second holds
// A and C and reports B.
ServerRecordStore::SendResult ServerRecordStore::SendOnce(const std::vector<StationRecord>& records,
                                                          Clock::time_point deadline)
{
    SendResult result;
    // An empty batch returns before Open and so makes no connection.
    if (records.empty())
        return result;
    Open(deadline);
    bool refusedOne = false;
    m_connection.Exec("BEGIN", {}, deadline);
    try {
        for (const StationRecord& r : records)
            Insert(r, deadline);
        m_connection.Exec("COMMIT", {}, deadline);
    } catch (const ServerError& e) {
        // Rollback comes before the test because it may close the connection, and without one the
        // single inserts below cannot run.
        Rollback(deadline);
        if (!e.RefusesData() || !m_connection.Connected())
            throw;
        refusedOne = true;
    }
    if (!refusedOne) {
        for (const StationRecord& r : records)
            result.held.push_back(r.id);
        return result;
    }
    // One of them holds what the server will not take: each on its own, so that the
    // others arrive and the one is known.
    for (const StationRecord& r : records) {
        // No transaction is open here, so a refusal costs only its own row. If another failure is
        // thrown halfway, the rows before it stay stored, and Insert skips them when they are sent
        // again.
        try {
            Insert(r, deadline);
            result.held.push_back(r.id);
        } catch (const ServerError& e) {
            if (!e.RefusesData() || !m_connection.Connected())
                throw;
            result.refused.emplace_back(r.id, e.what());
        }
    }
    return result;
}

// A refusal or a lost connection goes straight to the caller; the second try on a new connection
// belongs to Send.
void ServerRecordStore::Add(const StationRecord& record)
{
    const auto deadline = Deadline();
    Open(deadline);
    Insert(record, deadline);
}

std::vector<StationRecord> ServerRecordStore::Find(const RecordQuery& q)
{
    const auto deadline = Deadline();
    Open(deadline);
    std::string sql = std::string("SELECT ") + kColumns + " FROM records WHERE true";
    std::vector<std::optional<std::string>> parameters;
    // Stores a value and returns its placeholder, so numbers follow the order of use: with a
    // serial number and a limit set they are $1 and $2. Values stay out of the SQL text.
    auto next = [&](const std::string& value) {
        parameters.push_back(value);
        return "$" + std::to_string(parameters.size());
    };
    if (!q.serialNumber.empty())
        sql += " AND serial_number = " + next(q.serialNumber);
    if (!q.since.empty())
        sql += " AND recorded_at >= " + next(q.since) + "::timestamptz";
    if (!q.operation.empty()) {
        // An operation is found alone or followed by a space and more: "run" finds "run" and "run
        // fast" but not "runner". Comparing with left() keeps % and _ in the text plain
        // characters, which LIKE would not.
        const std::string exact = next(q.operation);
        const std::string prefix = next(q.operation + " ");
        sql += " AND (operation = " + exact + " OR left(operation, length(" + prefix + ")) = " + prefix + ")";
    }
    if (!q.station.empty())
        sql += " AND station = " + next(q.station);
    // Newest first, so that LIMIT keeps the latest; the result is turned round below. Of A, B, C
    // with limit 2 the server returns C, B and the caller gets B, C. seq settles equal times.
    sql += " ORDER BY recorded_at DESC, seq DESC";
    if (q.limit > 0)
        sql += " LIMIT " + next(std::to_string(q.limit)) + "::bigint";
    std::vector<StationRecord> found;
    for (const auto& row : m_connection.Exec(sql, parameters, deadline))
        found.push_back(FromRow(row, false));
    std::reverse(found.begin(), found.end());
    return found;
}

std::optional<StationRecord> ServerRecordStore::Get(const std::string& idOrPrefix)
{
    // Checked before Open, so a wrong id fails without a connection.
    if (!IsRecordIdPrefix(idOrPrefix))
        throw RecordStoreError("not a record id: \"" + CleanText(idOrPrefix) + "\"");
    const auto deadline = Deadline();
    Open(deadline);
    const bool whole = IsRecordId(idOrPrefix);
    // A prefix holds hexadecimal digits and hyphens only (IsRecordIdPrefix): nothing
    // LIKE would read as a pattern.
    const std::string sql = std::string("SELECT ") + kColumns + ", certificate FROM records WHERE " +
                            (whole ? "id = $1::uuid" : "id::text LIKE $1") + " LIMIT 2";
    const auto rows = m_connection.Exec(sql, {whole ? idOrPrefix : idOrPrefix + "%"}, deadline);
    if (rows.empty())
        return std::nullopt;
    // LIMIT 2 is enough to see that a prefix is ambiguous without fetching all its matches.
    if (rows.size() > 1)
        throw RecordStoreError("more than one record begins with " + idOrPrefix + "; give more of the id");
    return FromRow(rows[0], true);
}

} // namespace records
