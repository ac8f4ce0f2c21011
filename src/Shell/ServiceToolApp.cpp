/*
 * Runs the service tool from start to end: log switch, user level, scanner connection, main
 * dialog, then shutdown. Run stops early when no user level is granted or the user gives up on
 * connecting. The dialogs are reached through StartUpUi, and the one scanner object is shared by
 * connection, recorder and dialogs. The recorder is made on first use and then kept.
 */
#include "Shell/ServiceToolApp.h"

#include "Base/AccessCodes.h"
#include "Base/Language.h"
#include "Base/Locale.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/UserLevel.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Records/StationRecorder.h"
#include "Shell/AspiNames.h"
#include "Shell/DevicePatterns.h"
#include "Shell/ScannerRecorder.h"
#include "Version.h"

#include <stdexcept>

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

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs the full types. Members go in reverse order, so m_recorder is destroyed
// before the station recorder and the scanner it refers to.
CServiceToolApp::~CServiceToolApp() = default;

ScannerRecorder& CServiceToolApp::Recorder()
{
    if (!m_recorder) {
        std::optional<records::ServerAddress> server;
        try {
            server = RecordsServer({}, false);
        } catch (const std::invalid_argument& e) {
            // An unreadable setting does not stop the program: server stays empty, and the station
            // recorder is made without one.
            m_recordsWarning = std::string(e.what()) + "\nThe records are kept on this station only.";
            LogPrintf("%s\n", e.what());
        }
        m_stationRecorder =
            std::make_unique<records::StationRecorder>("toviktool", TOVIK_VERSION_STRING, server);
        m_stationRecorder->StartSending();
        m_recorder = std::make_unique<ScannerRecorder>(*m_stationRecorder, *m_scanner);
    }
    return *m_recorder;
}

void CServiceToolApp::Run(StartUpUi& ui)
{
    // The settings location follows from the program name (SettingsStore).
    m_sectionName = "General";
    // The log is opened before the user level is settled, so that a failure to load the access
    // codes can be logged.
    if (ReadProfileInt(m_logSwitch, m_sectionName, "WRITELOG", 0) != 0)
        StartLog(Paths::TempDirectory() + "TovikTool.log");

    m_userLevel = SettleUserLevel(ui);
    if (m_userLevel == 0)
        return;

    m_scanner->SetDumpFlag(m_logSwitch.m_value != 0);
    m_scanner->LoadCalibrationSettings();

    if (!ConnectAtStart(ui))
        return;

    // Called for its effect: it starts the sending and settles RecordsWarning before the dialog
    // opens, and it makes the m_stationRecorder that is used without a null check below.
    Recorder();
    ui.RunMainDialog(*this);
    // The records that wait for the server get a last short chance; the next start sends
    // the rest.
    m_stationRecorder->Flush(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    m_stationRecorder->StopSending();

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
    // The :: selects the free function, which this member's name would otherwise hide.
    return ::SettleUserLevel(codes, m_keyFilePath, [&ui] { return ui.AskPassword(); });
}

bool CServiceToolApp::ConnectAtStart(StartUpUi& ui)
{
    for (;;) {
        try {
            // The candidate list is built again on each try. A false result and a CCmdError both
            // lead to the Config dialog, and only its OK starts another try.
            if (m_scanner->Connect(AspiNames::ConnectionCandidates()))
                return true;
        } catch (const CCmdError&) {
            // counts as no scanner found
        }
        if (!ui.RunConfigDialog(*m_scanner))
            return false;
    }
}
