#pragma once

#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Support/TestEnvironment.h"

#include <functional>
#include <string>

// The text of the command error that f raises, or "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CCmdError& e) {
        return e.ErrorText();
    }
    return "";
}

// A scanner object over a scripted device as a connection leaves it: the calibration
// settings of a fresh settings file in a folder of its own (name), the KV-70's geometry
// and the start-up scan settings. Returns the settings file.
inline std::string PrepareScriptedScanner(CScanner& scanner, const std::string& name)
{
    const std::string settings = TestEnvironment::MakeTempDir(name) + "/toviktool.toml";
    SettingsStore::SetFile(settings);
    scanner.LoadCalibrationSettings();
    CSetting& s = scanner.Settings();
    s.m_baseXResolution = 600;
    s.m_baseYResolution = 600;
    s.m_maxWidthBase = 5104;
    s.m_maxLengthBase = 8400;
    scanner.InitialScanSettings();
    return settings;
}
