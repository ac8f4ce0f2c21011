#pragma once

// A scanner object connected to the in-process virtual scanner, with the calibration
// settings of a fresh profile and a log of its own. Both run on a virtual clock: every
// wait passes at once, and the clock notes them.

#include "Base/Log.h"
#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "Scanner/MessageQueue.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"
#include "Support/VirtualTime.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class VirtualCalibration : public ::testing::Test {
protected:
    ~VirtualCalibration() override
    {
        if (scanner)
            scanner->Close();
        scanner.reset();
        SetStillImageProvider(nullptr);
        device.reset();
        StopLog();
        SettingsStore::SetFile("");
    }

    // Starts the device and connects, both on the clock (a virtual one unless given).
    void Start(VirtualScannerOptions options = {}, std::shared_ptr<HostClock> clock = {})
    {
        m_clock = clock ? std::move(clock) : std::make_shared<RecordingClock>();
        if (!options.clockMs)
            options.clockMs = DeviceClockOf(m_clock);
        m_dir = TestEnvironment::MakeTempDir("calibration");
        SettingsStore::SetFile(m_dir + "/toviktool.toml");
        m_log = m_dir + "/TovikTool.log";
        StartLog(m_log);
        if (options.reconnectDelayMs == 1500)
            options.reconnectDelayMs = 20;
        m_trace = m_dir + "/trace.jsonl";
        options.traceFile = m_trace;
        device = std::make_unique<VirtualScanner>(options);
        UseVirtualScanner(*device);
        scanner = std::make_unique<CScanner>();
        scanner->Link().SetClock(m_clock);
        scanner->LoadCalibrationSettings();
        ASSERT_TRUE(scanner->Connect(CServiceToolApp::DevicePatterns()));
    }
    // A scanner object made by the test: on the clock of the fixture.
    void UseScanner(std::unique_ptr<CScanner> other)
    {
        scanner = std::move(other);
        scanner->Link().SetClock(m_clock);
    }

    // The waits on the clock so far, in milliseconds (a recording clock only).
    std::vector<int32_t> Waits() const
    {
        auto* recording = dynamic_cast<RecordingClock*>(m_clock.get());
        return recording ? recording->Waits() : std::vector<int32_t>{};
    }
    const std::shared_ptr<HostClock>& Clock() const { return m_clock; }
    // Called at the start of every wait on the clock (a recording clock only).
    void OnWait(std::function<void(int32_t ms)> onWait)
    {
        if (auto* recording = dynamic_cast<RecordingClock*>(m_clock.get()))
            recording->OnWait(std::move(onWait));
    }

    void SetSetting(const std::string& key, int32_t value) { SettingsStore::WriteInt("Scanner", key, value); }

    std::string LogText() const { return TestEnvironment::ReadFile(m_log); }
    std::string Dir() const { return m_dir; }

    // The commands that reached the device.
    Trace Sent() const { return Trace::Read(m_trace); }

    std::vector<std::string> StatusTexts()
    {
        std::vector<std::string> out;
        // This empties the queue: a second call returns only newer texts, and items of other kinds
        // are dropped.
        while (auto item = scanner->StatusQueue().Pop())
            if (auto text = ItemCast<TextItem>(item))
                out.push_back(text->Text());
        return out;
    }

    std::unique_ptr<VirtualScanner> device;
    std::unique_ptr<CScanner> scanner;

private:
    std::shared_ptr<HostClock> m_clock;
    std::string m_dir;
    std::string m_trace;
    std::string m_log;
};
