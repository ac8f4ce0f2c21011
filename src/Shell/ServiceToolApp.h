#pragma once

#include "Base/Profile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CScanner;
class CServiceToolApp;
class ScannerRecorder;
namespace records {
class StationRecorder;
}

// What the start-up shows to the user. The dialog program answers with its dialogs;
// tests answer by script.
class StartUpUi {
public:
    virtual ~StartUpUi() = default;
    // The Password dialog once: the typed text, or nothing when the user cancelled.
    virtual std::optional<std::string> AskPassword() = 0;
    // The Config dialog ("No Devices Found.", "&Rescan"): true when it ended with OK.
    virtual bool RunConfigDialog(CScanner& scanner) = 0;
    // The main dialog, modally, until it ends.
    virtual void RunMainDialog(CServiceToolApp& app) = 0;
    // A problem that keeps the program from starting (already in the user's words).
    virtual void ShowStartUpError(const std::string& text) = 0;
};

// The application object: owns the one scanner object of the process and runs the
// program from its start-up routine. When Run returns, the program ends.
class CServiceToolApp {
public:
    // The device names the start-up connects to, in this order.
    static const std::vector<std::string>& DevicePatterns();

    // Records the user's default language for all translations. Without a scanner
    // object one with the real bindings is made.
    CServiceToolApp();
    explicit CServiceToolApp(std::unique_ptr<CScanner> scanner);
    ~CServiceToolApp();
    CServiceToolApp(const CServiceToolApp&) = delete;
    CServiceToolApp& operator=(const CServiceToolApp&) = delete;

    // Where the key file and the access code file are (defaults: beside the program,
    // and in the installation's share folder).
    void SetKeyFilePath(const std::string& path) { m_keyFilePath = path; }
    void SetAccessCodePath(const std::string& path) { m_accessCodePath = path; }

    // The start-up routine: log switch, user level, scanner settings, connection, main
    // dialog, settings written back, scanner closed.
    void Run(StartUpUi& ui);

    // 0 none, 2 SERVICE, 4 FACTORY, 5 ADMIN.
    int UserLevel() const { return m_userLevel; }
    // Why the program could not start (the access code file cannot be used); empty when
    // it started, or the user ended it at the password.
    const std::string& StartUpError() const { return m_startUpError; }
    CScanner& Scanner() { return *m_scanner; }
    // The station records of the dialogs: made once the scanner is connected, before the
    // main dialog opens (the records server of the settings, if any, then gets what waits
    // from earlier runs); the records still waiting are given a second at the end.
    ScannerRecorder& Recorder();
    // Why the records server of the settings is not used (the setting cannot be read);
    // empty when it is, or when there is none.
    const std::string& RecordsWarning() const { return m_recordsWarning; }
    const std::string& SectionName() const { return m_sectionName; }
    const ProfileInt& LogSwitch() const { return m_logSwitch; }

    // The user level from key file, profile value "Key" and the Password dialog; 0 when
    // the user gave up or the access codes cannot be read (the user is told why).
    int SettleUserLevel(StartUpUi& ui);
    // Connects to one of the device patterns, offering the Config dialog until a
    // scanner is found; false when the user gave up. Errors count as no scanner.
    bool ConnectAtStart(StartUpUi& ui);

private:
    std::unique_ptr<CScanner> m_scanner;
    std::string m_sectionName;
    int m_userLevel = 0;
    std::string m_startUpError;
    ProfileInt m_logSwitch;
    std::string m_keyFilePath;
    std::string m_accessCodePath;
    std::unique_ptr<records::StationRecorder> m_stationRecorder;
    std::unique_ptr<ScannerRecorder> m_recorder;
    std::string m_recordsWarning;
};
