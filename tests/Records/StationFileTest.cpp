// The station file: made private on first use, in WAL mode, brought up from an older
// layout, shared by two writers, and refused (with the reason and the path) where it
// cannot be kept safely.

#include "Records/SqliteRecordStore.h"
#include "Records/StationFolder.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace records;

namespace {

StationRecord MakeRecord(const std::string& operation, const std::string& serial, const std::string& time)
{
    StationRecord r = NewStationRecord("test", "1.0");
    r.operation = operation;
    r.serialNumber = serial;
    r.time = time;
    r.model = "KV-70";
    r.firmware = "1.05";
    r.arguments = {"--set", "total=1"};
    r.measured = R"({"passed":true})";
    return r;
}

mode_t Mode(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A statement on the file through SQLite itself, as another program sees it.
std::string Query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int n, char** values, char**) {
                for (int i = 0; i < n; ++i)
                    *static_cast<std::string*>(out) += std::string(values[i] ? values[i] : "NULL") + "|";
                return 0;
            },
            &result, nullptr);
    }
    sqlite3_close(db);
    return result;
}

void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

} // namespace

TEST(StationFile, FirstUseMakesAPrivateFileInWalModeAndReopeningKeepsTheRecords)
{
    const std::string root = TestEnvironment::MakeTempDir("station");
    const std::string folder = root + "/data/Norvale/Tovik-ServiceTool";
    const std::string path = folder + "/records.sqlite3";
    StationRecord first = MakeRecord("counters", "DM000001", "2024-05-01T10:00:00.000Z");
    {
        SqliteRecordStore store(path);
        EXPECT_EQ(store.SchemaVersion(), SqliteRecordStore::kSchemaVersion);
        store.Add(first);
    }
    for (const std::string& made : {root + "/data", root + "/data/Norvale", folder})
        EXPECT_EQ(Mode(made), 0700u) << made;
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal|");
    SqliteRecordStore again(path);
    const auto found = again.Find({});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, first.id);
    EXPECT_EQ(found[0].arguments, first.arguments);
    EXPECT_EQ(found[0].measured, first.measured);
    // The same id again is the same record.
    again.Add(first);
    EXPECT_EQ(again.Find({}).size(), 1u);
}

TEST(StationFile, TextsKeepQuotesAndNonAsciiAndBadBytesBecomeReplacementCharacters)
{
    SqliteRecordStore store(TestEnvironment::MakeTempDir("texts") + "/records.sqlite3");
    StationRecord r = MakeRecord("serial", "DM'0\"1", "2024-05-01T10:00:00.000Z");
    r.message = "Größe 'x'; DROP TABLE records; -- \"ü\" 日本";
    r.arguments = {"--set", "O'Brien \"Ä\""};
    r.station = std::string("st\xFF") + '\0' + "x";
    r.measured = R"({"text":"Ünïcödé 'q' \"d\""})";
    store.Add(r);
    const auto back = store.Get(r.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message, r.message);
    EXPECT_EQ(back->serialNumber, r.serialNumber);
    EXPECT_EQ(back->arguments, r.arguments);
    EXPECT_EQ(back->measured, r.measured);
    EXPECT_EQ(back->station, "st\xEF\xBF\xBD\xEF\xBF\xBDx");
    EXPECT_EQ(store.Find({}).size(), 1u); // the table is still there
}

