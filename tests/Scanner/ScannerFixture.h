#pragma once

#include "Base/Log.h"
#include "Calibration/Scanner.h"
#include "FakeTransport.h"
#include "Scanner/MessageQueue.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A scanner object over two recording fakes; the still-image fake is the active one.
class ScannerFixture : public ::testing::Test {
protected:
    ScannerFixture()
    {
        auto sti = std::make_unique<FakeTransport>();
        auto aspi = std::make_unique<FakeTransport>();
        m_stiFake = sti.get();
        m_aspiFake = aspi.get();
        scanner = std::make_unique<CScanner>(std::move(sti), std::move(aspi));
        scanner->Link().SetUseSti(true);
    }
    ~ScannerFixture() override { StopLog(); }

    FakeTransport& sti() { return *m_stiFake; }
    FakeTransport& aspi() { return *m_aspiFake; }

    // Logging into a fresh file; LogText() reads it back.
    void StartTestLog()
    {
        m_logPath = TestEnvironment::MakeTempDir("log") + "/test.log";
        StartLog(m_logPath);
    }
    std::string LogText() const { return TestEnvironment::ReadFile(m_logPath); }

    // Draining leaves the queue empty, so a second call returns only what was queued in between.
    std::vector<std::string> StatusTexts()
    {
        std::vector<std::string> out;
        while (auto item = scanner->StatusQueue().Pop()) {
            auto text = ItemCast<TextItem>(item);
            EXPECT_TRUE(text);
            if (text) {
                EXPECT_EQ(text->Target(), 56);
                out.push_back(text->Text());
            }
        }
        return out;
    }

    std::unique_ptr<CScanner> scanner;

private:
    FakeTransport* m_stiFake = nullptr;
    FakeTransport* m_aspiFake = nullptr;
    std::string m_logPath;
};
