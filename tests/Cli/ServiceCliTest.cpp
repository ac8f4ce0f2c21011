// The service commands of toviktool-cli as a user runs them against the in-process
// virtual scanner, with the command trace read back.

#include "Cli/CliProcess.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

using nlohmann::json;

namespace {

// Gives each test its own temporary directory and one trace path that all its Cli() runs share.
// Commands() looks only at the latest run in that trace, so a check of the sent commands has to
// follow its run before another traced run is started.
class ServiceCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("service-cli");
        m_trace = Path("trace.jsonl");
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The command line on the virtual scanner, traced; extra global options go first.
    ProcessResult Cli(std::vector<std::string> args, std::vector<std::string> global = {})
    {
        // The fixed options come first and the command last, so a global option such as --fault or
        // --json always stands ahead of the command it applies to.
        std::vector<std::string> full = {"--simulate", "--trace", m_trace};
        full.insert(full.end(), global.begin(), global.end());
        full.insert(full.end(), args.begin(), args.end());
        return RunProcess(BuiltProgram("toviktool-cli"), full);
    }
    // The commands of the last run after the connection (whose commands end with the
    // measurement units).
    std::vector<TracedCommand> Commands() const
    {
        const Trace run = Trace::Read(m_trace).LastRun();
        size_t start = 0;
        // The loop does not stop at the first match, so the last "MEASUREMENT UNITS" decides where
        // the test's own commands begin. A run without that command keeps start at 0 and gives
        // everything it sent.
        for (size_t i = 0; i < run.Size(); ++i)
            if (run[i].name == "MEASUREMENT UNITS")
                start = i + 1;
        return run.From(start).Commands();
    }
    std::vector<std::string> CommandTexts() const
    {
        std::vector<std::string> texts;
        // A command without a data block is its CDB alone, with no " / " after it. Expected texts
        // for reads therefore have no tail.
        for (const TracedCommand& t : Commands())
            texts.push_back(t.data.empty() ? t.cdb : t.cdb + " / " + t.data);
        return texts;
    }

    std::string m_dir;
    std::string m_trace;
};

} // namespace

TEST_F(ServiceCliTest, BadInputExitsTwoAndSendsNothing)
{
    TestEnvironment::WriteFile(Path("keep.bin"), "kept");
    // Each row is one command line that must fail before a device is used: missing or surplus
    // arguments, numbers out of range, text that is no number, and output paths that cannot be
    // written. Addresses and values are hexadecimal, so 10000 needs 17 bits and does not fit
    // --size 2.
    const std::vector<std::vector<std::string>> cases = {
        {"sensors", "--seconds", "5"},
        {"sensors", "--watch", "--seconds", "0"},
        {"motor"},
        {"motor", "side", "100"},
        {"motor", "main"},
        {"motor", "main", "1201"},
        {"motor", "main", "fast"},
        {"motor", "third", "2"},
        {"motor", "stop", "100"},
        {"leds", "RGBR", "--front"},
        {"leds", "RX", "--front"},
        {"leds", "R"},
        {"blink"},
        {"blink", "maybe"},
        {"dump", "10000000", "10001000"},
        {"dump", "10000000", "zz", "--out", Path("d.bin")},
        {"dump", "0x", "10", "--out", Path("d.bin")},
        {"dump", "10000000", "10000000", "--out", Path("d.bin")},
        {"dump", "10000000", "10000010", "--out", "/no/such/dir/d.bin"},
        {"dump", "10000000", "10000010", "--out", m_dir},
        {"--json", "dump", "10000000", "10000010", "--out", "-"},
        {"peek", "xyz"},
        {"peek", "10000000", "--size", "3"},
        {"poke", "10000000"},
        {"poke", "10000000", "1FF"},
        {"poke", "10000000", "10000", "--size", "2"},
        {"poke", "10000000", "G", "--size", "4"},
        {"imprinter", "print"},
        {"imprinter", "status", "--set", "1,2"},
        {"imprinter", "regist", "--set", "2.5"},
        {"imprinter", "regist", "--set", "2.5,abc"},
        {"imprinter", "regist", "--set", "1000,0"},
        {"wave"},
        {"wave", "--out", m_dir},
    };
    // The callback runs every row through Cli(), so the helper can look for commands in the same
    // trace file that those runs were told to write.
    ExpectRefusedWithNothingSent(cases, m_trace,
                                 [this](const std::vector<std::string>& args) { return Cli(args); });
    EXPECT_EQ(TestEnvironment::ReadFile(Path("keep.bin")), "kept");
}

