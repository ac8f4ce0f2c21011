#pragma once

// A firmware load against the in-process virtual scanner: S-record files written into the
// test's folder, the command blocks the device saw read back from its trace. The scanner
// and the device run on a virtual clock: the load's waits pass at once.

#include "Calibration/Scanner.h"
#include "Firmware/FirmwareLoad.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/MessageQueue.h"
#include "Shell/ServiceToolApp.h"
#include "Shell/SimulatedScanner.h"
#include "SrecLines.h"
#include "Support/TestEnvironment.h"
#include "Support/VirtualTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// What a load put on its display queue, in order.
struct DisplayRecord {
    std::vector<std::pair<int32_t, std::string>> texts;
    std::vector<int32_t> totals;
    int64_t written = 0;
    int64_t compared = 0;
    int writtenItems = 0;
    int comparedItems = 0;
    int ends = 0;
    bool endIsLast = false;

    void Drain(MessageQueue& queue)
    {
        while (auto item = queue.Pop()) {
            endIsLast = item->Kind() == MessageKind::End;
            if (endIsLast) {
                ++ends;
            } else if (auto text = ItemCast<TextItem>(item)) {
                texts.emplace_back(text->Target(), text->Text());
            } else if (auto pair = ItemCast<PairItem>(item)) {
                if (pair->Id() == FirmwareLoadCode::kSetTotal)
                    totals.push_back(pair->Value());
                if (pair->Id() == FirmwareLoadCode::kWrittenBytes) {
                    written += pair->Value();
                    ++writtenItems;
                }
                if (pair->Id() == FirmwareLoadCode::kComparedBytes) {
                    compared += pair->Value();
                    ++comparedItems;
                }
            }
        }
    }
};

class FirmwareLoadTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingClock> m_clock = std::make_shared<RecordingClock>();
    void SetUp() override { m_dir = TestEnvironment::MakeTempDir("firmware"); }
    void TearDown() override
    {
        if (m_scanner)
            m_scanner->Close();
        m_scanner.reset();
        m_sim.reset();
    }

    // Starts the virtual scanner (a trace, the virtual clock) and connects to it.
    void Start(VirtualScannerOptions options = {})
    {
        options.traceFile = m_dir + "/trace.jsonl";
        options.clockMs = DeviceClockOf(m_clock);
        m_sim = std::make_unique<SimulatedScanner>(options);
        m_scanner = std::make_unique<CScanner>();
        m_scanner->Link().SetClock(m_clock);
        m_scanner->LoadCalibrationSettings();
        ASSERT_TRUE(m_scanner->Connect(CServiceToolApp::DevicePatterns()));
    }

    void BootIntoDownloadMode()
    {
        SwitchToDownloadMode(*m_scanner);
        ASSERT_TRUE(m_scanner->DownloadMode());
    }

    std::string WriteMot(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        const std::string path = m_dir + "/" + name;
        TestEnvironment::WriteFile(path, text);
        return path;
    }

    // Runs a whole load and drains its display queue.
    FirmwareLoadReport Load(const std::string& path, DisplayRecord* display = nullptr)
    {
        CFirmwareLoad load(*m_scanner, path);
        load.Start();
        load.Join();
        EXPECT_TRUE(load.Ended());
        DisplayRecord record;
        record.Drain(load.DisplayQueue());
        EXPECT_EQ(record.ends, 1) << "exactly one end item";
        EXPECT_TRUE(record.endIsLast) << "the end item comes last";
        EXPECT_EQ(load.Result(), load.Report().Succeeded() ? 1 : 0);
        if (display)
            *display = record;
        return load.Report();
    }

    // The command blocks of the trace, from line `from` on (0-based).
    std::vector<std::string> TraceCdbs(size_t from = 0) const
    {
        std::vector<std::string> cdbs;
        std::istringstream lines(TestEnvironment::ReadFile(m_dir + "/trace.jsonl"));
        std::string line;
        for (size_t i = 0; std::getline(lines, line); ++i) {
            const size_t at = line.find("\"cdb\":\"");
            if (i >= from && at != std::string::npos)
                cdbs.push_back(line.substr(at + 7, line.find('"', at + 7) - at - 7));
        }
        return cdbs;
    }
    size_t TraceLength() const { return TraceCdbs().size(); }

    std::vector<uint8_t> FlashAt(uint32_t address, uint32_t length)
    {
        CMemoryBlock block(address, nullptr, length);
        m_scanner->ReadFlash(block);
        return block.Bytes();
    }

    std::string m_dir;
    std::unique_ptr<SimulatedScanner> m_sim;
    std::unique_ptr<CScanner> m_scanner;
};

// "2D 00 00 07 00 10 ..." -> the operation code and the address of an address block.
inline std::string OpAndAddress(const std::string& cdb)
{
    std::string hex = cdb.substr(0, 2) + " ";
    for (int i = 2; i <= 5; ++i)
        hex += cdb.substr(size_t(i) * 3, 2);
    return hex;
}
