// What the station records cost, each figure beside its reference:
//  1. a recorded command on the station: the work of "counters --set" on the in-process
//     virtual scanner, as toviktool-cli runs it (a fresh session, the scanner connected,
//     three commands, the session finished), with and without its record (a fresh
//     recorder that opens the station file, as each run of the program does, and stores
//     the record); also a calibration's record with a certificate of 584 KB (the size of
//     "calibrate full"'s);
//  2. a query by serial number over 100,000 records in the station file, against the same
//     query made without the index (a scan of the table);
//  3. with a records server (TOVIK_TEST_RECORDS_SERVER, the password in
//     TOVIK_TEST_RECORDS_PASSWORD; tests/Records/run-postgres.sh --run starts one): the
//     spool of the station file drained to it, records per second, against the same
//     records inserted by a plain loop of libpq statements in one transaction.
// Wall and processor time of the whole process, medians of several runs.
//
//   tovik_records_bench [--quick]

#include "cli/CliSession.h"
#include "cli/CliSupport.h"
#include "cli/Output.h"
#include "cli/Recording.h"

#include "Calibration/Scanner.h"
#include "Records/RecordSender.h"
#include "Records/ServerConnection.h"
#include "Records/ServerRecordStore.h"
#include "Records/SqliteRecordStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Cpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figure {
    double wallMs = 0, cpuMs = 0;
};

template <class Body> Figure Measure(int runs, Body body)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const double c0 = Cpu();
        const auto w0 = Clock::now();
        body(i);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
        cpu.push_back((Cpu() - c0) * 1000);
    }
    return {Median(wall), Median(cpu)};
}

// The work of "counters --set total=N" as the command's work does it.
void CountersSet(cli::Session& session, cli::Output& out, uint32_t value)
{
    CScanner& scanner = session.Scanner();
    ByteBuffer page = scanner.ReadParameterPage(0);
    page.SetLong(4, value);
    scanner.WriteParameterPage(page, 0);
    const ByteBuffer after = scanner.ReadParameterPage(0);
    out.Object()["counters"]["total"] = after.GetLong(4);
    out.Object()["counters"]["p01-jam"] = after.GetLong(32);
}

void StationFigures(bool quick)
{
    const int runs = quick ? 21 : 101;
    cli::GlobalOptions options;
    options.device.simulate = true;
    options.device.reportStateErrors = false;
    const std::string certificate(584138, 'c');

    auto run = [&](bool record, const std::string& html) {
        return Measure(runs, [&](int i) {
            cli::Session session(options);
            cli::Output out(false);
            std::unique_ptr<cli::RunRecording> recording;
            if (record) {
                recording = std::make_unique<cli::RunRecording>(
                    cli::RecordedRun{"counters", {"--set", "total=" + std::to_string(i)}}, options);
                recording->Begin();
            }
            CountersSet(session, out, uint32_t(i));
            if (!html.empty())
                out.SetCertificate(html);
            session.Finish();
            if (recording && recording->End(out, session, cli::kExitOk, "") != cli::kExitOk)
                std::fprintf(stderr, "the record was not stored\n");
        });
    };
    run(true, {}); // the station file exists from here on, as on a station in use
    const Figure bare = run(false, {});
    const Figure recorded = run(true, {});
    const Figure withCertificate = run(true, certificate);
    std::printf(
        "1. a command on the station (counters --set on the in-process virtual scanner), median of %d:\n",
        runs);
    std::printf("   without its record (the reference)      %7.3f ms wall  %7.3f ms processor\n", bare.wallMs,
                bare.cpuMs);
    std::printf("   with its record                          %7.3f ms wall  %7.3f ms processor\n",
                recorded.wallMs, recorded.cpuMs);
    std::printf(
        "   the record adds                          %7.3f ms wall  %7.3f ms processor  (goal: under 5 ms)\n",
        recorded.wallMs - bare.wallMs, recorded.cpuMs - bare.cpuMs);
    std::printf("   with a 584 KB certificate, the record adds %5.3f ms wall  %7.3f ms processor\n",
                withCertificate.wallMs - bare.wallMs, withCertificate.cpuMs - bare.cpuMs);
}

