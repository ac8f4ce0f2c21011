// The station records against a real PostgreSQL server: tests/Records/run-postgres.sh
// starts one and names it in TOVIK_TEST_RECORDS_SERVER (a connection string without the
// password), its password in TOVIK_TEST_RECORDS_PASSWORD and its pg_ctl command line in
// TOVIK_TEST_PG_CTL. Without them every test here is skipped.
//
// Each test makes a database of its own, and the stations are toviktool-cli runs with
// data folders of their own against the in-process virtual scanner.

#include "Records/RecordSender.h"
#include "Records/ServerRecordStore.h"
#include "Records/SqliteRecordStore.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace records;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

ServerAddress Address(const std::string& text)
{
    std::string error;
    auto a = ServerAddress::Parse(text, error);
    if (!a)
        throw std::runtime_error(error);
    return *a;
}

std::vector<ServerConnection::Row> Query(const std::string& url, const std::string& sql)
{
    ServerConnection c(Address(url));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    c.Connect(deadline);
    return c.Exec(sql, {}, deadline);
}

class ServerRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = Env("TOVIK_TEST_RECORDS_SERVER");
        m_password = Env("TOVIK_TEST_RECORDS_PASSWORD");
        if (m_server.empty())
            GTEST_SKIP() << "no records server (tests/Records/run-postgres.sh starts one)";
        // The password from ~/.pgpass (HOME is the test's folder): "host:port:db:user:password".
        const std::string pgpass = std::string(std::getenv("HOME")) + "/.pgpass";
        TestEnvironment::WriteFile(pgpass, "*:*:*:*:" + m_password + "\n");
        ::chmod(pgpass.c_str(), 0600);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // (an identifier has at most 63 bytes)
        m_database = std::string("t_") + std::string(info->name()).substr(0, 40);
        for (char& c : m_database)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        Query(m_server + " dbname=postgres", "DROP DATABASE IF EXISTS " + m_database);
        Query(m_server + " dbname=postgres", "CREATE DATABASE " + m_database);
        m_url = m_server + " dbname=" + m_database;
    }

    // toviktool-cli as a station: its own data folder, its own virtual scanner.
    ProcessResult Station(const std::string& name, std::vector<std::string> args, const std::string& url = {})
    {
        const std::string dir = TestEnvironment::Root() + "/station-" + name;
        std::filesystem::create_directories(dir);
        std::vector<std::string> command = {"XDG_DATA_HOME=" + dir + "/data", BuiltProgram("toviktool-cli"),
                                            "--simulate=" + dir + "/scanner.state", "--records",
                                            url.empty() ? m_url : url};
        command.insert(command.end(), args.begin(), args.end());
        return RunProcess("/usr/bin/env", command);
    }
    std::string StationFile(const std::string& name) const
    {
        return TestEnvironment::Root() + "/station-" + name +
               "/data/Norvale/Tovik-ServiceTool/records.sqlite3";
    }
    // The ids of a station's file in the order they were recorded there.
    std::vector<std::string> StationIds(const std::string& name)
    {
        SqliteRecordStore store(StationFile(name));
        std::vector<StationRecord> found = store.Find({});
        std::sort(found.begin(), found.end(),
                  [](const StationRecord& a, const StationRecord& b) { return a.seq < b.seq; });
        std::vector<std::string> ids;
        for (const StationRecord& r : found)
            ids.push_back(r.id);
        return ids;
    }
    // The ids on the server in the order they arrived.
    std::vector<std::string> ServerIds(const std::string& where = "true")
    {
        std::vector<std::string> ids;
        for (const auto& row : Query(m_url, "SELECT id::text FROM records WHERE " + where + " ORDER BY seq"))
            ids.push_back(*row.at(0));
        return ids;
    }
    void PgCtl(const std::string& action)
    {
        const std::string command = Env("TOVIK_TEST_PG_CTL") + " " + action + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string m_server, m_password, m_database, m_url;
};

} // namespace

