// The station records as toviktool-cli keeps them: one record for each run that judges or
// changes the scanner (and none for the others), with the command's JSON object as its
// values and a calibration's certificate; the listing, its filters and formats; a station
// file that cannot be written; a records server that is not there.

#include "Cli/CliProcess.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A server that takes connections and never answers: a listening socket on which nobody
// accepts (the kernel completes the connections).
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string Url() const
    {
        return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=tovik user=station";
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

class RecordsCli : public ::testing::Test {
protected:
    // Each test keeps its station file in a data folder of its own.
    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("records");
        m_state = m_dir + "/scanner.state";
        m_savedData = std::getenv("XDG_DATA_HOME");
        ::setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
    }
    void TearDown() override { ::setenv("XDG_DATA_HOME", m_savedData.c_str(), 1); }
    // A run against the test's virtual scanner (its state kept in a file of the test).
    ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "--simulate=" + m_state);
        return Cli(args);
    }
    json Records(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"--json", "records"});
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out);
    }
    size_t Count() { return Records().at("count").get<size_t>(); }
    std::string StationFile() const
    {
        return std::string(std::getenv("XDG_DATA_HOME")) + "/Norvale/Tovik-ServiceTool/records.sqlite3";
    }

    std::string m_dir, m_state, m_savedData;
};

} // namespace