constexpr int kQueryRecords = 100000;

void QueryFigures(bool quick)
{
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/tovik-records-query-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/records.sqlite3";
    {
        records::SqliteRecordStore made(path);
    }
    // 100,000 records of 1,000 serial numbers, written in one transaction.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO records (id, recorded_at, station, user_name, program, program_version,"
        " serial_number, operation, outcome, measured) VALUES (?1, ?2, 'st', 'u', 'bench', '1',"
        " ?3, 'counters', 'passed', '{\"counters\":{\"total\":1}}')",
        -1, &insert, nullptr);
    for (int i = 0; i < kQueryRecords; ++i) {
        const std::string id = records::NewRecordId();
        const std::string time =
            records::UtcTime(std::chrono::system_clock::time_point(std::chrono::seconds(i)));
        const std::string serial = "DM" + std::to_string(100000 + i % 1000);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const int runs = quick ? 11 : 51;
    size_t found = 0;
    records::SqliteRecordStore store(path);
    const Figure indexed = Measure(runs, [&](int i) {
        records::RecordQuery query;
        query.serialNumber = "DM" + std::to_string(100000 + (i * 37) % 1000);
        found = store.Find(query).size();
    });
    // The reference: the same query, the index gone.
    sqlite3_exec(db, "DROP INDEX records_by_serial", nullptr, nullptr, nullptr);
    const Figure scanned = Measure(runs, [&](int i) {
        records::RecordQuery query;
        query.serialNumber = "DM" + std::to_string(100000 + (i * 37) % 1000);
        found = store.Find(query).size();
    });
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    std::printf(
        "2. a query by serial number over %d records in the station file (%zu found), median of %d:\n",
        kQueryRecords, found, runs);
    std::printf("   with the index                          %7.3f ms wall  %7.3f ms processor  (goal: well "
                "under 1 s)\n",
                indexed.wallMs, indexed.cpuMs);
    std::printf("   without it (the reference: a scan)      %7.3f ms wall  %7.3f ms processor\n",
                scanned.wallMs, scanned.cpuMs);
}

records::StationRecord SmallRecord(int i)
{
    records::StationRecord r = records::NewStationRecord("toviktool-cli", "bench");
    r.operation = "counters";
    r.arguments = {"--set", "total=" + std::to_string(i)};
    r.serialNumber = "DM" + std::to_string(100000 + i % 1000);
    r.model = "KV-70";
    r.firmware = "1.05";
    r.measured =
        R"({"counters":{"total":)" + std::to_string(i) +
        R"(,"p01-jam":2,"p02-jam":0,"p03-jam":0,"replacement1":1523,"replacement2":1523,"replacement3":1523}})";
    return r;
}