TEST_F(ServerRecords, ThreeProgramsOfTwoStationsAtOnceArriveOnceEachInTheirOrder)
{
    ASSERT_EQ(Station("a", {"serial", "--set", "DM000101"}).exitCode, 0);
    ASSERT_EQ(Station("b", {"serial", "--set", "DM000202"}).exitCode, 0);
    constexpr int kRuns = 12;
    auto runs = [&](const std::string& station, int first) {
        for (int i = 0; i < kRuns; ++i) {
            const ProcessResult r =
                Station(station, {"counters", "--set", "total=" + std::to_string(first + i)});
            EXPECT_EQ(r.exitCode, 0) << station << ": " << r.err;
        }
    };
    // Two programs of station a (one station file) and one of station b.
    std::thread a1(runs, "a", 100), a2(runs, "a", 200), b(runs, "b", 300);
    a1.join();
    a2.join();
    b.join();
    const ProcessResult sent = Station("a", {"records", "send"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(Station("b", {"records", "send"}).exitCode, 0);

    const std::vector<std::string> server = ServerIds();
    EXPECT_EQ(server.size(), size_t(2 + 3 * kRuns));
    EXPECT_EQ(std::set<std::string>(server.begin(), server.end()).size(), server.size())
        << "a record arrived twice";
    for (const std::string station : {"a", "b"}) {
        const std::vector<std::string> local = StationIds(station);
        std::vector<std::string> arrived;
        const std::set<std::string> mine(local.begin(), local.end());
        for (const std::string& id : server)
            if (mine.count(id))
                arrived.push_back(id);
        EXPECT_EQ(arrived, local) << "station " << station << ": the server's order is not the station's";
        EXPECT_EQ(SqliteRecordStore(StationFile(station)).WaitingCount(), 0u);
    }
    // The serial numbers are those the scanners reported.
    const auto counts = Query(m_url, "SELECT serial_number, count(*) FROM records GROUP BY 1 ORDER BY 1");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(*counts[0][0], "DM000101");
    EXPECT_EQ(*counts[0][1], std::to_string(1 + 2 * kRuns));
    EXPECT_EQ(*counts[1][0], "DM000202");
}

TEST_F(ServerRecords, TheServerStoppedDuringACalibrationGetsEveryRecordOnceAndInOrderWhenItIsBack)
{
    ASSERT_EQ(Station("s", {"calibrate", "connect-check"}).exitCode, 0);
    ASSERT_EQ(ServerIds().size(), 1u);
    // The calibration connects to the server at its start; the server goes away while it runs.
    const std::string dir = TestEnvironment::Root() + "/station-s";
    SpawnedProcess calibration("/usr/bin/env",
                               {"XDG_DATA_HOME=" + dir + "/data", BuiltProgram("toviktool-cli"),
                                "--simulate=" + dir + "/scanner.state", "--records", m_url, "calibrate",
                                "full"},
                               dir + "/full.out", dir + "/full.err");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    PgCtl("stop -m fast");
    const int status = calibration.Wait(std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << TestEnvironment::ReadFile(dir + "/full.err");
    EXPECT_NE(TestEnvironment::ReadFile(dir + "/full.err").find("in the station file for the records server"),
              std::string::npos)
        << TestEnvironment::ReadFile(dir + "/full.err");
    for (int i = 0; i < 3; ++i) {
        const ProcessResult r = Station("s", {"counters", "--set", "total=" + std::to_string(i)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("records wait in the station file"), std::string::npos) << r.err;
    }
    const ProcessResult pending = Station("s", {"--json", "records", "--pending"});
    EXPECT_NE(pending.out.find("\"waiting\":4"), std::string::npos) << pending.out;
    PgCtl("start");
    const ProcessResult sent = Station("s", {"records", "send"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(ServerIds(), StationIds("s"));
    EXPECT_EQ(SqliteRecordStore(StationFile("s")).WaitingCount(), 0u);
    // The calibration's record came whole, certificate and values.
    const auto full = Query(m_url, "SELECT length(certificate), measured->>'passed', outcome FROM records "
                                   "WHERE operation = 'calibrate full'");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_GT(std::stol(*full[0][0]), 1000);
    EXPECT_EQ(*full[0][1], "true");
    EXPECT_EQ(*full[0][2], "passed");
}

TEST_F(ServerRecords, AWrongPasswordIsToldClearlyAndTheRecordWaits)
{
    const std::string wrong = m_url + " password=Wr0ngPassw0rd";
    const ProcessResult r = Station("p", {"counters", "--set", "total=5"}, wrong);
    EXPECT_EQ(r.exitCode, 0) << r.err; // the counters are set; their record waits
    EXPECT_NE(r.err.find("password authentication failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Wr0ngPassw0rd"), std::string::npos) << r.err;
    const ProcessResult listing = Station("p", {"records"}, wrong);
    EXPECT_EQ(listing.exitCode, 1);
    EXPECT_NE(listing.err.find("password authentication failed"), std::string::npos) << listing.err;
    EXPECT_EQ(listing.err.find("Wr0ngPassw0rd"), std::string::npos) << listing.err;
    EXPECT_EQ(SqliteRecordStore(StationFile("p")).WaitingCount(), 1u);
    // With the right password (from ~/.pgpass) it arrives.
    EXPECT_EQ(Station("p", {"records", "send"}).exitCode, 0);
    EXPECT_EQ(ServerIds(), StationIds("p"));
}

TEST_F(ServerRecords, QuotesAndNonAsciiArriveAsTheyWereAndABadRecordHoldsUpNoOther)
{
    const std::string path = TestEnvironment::MakeTempDir("texts") + "/records.sqlite3";
    std::vector<StationRecord> records;
    {
        SqliteRecordStore station(path);
        for (int i = 0; i < 3; ++i) {
            StationRecord r = NewStationRecord("test", "1.0");
            r.operation = "serial";
            r.serialNumber = "O'Br\"ien";
            r.message = "Größe 'x'); DROP TABLE records; -- ü 日本 \\ \"";
            r.arguments = {"--set", "Ä'\"\\"};
            r.measured = i == 1 ? "{not json" : R"({"text":"Ünïcödé 'q' \"d\" \\ 日本"})";
            station.Add(r, true);
            records.push_back(r);
        }
    }
    RecordSender sender(path, Address(m_url));
    sender.Start();
    EXPECT_TRUE(sender.Flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)))
        << sender.LastError();
    sender.Stop();
    EXPECT_EQ(sender.Refused(), 1);
    SqliteRecordStore station(path);
    const auto waiting = station.WaitingRecords();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].record.id, records[1].id);
    EXPECT_NE(waiting[0].refused.find("json"), std::string::npos) << waiting[0].refused;

    ServerRecordStore server(Address(m_url));
    for (size_t i : {size_t(0), size_t(2)}) {
        const auto back = server.Get(records[i].id);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->serialNumber, records[i].serialNumber);
        EXPECT_EQ(back->message, records[i].message);
        EXPECT_EQ(back->arguments, records[i].arguments);
        EXPECT_EQ(back->measured, records[i].measured);
    }
    EXPECT_EQ(server.Find({.serialNumber = "O'Br\"ien"}).size(), 2u);
    EXPECT_EQ(ServerIds("true").size(), 2u);
}