TEST_F(ServiceCliTest, SensorsByName)
{
    // The fault changes one sensor only: Feed is on without any fault too, as the watch below
    // shows.
    const ProcessResult text = Cli({"sensors"}, {"--fault", "cover-open"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "Door: off  Regist: off  Feed: on  Loop: off  Sensor Cover: on\n");

    const ProcessResult js = Cli({"sensors"}, {"--json", "--fault", "door-open"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    const json o = json::parse(js.out);
    // The raw word travels next to the decoded names. It has two bits set, 0x04000000 and
    // 0x01000000.
    EXPECT_EQ(o.at("word"), "0x05000000");
    EXPECT_EQ(o.at("sensors").at("Door"), true);
    EXPECT_EQ(o.at("sensors").at("Sensor Cover"), false);

    // A watch ends with Ctrl-C, and that is its good end.
    const ProcessResult watch = RunProcess(BuiltProgram("toviktool-cli"),
                                           {"--simulate", "sensors", "--watch"}, "Ctrl-C ends", SIGINT);
    EXPECT_EQ(watch.exitCode, 0) << watch.err;
    // Only the first reading is looked for, because how much follows depends on when the signal
    // arrives.
    EXPECT_NE(watch.out.find("0.0 s  Door: off  Regist: off  Feed: on"), std::string::npos) << watch.out;
    const ProcessResult timed = Cli({"sensors", "--watch", "--seconds", "1"}, {"--json"});
    ASSERT_EQ(timed.exitCode, 0) << timed.err;
    // The starting state counts as the one change; readings that stay the same add no further
    // entry.
    EXPECT_EQ(json::parse(timed.out).at("changes").size(), 1u);
}

TEST_F(ServiceCliTest, MotorsLedsAndBlinkSendTheirBlocks)
{
    // Speed 300 is 0x012C and goes out high byte first as 01 2C. The two options together make the
    // third byte 03; without them it is 00. The 03 in the CDB is the length of the block.
    ASSERT_EQ(Cli({"motor", "main", "300", "--reverse", "--color"}).exitCode, 0);
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"FF 00 50 00 00 00 00 00 03 00 / 01 2C 03"});
    ASSERT_EQ(Cli({"motor", "third", "1"}).exitCode, 0);
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"FF 00 5F 00 00 00 00 00 03 00 / 00 01 00"});
    // Without a motor name, stop sends a zero block to each of three addresses in turn: 50 as for
    // main, 5E, and 5F as for third.
    ASSERT_EQ(Cli({"motor", "stop"}).exitCode, 0);
    EXPECT_EQ(CommandTexts(), (std::vector<std::string>{"FF 00 50 00 00 00 00 00 03 00 / 00 00 00",
                                                        "FF 00 5E 00 00 00 00 00 03 00 / 00 00 00",
                                                        "FF 00 5F 00 00 00 00 00 03 00 / 00 00 00"}));
    // A command the device rejects ends with exit code 1, unlike bad input, which ends with 2
    // before anything is sent.
    const ProcessResult cover = Cli({"motor", "pick", "100"}, {"--fault", "cover-open"});
    EXPECT_EQ(cover.exitCode, 1);
    EXPECT_NE(cover.err.find("Scanner cover is open."), std::string::npos) << cover.err;

    // One colour list serves both sides and may be in lower case. Two colours on two sides give
    // four set bits, 0x55 in the first data byte.
    const ProcessResult leds = Cli({"leds", "--back", "--front", "rb"});
    ASSERT_EQ(leds.exitCode, 0) << leds.err;
    EXPECT_EQ(leds.out, "LEDs front: RB, back: RB\n");
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"FF 00 53 00 00 00 00 00 05 00 / 55 00 00 00 00"});
    // No arguments at all is valid and switches everything off, while colours without a side are
    // refused.
    ASSERT_EQ(Cli({"leds"}).exitCode, 0);
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"FF 00 53 00 00 00 00 00 05 00 / 00 00 00 00 00"});

    ASSERT_EQ(Cli({"blink", "on"}).exitCode, 0);
    EXPECT_EQ(CommandTexts(),
              std::vector<std::string>{"2A 00 84 00 00 00 00 00 08 00 / 00 00 02 00 00 00 00 00"});
}

