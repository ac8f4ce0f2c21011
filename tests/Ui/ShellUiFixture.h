#pragma once

// A UI test with a connected scanner object over the in-process virtual scanner, the
// language file reset to "none", a settings file of its own (nothing left by an earlier
// test in the same process) and message boxes answered by script.

#include "Base/Language.h"
#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "Platform/Ui/UiServices.h"
#include "RecordedOperations.h"
#include "Shell/ServiceToolApp.h"
#include "Support/SimulatedScanner.h"
#include "Support/TestEnvironment.h"
#include "UiTestSupport.h"

#include <memory>
#include <optional>

class ShellUiTest : public UiTest {
protected:
    void SetUp() override
    {
        SetLanguageFileCandidates({TOVIK_TEST_SOURCE_DIR "/fixtures/none.LOC"});
        ResetLanguageFile();
        SetLanguageId(1033);
        SettingsStore::SetFile(TestEnvironment::MakeTempDir("settings") + "/toviktool.toml");
        m_services = std::make_unique<ScopedUiServices>(m_answers);
    }
    void TearDown() override
    {
        m_services.reset();
        if (m_scanner)
            m_scanner->Close();
        m_scanner.reset();
        m_sim.reset();
        SetLanguageFileCandidates({});
        ResetLanguageFile();
        SetLanguageId(1033);
        SettingsStore::SetFile("");
    }
    // Starts the virtual scanner and connects a scanner object to it.
    CScanner& Connect(VirtualScannerOptions options = {})
    {
        m_sim = std::make_unique<SimulatedScanner>(options);
        m_scanner = std::make_unique<CScanner>();
        m_scanner->LoadCalibrationSettings();
        EXPECT_TRUE(m_scanner->Connect(CServiceToolApp::DevicePatterns()));
        return *m_scanner;
    }
    void UseGermanFixture()
    {
        SetLanguageFileCandidates({TOVIK_TEST_SOURCE_DIR "/fixtures/German.LOC"});
        ResetLanguageFile();
        SetLanguageId(1031);
    }
    ByteBuffer Page() { return m_scanner->ReadParameterPage(0); }

    ScriptedUiServices m_answers;
    RecordedOperations m_recorder; // what the dialogs recorded
    std::unique_ptr<ScopedUiServices> m_services;
    std::unique_ptr<SimulatedScanner> m_sim;
    std::unique_ptr<CScanner> m_scanner;
};