TEST(StationFile, QueriesTakeSerialTimeOperationStationAndLimit)
{
    SqliteRecordStore store(TestEnvironment::MakeTempDir("query") + "/records.sqlite3");
    StationRecord a = MakeRecord("calibrate full", "DM000001", "2024-05-01T10:00:00.000Z");
    StationRecord b = MakeRecord("calibrate all", "DM000002", "2024-05-02T10:00:00.000Z");
    StationRecord c = MakeRecord("calibrated", "DM000001", "2024-05-03T10:00:00.000Z");
    StationRecord d = MakeRecord("counters", "DM000001", "2024-05-04T10:00:00.000Z");
    d.station = "other";
    for (const StationRecord* r : {&d, &b, &a, &c}) // stored out of order: listed by time
        store.Add(*r);
    auto ids = [&](const RecordQuery& q) {
        std::vector<std::string> list;
        for (const StationRecord& r : store.Find(q))
            list.push_back(r.id);
        return list;
    };
    struct Case {
        const char* name;
        RecordQuery query;
        std::vector<std::string> expected;
    } cases[] = {
        {"all, oldest first", {}, {a.id, b.id, c.id, d.id}},
        {"serial", {.serialNumber = "DM000001"}, {a.id, c.id, d.id}},
        {"since a day", {.since = "2024-05-02T00:00:00.000Z"}, {b.id, c.id, d.id}},
        {"operation and the operations it begins", {.operation = "calibrate"}, {a.id, b.id}},
        {"one operation", {.operation = "calibrate full"}, {a.id}},
        {"station", {.station = "other"}, {d.id}},
        {"the newest two", {.limit = 2}, {c.id, d.id}},
        {"serial and operation", {.serialNumber = "DM000001", .operation = "counters"}, {d.id}},
        {"nothing matches", {.serialNumber = "DM999999"}, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ids(k.query), k.expected) << k.name;

    EXPECT_EQ(store.Get(a.id)->operation, "calibrate full");
    EXPECT_EQ(store.Get(a.id.substr(0, 13))->id, a.id);
    EXPECT_FALSE(store.Get("00000000-0000-4000-8000-000000000000"));
    EXPECT_THROW(store.Get("not-hex!"), RecordStoreError);
}

TEST(StationFile, AnAmbiguousIdPrefixIsRefused)
{
    SqliteRecordStore store(TestEnvironment::MakeTempDir("prefix") + "/records.sqlite3");
    StationRecord a = MakeRecord("poke", "", "2024-05-01T10:00:00.000Z");
    StationRecord b = MakeRecord("poke", "", "2024-05-01T10:00:01.000Z");
    a.id = "abcdef01-0000-4000-8000-000000000001";
    b.id = "abcdef01-0000-4000-8000-000000000002";
    store.Add(a);
    store.Add(b);
    EXPECT_THROW(store.Get("abcdef01"), RecordStoreError);
    EXPECT_EQ(store.Get("abcdef01-0000-4000-8000-000000000002")->id, b.id);
}

TEST(StationFile, AFileOfTheFirstLayoutIsBroughtUpAndKeepsItsRecords)
{
    const std::string path = TestEnvironment::MakeTempDir("old") + "/records.sqlite3";
    // The file as the first layout left it: the records only, version 1.
    Exec(path,
         "PRAGMA application_id = 1416590930; PRAGMA user_version = 1;"
         "CREATE TABLE records (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,"
         " recorded_at TEXT NOT NULL, seconds REAL NOT NULL DEFAULT 0, station TEXT NOT NULL,"
         " user_name TEXT NOT NULL, program TEXT NOT NULL, program_version TEXT NOT NULL,"
         " model TEXT NOT NULL DEFAULT '', serial_number TEXT NOT NULL DEFAULT '',"
         " firmware TEXT NOT NULL DEFAULT '', operation TEXT NOT NULL, arguments TEXT NOT NULL DEFAULT '[]',"
         " outcome TEXT NOT NULL CHECK (outcome IN ('passed', 'failed', 'stopped')),"
         " message TEXT NOT NULL DEFAULT '', measured TEXT NOT NULL DEFAULT '{}', certificate TEXT);"
         "INSERT INTO records (id, recorded_at, station, user_name, program, program_version, serial_number,"
         " operation, outcome, certificate) VALUES ('11111111-1111-4111-8111-111111111111',"
         " '2023-01-01T00:00:00.000Z', 'old', 'u', 'toviktool', '0.0.9', 'DM000007', 'calibrate full',"
         " 'passed', '<html>old</html>');");
    ::chmod(path.c_str(), 0600);
    SqliteRecordStore store(path);
    EXPECT_EQ(store.SchemaVersion(), 2);
    const auto old = store.Get("11111111-1111-4111-8111-111111111111");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->serialNumber, "DM000007");
    EXPECT_EQ(old->certificate, "<html>old</html>");
    // What the second layout added works on it.
    StationRecord r = MakeRecord("counters", "DM000007", "2024-01-01T00:00:00.000Z");
    store.Add(r, true);
    EXPECT_EQ(store.WaitingCount(), 1u);
    EXPECT_EQ(store.Find({.serialNumber = "DM000007"}).size(), 2u);
}