TEST_F(RecordsCli, EachRunThatJudgesOrChangesTheScannerLeavesOneRecordAndTheOthersNone)
{
    TestEnvironment::WriteFile(m_dir + "/fw.mot", "S0030000FC\nS9030000FC\n");
    struct Case {
        std::vector<std::string> args;
        const char* operation; // null: no record
    } cases[] = {
        {{"counters"}, nullptr},
        {{"counters", "--set", "total=100"}, "counters"},
        {{"counters", "--clear"}, "counters"},
        {{"serial"}, nullptr},
        {{"serial", "--set", "DM000042"}, "serial"},
        {{"params"}, nullptr},
        {{"params", "--set", "SR_SLICE=5"}, "params"},
        {{"dfd-settings"}, nullptr},
        {{"dfd-settings", "--set", "da=100"}, "dfd-settings"},
        {{"imprinter"}, nullptr},
        {{"imprinter", "regist", "--set", "10,20"}, "imprinter regist"},
        {{"peek", "10000000"}, nullptr},
        {{"poke", "10000000", "5"}, "poke"},
        {{"write-memory", "10000000", "01 02"}, "write-memory"},
        {{"raw", "12 00 00 00 24 00", "--in", "36"}, "raw"},
        {{"calibrate", "connect-check"}, "calibrate connect-check"},
        {{"inquiry"}, nullptr},
        {{"info"}, nullptr},
        {{"srec-info", m_dir + "/fw.mot"}, nullptr},
        {{"counters", "--set", "nosuch=1"}, nullptr}, // bad input: nothing was sent
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        const ProcessResult r = Run(c.args);
        const json listing = Records();
        if (!c.operation) {
            EXPECT_EQ(listing.at("count"), expected) << shown << "left a record";
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << shown << r.err;
        ASSERT_EQ(listing.at("count"), ++expected) << shown;
        const json& record = listing.at("records").back();
        EXPECT_EQ(record.at("operation"), c.operation) << shown;
        EXPECT_EQ(record.at("outcome"), "passed") << shown;
        EXPECT_EQ(record.at("program"), "toviktool-cli");
        EXPECT_EQ(record.at("model"), "KV-70");
        EXPECT_EQ(record.at("firmware"), "1.05");
        // The command's words after its name.
        const std::vector<std::string> arguments(c.args.begin() + 1, c.args.end());
        EXPECT_EQ(record.at("arguments").get<std::vector<std::string>>(), arguments) << shown;
    }
}

TEST_F(RecordsCli, TheRecordHoldsTheJsonAsPrintedAndTheSerialNumberTheScannerReported)
{
    const ProcessResult r = Run({"--json", "counters", "--set", "total=100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json printed = json::parse(r.out);
    const std::string id = printed.at("record").at("id");
    EXPECT_EQ(printed.at("record").at("stored"), true);
    printed.erase("record");

    const ProcessResult show = Cli({"--json", "records", "show", id.substr(0, 13)});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    const json record = json::parse(show.out);
    EXPECT_EQ(record.at("id"), id);
    EXPECT_EQ(record.at("measured"), printed);
    EXPECT_EQ(record.at("serial_number"), "DM000001");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(record.at("station"), host);

    const ProcessResult text = Cli({"records", "show", id});
    EXPECT_NE(text.out.find("Operation:   counters"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\"total\": 100"), std::string::npos) << text.out;
}

TEST_F(RecordsCli, AFailedAndAStoppedRunAreRecordedWithTheirMessages)
{
    const ProcessResult failed = Run({"--fault", "dead-pixel=1000", "calibrate", "connect-check"});
    EXPECT_EQ(failed.exitCode, 1);
    const ProcessResult stopped =
        RunProcess(BuiltProgram("toviktool-cli"), {"--simulate=" + m_state, "calibrate", "full"},
                   "Check Sensor Connected...", SIGINT);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    const json records = Records().at("records");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("outcome"), "failed");
    EXPECT_EQ(records[0].at("message").get<std::string>().rfind("Image sensor connect check error.", 0), 0u);
    EXPECT_EQ(records[0].at("measured").at("ok"), false);
    EXPECT_EQ(records[0].at("measured").at("exit"), 1);
    EXPECT_EQ(records[0].at("certificate"), true);
    EXPECT_EQ(records[1].at("operation"), "calibrate full");
    EXPECT_EQ(records[1].at("outcome"), "stopped");
    EXPECT_NE(records[1].at("message").get<std::string>().find("stopped by Ctrl-C"), std::string::npos);
}

TEST_F(RecordsCli, TheCertificateComesBackAsItWasWritten)
{
    const std::string report = m_dir + "/report.html";
    const ProcessResult r = Run({"--json", "calibrate", "full", "--report", report});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string id = json::parse(r.out).at("record").at("id");
    const std::string again = m_dir + "/again.html";
    const ProcessResult c = Cli({"records", "certificate", id, "--out", again});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(TestEnvironment::ReadFile(again), TestEnvironment::ReadFile(report));
    EXPECT_GT(TestEnvironment::ReadFile(again).size(), 1000u);

    ASSERT_EQ(Run({"counters", "--set", "total=1"}).exitCode, 0);
    const std::string counters = Records({"--operation", "counters"}).at("records").at(0).at("id");
    const ProcessResult none = Cli({"records", "certificate", counters, "--out", m_dir + "/none.html"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("holds no certificate"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(m_dir + "/none.html"));
}

TEST_F(RecordsCli, AStationFileThatCannotBeWrittenIsToldAndEndsAGoodRunWithStatus4)
{
    fs::create_directories(StationFile()); // a folder where the file belongs
    const ProcessResult set = Run({"--json", "counters", "--set", "total=7"});
    EXPECT_EQ(set.exitCode, 4) << set.err;
    EXPECT_NE(set.err.find("The record of this operation could not be stored"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find(StationFile()), std::string::npos) << set.err;
    EXPECT_EQ(json::parse(set.out).at("record").at("stored"), false);
    // The operation itself is done.
    EXPECT_NE(Run({"counters"}).out.find("total = 7"), std::string::npos);
    // A run that fails keeps its own status, and says the record is lost too.
    const ProcessResult failed = Run({"--fault", "dead-pixel=1000", "calibrate", "connect-check"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("could not be stored"), std::string::npos) << failed.err;
}

TEST_F(RecordsCli, TheListingFiltersAndPrintsAsTextCsvAndJson)
{
    ASSERT_EQ(Run({"serial", "--set", "DM000007"}).exitCode, 0);
    ASSERT_EQ(Run({"calibrate", "connect-check"}).exitCode, 0);
    ASSERT_EQ(Run({"counters", "--set", "total=3"}).exitCode, 0);
    EXPECT_EQ(Records({"--serial", "DM000007"}).at("count"), 3);
    EXPECT_EQ(Records({"--serial", "DM000001"}).at("count"), 0);
    EXPECT_EQ(Records({"--operation", "calibrate"}).at("count"), 1);
    EXPECT_EQ(Records({"--since", "2000-01-01"}).at("count"), 3);
    EXPECT_EQ(Records({"--since", "2999-01-01T00:00Z"}).at("count"), 0);
    EXPECT_EQ(Records({"--limit", "1"}).at("records").at(0).at("operation"), "counters");

    const ProcessResult csv = Cli({"records", "--csv", "--operation", "serial"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("id,time,seconds,station,", 0), 0u) << csv.out;
    EXPECT_NE(csv.out.find(",serial,\"[\"\"--set\"\",\"\"DM000007\"\"]\",passed,"), std::string::npos)
        << csv.out;
    const ProcessResult text = Cli({"records"});
    EXPECT_NE(text.out.find("3 records on this station"), std::string::npos) << text.out;
}

TEST_F(RecordsCli, BadInputIsRefusedBeforeAnything)
{
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"records", "show"}, "needs the record's id"},
        {{"records", "show", "xyz"}, "no record id"},
        {{"records", "frob"}, "none of list"},
        {{"records", "--since", "yesterday"}, "--since"},
        {{"--json", "records", "--csv"}, "choose one"},
        {{"records", "certificate", "0123456789abcdef"}, "--out"},
        {{"records", "send"}, "no records server"},
        {{"records", "--pending", "--serial", "DM1"}, "--pending"},
        {{"records", "show", "0123456789abcdef", "--serial", "DM1"}, "go with the listing"},
        {{"--records", "host=db1 password=S3cretX y", "inquiry"}, "cannot read the connection string"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("S3cretX"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(StationFile())) << "a refused run made the station file";
}

TEST_F(RecordsCli, AServerThatIsNotThereLeavesTheRecordWaitingAndNeverItsPassword)
{
    // Nobody listens on port 1: the command goes on, its record waits in the station file.
    const std::string server = "postgresql://station:Secr3tPw@127.0.0.1:1/tovik";
    const std::string trace = m_dir + "/trace.jsonl";
    const ProcessResult r = Run({"--records", server, "--trace", trace, "counters", "--set", "total=3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("1 record waits in the station file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Secr3tPw"), std::string::npos) << r.err;
    const ProcessResult pending = Cli({"--json", "records", "--pending"});
    ASSERT_EQ(pending.exitCode, 0) << pending.err;
    const json waiting = json::parse(pending.out);
    EXPECT_EQ(waiting.at("waiting"), 1);
    EXPECT_EQ(waiting.at("records").at(0).at("arguments").get<std::vector<std::string>>(),
              (std::vector<std::string>{"--set", "total=3"}));
    EXPECT_NE(waiting.at("records").at(0).at("last_error").get<std::string>().find("cannot connect"),
              std::string::npos);
    EXPECT_EQ(TestEnvironment::ReadFile(StationFile()).find("Secr3tPw"), std::string::npos);
    const std::vector<json> runs = Trace::Read(trace).Runs();
    ASSERT_EQ(runs.size(), 1u) << "the trace has its header";
    EXPECT_NE(runs[0].dump().find("127.0.0.1:1"), std::string::npos) << runs[0].dump();
    // nowhere in the file, read or not
    EXPECT_EQ(TestEnvironment::ReadFile(trace).find("Secr3tPw"), std::string::npos);
    EXPECT_EQ(pending.out.find("Secr3tPw"), std::string::npos);
    // Listing from a server that is not there fails clearly; this station's file still answers.
    const ProcessResult listing = Cli({"--records", server, "records"});
    EXPECT_EQ(listing.exitCode, 1);
    EXPECT_NE(listing.err.find("records --local"), std::string::npos) << listing.err;
    EXPECT_EQ(listing.err.find("Secr3tPw"), std::string::npos) << listing.err;
    EXPECT_EQ(Records({"--local"}).at("count"), 1);
}

TEST_F(RecordsCli, AServerThatNeverAnswersIsToldAsSuchWhenTheWaitEnds)
{
    SilentServer server;
    const ProcessResult r = Run({"--records", server.Url(), "counters", "--set", "total=4"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("1 record waits in the station file for the records server (no answer within 1 s)"),
              std::string::npos)
        << r.err;
    const ProcessResult send = Cli({"--records", server.Url(), "records", "send", "--timeout", "1"});
    EXPECT_EQ(send.exitCode, 1);
    EXPECT_NE(send.err.find("1 record(s) still wait for the records server (no answer within 1 s)"),
              std::string::npos)
        << send.err;
    EXPECT_EQ(Records({"--pending"}).at("waiting"), 1);
}