TEST_F(ServerRecords, AConnectionTheServerClosedMeanwhileIsMadeAgainForTheNextSend)
{
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
    ServerRecordStore server(Address(m_url));
    StationRecord first = NewStationRecord("test", "1.0"), second = NewStationRecord("test", "1.0");
    first.operation = second.operation = "counters";
    ASSERT_EQ(server.Send({first}, deadline()).held.size(), 1u);
    // The connection stands; the server ends it (as a restart or an idle time-out on the
    // way would) while the program works on.
    const std::string others =
        "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
    Query(m_url, "SELECT pg_terminate_backend(pid) " + others);
    for (int i = 0; i < 500 && *Query(m_url, "SELECT count(*) " + others).at(0).at(0) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ServerRecordStore::SendResult result;
    ASSERT_NO_THROW(result = server.Send({second}, deadline()));
    EXPECT_EQ(result.held, std::vector<std::string>{second.id});
    EXPECT_EQ(ServerIds(), (std::vector<std::string>{first.id, second.id}));
}

TEST_F(ServerRecords, ARecordTheServerRefusesIsToldAndNotReportedAsSent)
{
    // A database whose encoding has no Japanese: the server refuses a record that holds some.
    const std::string latin = m_database + "_latin1";
    Query(m_server + " dbname=postgres", "DROP DATABASE IF EXISTS " + latin);
    Query(m_server + " dbname=postgres",
          "CREATE DATABASE " + latin + " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    const std::string url = m_server + " dbname=" + latin;
    const std::string report = TestEnvironment::Root() + "/station-l/Größe 日本.html";
    const ProcessResult r = Station("l", {"--json", "calibrate", "connect-check", "--report", report}, url);
    EXPECT_EQ(r.exitCode, 0) << r.err; // the check passed; its record stays in the station file
    const auto record = nlohmann::json::parse(r.out).at("record");
    EXPECT_EQ(record.at("sent"), false);
    EXPECT_NE(record.at("refused").get<std::string>().find("LATIN1"), std::string::npos) << record;
    EXPECT_NE(r.err.find("The records server refused this record"), std::string::npos) << r.err;
    EXPECT_EQ(SqliteRecordStore(StationFile("l")).RefusedCount(), 1u);
    // A record it takes is sent as before.
    const ProcessResult plain = Station("l", {"--json", "counters", "--set", "total=1"}, url);
    EXPECT_EQ(nlohmann::json::parse(plain.out).at("record").at("sent"), true) << plain.out;
    EXPECT_EQ(plain.err.find("refused"), std::string::npos) << plain.err;
    Query(m_server + " dbname=postgres", "DROP DATABASE " + latin);
}
