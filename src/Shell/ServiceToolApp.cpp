#include "Shell/ServiceToolApp.h"

#include "Base/AccessCodes.h"
#include "Base/Language.h"
#include "Base/Locale.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/UserLevel.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Shell/AspiNames.h"
#include "Shell/DevicePatterns.h"

const std::vector<std::string>& CServiceToolApp::DevicePatterns()
{
    return StillImageDevicePatterns();
}

CServiceToolApp::CServiceToolApp() : CServiceToolApp(nullptr) {}

CServiceToolApp::CServiceToolApp(std::unique_ptr<CScanner> scanner)
    : m_scanner(scanner ? std::move(scanner) : std::make_unique<CScanner>()),
      m_keyFilePath(Paths::KeyFilePath()), m_accessCodePath(AccessCodes::DefaultPath())
{
    SetLanguageId(Locale::UserDefaultLanguageId());
}

CServiceToolApp::~CServiceToolApp() = default;

void CServiceToolApp::Run(StartUpUi& ui)
{
    // The settings location follows from the program name (SettingsStore).
    m_sectionName = "General";
    if (ReadProfileInt(m_logSwitch, m_sectionName, "WRITELOG", 0) != 0)
        StartLog(Paths::TempDirectory() + "TovikTool.log");

    m_userLevel = SettleUserLevel(ui);
    if (m_userLevel == 0)
        return;

    m_scanner->SetDumpFlag(m_logSwitch.m_value != 0);
    m_scanner->LoadCalibrationSettings();

    if (!ConnectAtStart(ui))
        return;

    ui.RunMainDialog(*this);

    // The Close button has saved the current scan settings already; write back what
    // changed after that and let go of the device.
    m_scanner->WriteBackCalibrationSettings();
    m_scanner->Close();
}

int CServiceToolApp::SettleUserLevel(StartUpUi& ui)
{
    AccessCodes codes;
    std::string error;
    if (!codes.Load(m_accessCodePath, error)) {
        LogPrintf("%s\n", error.c_str());
        m_startUpError = error;
        ui.ShowStartUpError(error);
        return 0;
    }
    return ::SettleUserLevel(codes, m_keyFilePath, [&ui] { return ui.AskPassword(); });
}

bool CServiceToolApp::ConnectAtStart(StartUpUi& ui)
{
    for (;;) {
        try {
            if (m_scanner->Connect(AspiNames::ConnectionCandidates()))
                return true;
        } catch (const CCmdError&) {
            // counts as no scanner found
        }
        if (!ui.RunConfigDialog(*m_scanner))
            return false;
    }
}