TEST_F(ServiceCliTest, DumpPeekAndPoke)
{
    // A global option may lead the list here, since Cli() puts these arguments directly behind its
    // own options and the command still comes after it.
    auto run = [&](std::vector<std::string> args) { return Cli(args); };
    // Each run starts a device whose RAM is 0: a register with a value of its own is read.
    const ProcessResult peek = run({"peek", "5ffffc2", "--size", "2"});
    ASSERT_EQ(peek.exitCode, 0) << peek.err;
    // The seven-digit address is padded to eight digits, and two bytes are shown as four.
    EXPECT_EQ(peek.out, "0x05FFFFC2: 0x4C21\n");
    const ProcessResult poke = run({"--json", "poke", "10000000", "ABCD", "--size", "2"});
    ASSERT_EQ(poke.exitCode, 0) << poke.err;
    EXPECT_EQ(json::parse(poke.out).at("value"), "0xABCD");
    // The address fills CDB bytes 2 to 5 and the length bytes 7 and 8; the value is sent high byte
    // first.
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"3C 00 10 00 00 00 00 00 02 00 / AB CD"});

    // The Restore copy: END below START is swapped, the reads are 256 bytes, a last piece
    // rounded up to 32.
    const std::string out = Path("dump.bin");
    const ProcessResult dump = run({"dump", "10000121", "10000000", "--out", out});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(TestEnvironment::ReadFile(out), std::string(0x121, '\0'));
    std::vector<std::string> reads;
    for (const TracedCommand& t : Commands())
        reads.push_back(t.cdb + " " + std::to_string(t.length));
    // The range is 0x121 = 289 bytes. The first read takes 256, which leaves 33, rounded up to 64
    // (0x40) at 0x10000100. The surplus 31 bytes must not reach the file, hence the exact size
    // checked above.
    EXPECT_EQ(reads, (std::vector<std::string>{"3B 00 10 00 00 00 00 01 00 00 256",
                                               "3B 00 10 00 01 00 00 00 40 00 64"}));

    // A read that fails: exit 1, the file keeps what it held.
    TestEnvironment::WriteFile(out, "before");
    // The range spans 512 bytes: the piece up to 0x11000000 can be read and the next one fails, so
    // the error names that address. The file must stay as it was although one piece had already
    // arrived.
    const ProcessResult past = run({"dump", "10FFFF00", "11000100", "--out", out});
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_NE(past.err.find("0x11000000"), std::string::npos) << past.err;
    EXPECT_EQ(TestEnvironment::ReadFile(out), "before");
    // Into a device the bytes go as they come: the message does not say it was untouched.
    const ProcessResult streamed = run({"dump", "10FFFF00", "11000100", "--out", "/dev/null"});
    EXPECT_EQ(streamed.exitCode, 1);
    EXPECT_NE(streamed.err.find("part of them went to \"/dev/null\""), std::string::npos) << streamed.err;
}

TEST_F(ServiceCliTest, ComponentsImprinterAndWave)
{
    const ProcessResult list = Cli({"components"}, {"--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json components = json::parse(list.out).at("components");
    ASSERT_EQ(components.size(), 5u);
    EXPECT_EQ(components[4].at("name"), "IMPRINTER");
    EXPECT_EQ(components[4].at("version"), "1.02");

    const ProcessResult ok = Cli({"imprinter"}, {"--json"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(json::parse(ok.out).at("head_detected"), true);
    // Switched-off power is a state to report, so status still exits 0; a missing head makes the
    // discharge below fail.
    const ProcessResult off = Cli({"imprinter", "status"}, {"--fault", "imprinter=16v-off"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_NE(off.out.find("16 V: off"), std::string::npos) << off.out;
    const ProcessResult noHead = Cli({"imprinter", "discharge"}, {"--fault", "imprinter=no-head"});
    EXPECT_EQ(noHead.exitCode, 1);
    EXPECT_NE(noHead.err.find("Scanner hardware problem."), std::string::npos) << noHead.err;
    ASSERT_EQ(Cli({"imprinter", "discharge"}).exitCode, 0);
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"FF 00 CC 00 00 00 00 00 01 00 / 0F"});

    // 2.5 mm is 118 dots, 0x0076, and -118 is 0xFF8A as a 16-bit two's complement. The option
    // names the leading edge first, but the block carries the trail edge first. A read of four
    // bytes follows the write.
    const ProcessResult regist = Cli({"imprinter", "regist", "--set", "2.5,-2.5"});
    ASSERT_EQ(regist.exitCode, 0) << regist.err;
    EXPECT_EQ(regist.out, "From leading edge: 2.5 mm (118 dots)\nFrom trail edge: -2.5 mm (-118 dots)\n");
    EXPECT_EQ(CommandTexts(), (std::vector<std::string>{"FF 00 48 00 00 01 00 00 04 00 / FF 8A 00 76",
                                                        "FF 00 47 00 00 01 00 00 04 00"}));

    const std::string wave = Path("wave.dat");
    const ProcessResult saved = Cli({"wave", "--out", wave});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    // The size matches the length in the CDB below: 04 00 is 1024.
    EXPECT_EQ(TestEnvironment::ReadFile(wave).size(), 1024u);
    EXPECT_EQ(CommandTexts(), std::vector<std::string>{"FF 00 80 00 00 FF 00 04 00 00"});
}