TEST(StationFile, TwoWritersAtOnceLoseNothing)
{
    const std::string path = TestEnvironment::MakeTempDir("two") + "/records.sqlite3";
    SqliteRecordStore{path}; // made before the writers start
    constexpr int kEach = 150;
    std::vector<std::string> errors(2);
    auto writer = [&](int which) {
        try {
            SqliteRecordStore store(path);
            for (int i = 0; i < kEach; ++i)
                store.Add(MakeRecord("poke", "W" + std::to_string(which),
                                     UtcTime(std::chrono::system_clock::now())),
                          i % 2 == 0);
        } catch (const std::exception& e) {
            errors[size_t(which)] = e.what();
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    SqliteRecordStore store(path);
    EXPECT_EQ(store.Find({.serialNumber = "W0"}).size(), size_t(kEach));
    EXPECT_EQ(store.Find({.serialNumber = "W1"}).size(), size_t(kEach));
    EXPECT_EQ(store.WaitingCount(), size_t(kEach));
}

TEST(StationFile, TwoProgramsThatMakeTheFileAtTheSameTimeBothUseIt)
{
    for (int round = 0; round < 25; ++round) {
        const std::string path = TestEnvironment::MakeTempDir("race") + "/records.sqlite3";
        std::vector<std::string> errors(2);
        auto open = [&](int which) {
            try {
                SqliteRecordStore store(path);
                store.Add(MakeRecord("poke", "", "2024-05-01T10:00:00.000Z"));
            } catch (const std::exception& e) {
                errors[size_t(which)] = e.what();
            }
        };
        std::thread a(open, 0), b(open, 1);
        a.join();
        b.join();
        ASSERT_EQ(errors[0], "") << "round " << round;
        ASSERT_EQ(errors[1], "") << "round " << round;
        EXPECT_EQ(SqliteRecordStore(path).Find({}).size(), 2u);
    }
}

TEST(StationFile, TheWaitingListKeepsOrderAndForgetsWhatWasSent)
{
    SqliteRecordStore store(TestEnvironment::MakeTempDir("outbox") + "/records.sqlite3");
    std::vector<StationRecord> records;
    for (int i = 0; i < 4; ++i) {
        records.push_back(MakeRecord("poke", "", "2024-05-01T10:00:0" + std::to_string(i) + ".000Z"));
        store.Add(records.back(), i != 3);
    }
    store.Add(MakeRecord("poke", "", "2024-05-01T11:00:00.000Z")); // never queued
    ASSERT_EQ(store.WaitingCount(), 3u);
    auto next = store.NextToSend(2);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].id, records[0].id);
    EXPECT_EQ(next[1].id, records[1].id);
    store.MarkAttempt({records[0].id}, "no route to host");
    store.MarkRefused(records[1].id, "invalid input syntax for type json");
    store.MarkSent({records[0].id});
    EXPECT_EQ(store.WaitingCount(), 1u);
    EXPECT_EQ(store.RefusedCount(), 1u);
    next = store.NextToSend(10);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].id, records[2].id);
    const auto waiting = store.WaitingRecords();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].record.id, records[1].id);
    EXPECT_EQ(waiting[0].refused, "invalid input syntax for type json");
    EXPECT_EQ(waiting[0].attempts, 1);
    EXPECT_EQ(waiting[1].refused, "");
}

TEST(StationFile, IsRefusedWhereItCannotBeKeptSafelyOrWritten)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& dir)> make; // returns the file's path
        const char* expected;                                    // in the message
    } cases[] = {
        {"a file where the folder should be",
         [](const std::string& d) {
             TestEnvironment::WriteFile(d + "/data", "x");
             return d + "/data/Tovik/records.sqlite3";
         },
         "is not a directory"},
        {"a folder where the file should be",
         [](const std::string& d) {
             fs::create_directories(d + "/records.sqlite3");
             return d + "/records.sqlite3";
         },
         "not a regular file"},
        {"a file that others may write",
         [](const std::string& d) {
             TestEnvironment::WriteFile(d + "/records.sqlite3", "");
             ::chmod((d + "/records.sqlite3").c_str(), 0666);
             return d + "/records.sqlite3";
         },
         "may be written by other users"},
        {"a link",
         [](const std::string& d) {
             TestEnvironment::WriteFile(d + "/elsewhere", "");
             fs::create_symlink(d + "/elsewhere", d + "/records.sqlite3");
             return d + "/records.sqlite3";
         },
         "is a link"},
        {"a folder that others may write",
         [](const std::string& d) {
             fs::create_directories(d + "/open");
             ::chmod((d + "/open").c_str(), 0777);
             return d + "/open/records.sqlite3";
         },
         "is writable by other users"},
        {"a file that is no database",
         [](const std::string& d) {
             TestEnvironment::WriteFile(d + "/records.sqlite3", std::string(4096, 'x'));
             ::chmod((d + "/records.sqlite3").c_str(), 0600);
             return d + "/records.sqlite3";
         },
         "records.sqlite3"},
        {"another program's SQLite file",
         [](const std::string& d) {
             Exec(d + "/records.sqlite3", "CREATE TABLE t (x)");
             ::chmod((d + "/records.sqlite3").c_str(), 0600);
             return d + "/records.sqlite3";
         },
         "no station records file"},
        {"a newer layout",
         [](const std::string& d) {
             Exec(d + "/records.sqlite3", "PRAGMA application_id = 1416590930; PRAGMA user_version = 9;"
                                          "CREATE TABLE records (x)");
             ::chmod((d + "/records.sqlite3").c_str(), 0600);
             return d + "/records.sqlite3";
         },
         "newer program"},
    };
    for (const Case& c : cases) {
        const std::string dir = TestEnvironment::MakeTempDir("refused");
        const std::string path = c.make(dir);
        try {
            SqliteRecordStore store(path);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const RecordStoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    // Read-only for its owner: only where the owner is not root, who writes it anyway.
    if (::geteuid() != 0) {
        const std::string path = TestEnvironment::MakeTempDir("readonly") + "/records.sqlite3";
        SqliteRecordStore{path};
        ::chmod(path.c_str(), 0400);
        EXPECT_THROW(SqliteRecordStore{path}, RecordStoreError);
    }
}
