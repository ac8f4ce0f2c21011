#pragma once

// A scanner object connected to the in-process virtual scanner, with the calibration
// settings of a fresh profile and a log of its own.

#include "Base/Log.h"
#include "Base/SettingsStore.h"
#include "Scanner/MessageQueue.h"
#include "Scanner/Scanner.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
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

    // Starts the device and connects; the waits of the write-back are cut short.
    void Start(VirtualScannerOptions options = {})
    {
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
        scanner->LoadCalibrationSettings();
        scanner->CalibrationData().m_wait = [this](int32_t ms) {
            waits.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms > 250 ? 5 : ms));
        };
        ASSERT_TRUE(scanner->Connect(CServiceToolApp::DevicePatterns()));
    }

    void SetSetting(const std::string& key, int32_t value) { SettingsStore::WriteInt("Scanner", key, value); }

    std::string LogText() const { return TestEnvironment::ReadFile(m_log); }
    std::string Dir() const { return m_dir; }

    // The commands that reached the device.
    Trace Sent() const { return Trace::Read(m_trace); }

    std::vector<std::string> StatusTexts()
    {
        std::vector<std::string> out;
        while (auto item = scanner->StatusQueue().Pop())
            if (auto text = ItemCast<TextItem>(item))
                out.push_back(text->Text());
        return out;
    }

    std::unique_ptr<VirtualScanner> device;
    std::unique_ptr<CScanner> scanner;
    std::vector<int32_t> waits; // of the write-back

private:
    std::string m_dir;
    std::string m_trace;
    std::string m_log;
};