void ServerFigures(bool quick)
{
    const char* server = std::getenv("TOVIK_TEST_RECORDS_SERVER");
    if (!server || !*server) {
        std::printf("3. the spool to a records server: no server (tests/Records/run-postgres.sh --run %s)\n",
                    "build/bench/tovik_records_bench");
        return;
    }
    const char* password = std::getenv("TOVIK_TEST_RECORDS_PASSWORD");
    const std::string url =
        std::string(server) + " dbname=postgres" + (password ? std::string(" password=") + password : "");
    std::string error;
    const auto address = records::ServerAddress::Parse(url, error);
    if (!address) {
        std::printf("3. %s\n", error.c_str());
        return;
    }
    const int count = quick ? 2000 : 10000;
    const auto deadline = [] { return Clock::now() + std::chrono::seconds(120); };
    records::ServerConnection admin(*address);
    admin.Connect(deadline());
    admin.Exec("DROP TABLE IF EXISTS records; DROP TABLE IF EXISTS tovik_schema; DROP TABLE IF EXISTS plain",
               {}, deadline());

    // The station file with `count` records waiting.
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/tovik-records-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/records.sqlite3";
    std::vector<records::StationRecord> all;
    {
        records::SqliteRecordStore station(path);
        for (int i = 0; i < count; ++i) {
            all.push_back(SmallRecord(i));
            station.Add(all.back(), true);
        }
    }
    // The sender: connects, makes the table, sends in batches, takes each batch off the
    // waiting list in the station file.
    records::RecordSender sender(path, *address);
    const double c0 = Cpu();
    const auto w0 = Clock::now();
    sender.Start();
    const bool sent = sender.Flush(deadline());
    const double drainWall = std::chrono::duration<double>(Clock::now() - w0).count();
    const double drainCpu = Cpu() - c0;
    sender.Stop();
    const auto held = admin.Exec("SELECT count(*) FROM records", {}, deadline());

    // The reference: the same rows by a plain loop of parameterised INSERTs in one
    // transaction, on a connection that stands already (nothing read from a file, nothing
    // taken off a list).
    admin.Exec("CREATE TABLE plain (LIKE records INCLUDING ALL)", {}, deadline());
    const double c1 = Cpu();
    const auto w1 = Clock::now();
    admin.Exec("BEGIN", {}, deadline());
    for (const records::StationRecord& r : all)
        admin.Exec("INSERT INTO plain (id, recorded_at, station, user_name, program, program_version, model,"
                   " serial_number, firmware, operation, arguments, outcome, message, measured)"
                   " VALUES ($1::uuid, $2::timestamptz, $3, $4, $5, $6, $7, $8, $9, $10, $11::json, $12, "
                   "$13, $14::json)",
                   {r.id, r.time, r.station, r.user, r.program, r.programVersion, r.model, r.serialNumber,
                    r.firmware, r.operation, records::ArgumentsJson(r.arguments), std::string("passed"),
                    r.message, r.measured},
                   deadline());
    admin.Exec("COMMIT", {}, deadline());
    const double plainWall = std::chrono::duration<double>(Clock::now() - w1).count();
    const double plainCpu = Cpu() - c1;
    // A query by serial number over 100,000 records on the server (the table of the sender,
    // filled up by the server itself).
    admin.Exec(
        "INSERT INTO records (id, recorded_at, station, user_name, program, program_version, serial_number,"
        " operation, outcome, measured) SELECT gen_random_uuid(), now(), 'st', 'u', 'bench', '1',"
        " 'DM' || (100000 + g % 1000), 'counters', 'passed', '{}' FROM generate_series(1, " +
            std::to_string(kQueryRecords - count) + ") g; ANALYZE records",
        {}, deadline());
    records::ServerRecordStore reader(*address);
    size_t found = 0;
    const Figure query = Measure(quick ? 11 : 51, [&](int i) {
        records::RecordQuery q;
        q.serialNumber = "DM" + std::to_string(100000 + (i * 37) % 1000);
        found = reader.Find(q).size();
    });
    admin.Exec("DROP TABLE plain; DROP TABLE records; DROP TABLE tovik_schema", {}, deadline());
    std::filesystem::remove_all(dir);

    std::printf("3. the spool of %d records to a local server (%s):\n", count,
                sent ? "all sent" : "NOT all sent");
    std::printf("   drained by the sender        %8.0f records/s  (%6.3f s wall, %6.3f s processor; goal: at "
                "least 1000/s)\n",
                count / drainWall, drainWall, drainCpu);
    std::printf("   a plain INSERT loop (reference) %5.0f records/s  (%6.3f s wall, %6.3f s processor)\n",
                count / plainWall, plainWall, plainCpu);
    std::printf("   the server holds %s records\n", held.at(0).at(0).value_or("?").c_str());
    std::printf(
        "   a query by serial number over %d records on the server (%zu found): %.3f ms wall, %.3f ms "
        "processor (goal: well under 1 s)\n",
        kQueryRecords, found, query.wallMs, query.cpuMs);
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The station file of this benchmark: a folder of its own.
    const std::string data = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/tovik-records-bench-data-" + std::to_string(::getpid());
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    try {
        StationFigures(quick);
        QueryFigures(quick);
        ServerFigures(quick);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovik_records_bench: %s\n", e.what());
        std::filesystem::remove_all(data);
        return 1;
    }
    std::filesystem::remove_all(data);
    return 0;
}
