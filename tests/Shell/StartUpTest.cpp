/*
 * Drives the program's start-up through CServiceToolApp::Run, with scripted answers in place of
 * the dialogs and a simulated scanner as the device. The fixture prepares the access-code file,
 * the key-file path and the log setting; a test changes what it needs, calls Run, then looks at
 * the call counters, the returned error and the log. The order being checked is access level
 * first, from key file or password prompt, then the scanner connection with the configuration
 * dialog as long as none is found, and the main dialog last. The application object exists only
 * during Run, so tests that need it work inside the main callback.
 */
#include "Base/AccessCodes.h"
#include "Base/Log.h"
#include "Records/SqliteRecordStore.h"
#include "Records/StationFolder.h"
#include "Shell/ScannerRecorder.h"
#include "Shell/ServiceToolApp.h"

#include "Base/Paths.h"
#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "Support/SimulatedScanner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Without a script each question ends start-up: the password prompt is cancelled and the
// configuration dialog is closed. The counters rise on every call, scripted or not.
class ScriptedStartUpUi : public StartUpUi {
public:
    std::optional<std::string> AskPassword() override
    {
        ++passwordPrompts;
        // An exhausted queue acts as a cancel, so a program that asks more often than expected
        // ends instead of looping. A queued nullopt cancels as well.
        if (passwords.empty())
            return std::nullopt;
        auto next = passwords.front();
        passwords.pop_front();
        return next;
    }
    bool RunConfigDialog(CScanner& scanner) override
    {
        // Counted before the callback runs, so a callback that reads configRuns sees its own
        // number, starting at 1.
        ++configRuns;
        return config ? config(scanner) : false;
    }
    void RunMainDialog(CServiceToolApp& app) override
    {
        ++mainRuns;
        if (main)
            main(app);
    }
    void ShowStartUpError(const std::string& text) override { errors.push_back(text); }

    std::deque<std::optional<std::string>> passwords;
    std::function<bool(CScanner&)> config;
    std::function<void(CServiceToolApp&)> main;
    int passwordPrompts = 0;
    int configRuns = 0;
    int mainRuns = 0;
    std::vector<std::string> errors;
};

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("startup");
        m_codes = m_dir + "/access-codes";
        // The file holds hashes, not the codes: ALPHA gives the SERVICE level and DELTA the
        // FACTORY level. The chmod that follows sets the mode whatever the umask is, because a
        // file writable by group or others is refused.
        TestEnvironment::WriteFile(m_codes, "SERVICE " + AccessCodes::HashCode("ALPHA", true) + "\nFACTORY " +
                                                AccessCodes::HashCode("DELTA", true) + "\n");
        ::chmod(m_codes.c_str(), 0644);
        // Only the path is set here. A test that wants its level from the key file writes it;
        // otherwise Run falls back to the password prompt.
        m_keyFile = m_dir + "/toviktool.KEY";
        m_log = Paths::TempDirectory() + "TovikTool.log";
        SettingsStore::WriteInt("General", "WRITELOG", 1);
        SettingsStore::WriteString("General", "Key", "");
    }
    void TearDown() override
    {
        // The log stays started after Run has returned, so it is stopped here, and the setting is
        // put back for the tests that follow.
        StopLog();
        SettingsStore::WriteInt("General", "WRITELOG", 0);
    }
    // What Run leaves in StartUpError (the program's exit status follows it).
    std::string Run(ScriptedStartUpUi& ui)
    {
        // The application dies when this helper returns, so callbacks must copy out whatever is
        // checked afterwards.
        CServiceToolApp app;
        app.SetKeyFilePath(m_keyFile);
        app.SetAccessCodePath(m_codes);
        app.Run(ui);
        return app.StartUpError();
    }
    int Count(const std::string& text) const
    {
        const std::string log = TestEnvironment::ReadFile(m_log);
        int n = 0;
        // The search resumes one character after a hit, so overlapping matches count too. A log
        // that was never created is expected to give 0.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    SimulatedScanner m_sim;
    std::string m_dir;
    std::string m_codes;
    std::string m_keyFile;
    std::string m_log;
};

} // namespace

TEST_F(StartUpTest, CancelEndsBeforeAnyScannerAccess)
{
    ScriptedStartUpUi ui;
    EXPECT_EQ(Run(ui), "") << "the user's choice is no failure";
    EXPECT_EQ(ui.passwordPrompts, 1);
    EXPECT_EQ(ui.configRuns, 0);
    EXPECT_EQ(ui.mainRuns, 0);
    // Zero commands means that the device is left alone until a user level has been granted.
    EXPECT_EQ(m_sim.device->Commands(), 0);
    EXPECT_EQ(LogFileName(), m_log); // the log was started; nothing was written to it
    EXPECT_FALSE(std::filesystem::exists(m_log));
    EXPECT_EQ(Count("User = "), 0);
}

TEST_F(StartUpTest, KeyFileLevelConnectsAndRunsMainDialog)
{
    // Lower case and a trailing newline are both intended: the code must still match the hash made
    // from DELTA.
    TestEnvironment::WriteFile(m_keyFile, "delta\n");
    ScriptedStartUpUi ui;
    int level = 0;
    std::string identification;
    bool dump = false;
    ui.main = [&](CServiceToolApp& app) {
        level = app.UserLevel();
        identification = app.Scanner().IdentificationText();
        dump = app.Scanner().DumpFlag();
    };
    Run(ui);
    EXPECT_EQ(ui.passwordPrompts, 0);
    EXPECT_EQ(ui.configRuns, 0);
    EXPECT_EQ(ui.mainRuns, 1);
    EXPECT_EQ(level, 4);
    // The first 13 characters are the maker's 7, a space and the 5 of the model.
    EXPECT_EQ(identification.substr(0, 13), "NORVALE KV-70");
    EXPECT_TRUE(dump); // follows WRITELOG
    EXPECT_EQ(Count("User = FACTORY\r\n"), 1);
    // Together with the line above, this shows that the one user entry is the FACTORY one.
    EXPECT_EQ(Count("User = "), 1);
}

TEST_F(StartUpTest, NoScannerOffersRescanUntilFound)
{
    m_sim.device->SetAttached(false);
    ScriptedStartUpUi ui;
    ui.passwords = {std::string("alpha")};
    // The first run leaves the scanner detached, so the next connection attempt fails and the
    // dialog returns. The second run attaches it, and the attempt after that succeeds.
    ui.config = [&](CScanner&) {
        if (ui.configRuns == 2)
            m_sim.device->SetAttached(true);
        return true; // "&Rescan" ends the dialog with OK
    };
    Run(ui);
    EXPECT_EQ(ui.configRuns, 2);
    EXPECT_EQ(ui.mainRuns, 1);
}

TEST_F(StartUpTest, ClosingTheConfigDialogEndsTheProgram)
{
    m_sim.device->SetAttached(false);
    TestEnvironment::WriteFile(m_keyFile, "ALPHA");
    ScriptedStartUpUi ui;
    // No config callback is set, so the dialog returns false, which must end the program and not
    // start another scan.
    Run(ui);
    EXPECT_EQ(ui.configRuns, 1);
    EXPECT_EQ(ui.mainRuns, 0);
}

TEST_F(StartUpTest, UnsafeOrMissingAccessCodeFileIsRefusedWithAMessage)
{
    TestEnvironment::WriteFile(m_keyFile, "ALPHA");
    // The order matters: the writable case needs the file for its chmod, and the missing case then
    // deletes it.
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "writable by others");
        if (missing)
            ::unlink(m_codes.c_str());
        else
            ::chmod(m_codes.c_str(), 0666);
        ScriptedStartUpUi ui;
        // The program exits non-zero with this text on standard error.
        const std::string error = Run(ui);
        // A fatal check, because the next line reads the first entry.
        ASSERT_EQ(ui.errors.size(), 1u);
        // The text shown to the user and the one left in StartUpError must be identical.
        EXPECT_EQ(error, ui.errors[0]);
        EXPECT_NE(
            error.find(missing ? "cannot be read: No such file or directory" : "writable by group or others"),
            std::string::npos)
            << error;
        EXPECT_NE(error.find(m_codes), std::string::npos) << error;
        // The key file is valid here, yet neither it nor a password prompt may get past the
        // refused code file.
        EXPECT_EQ(ui.passwordPrompts, 0);
        EXPECT_EQ(ui.mainRuns, 0);
    }
    EXPECT_EQ(m_sim.device->Commands(), 0);
}

TEST(ServiceToolApp, DevicePatternsHoldOneBackslash)
{
    const std::vector<std::string> expected = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                               "STI\\NORVALE KV-30 USB"};
    EXPECT_EQ(CServiceToolApp::DevicePatterns(), expected);
    // 3 for STI, 1 backslash, 7 + 1 + 5 + 1 + 3 for the rest make 21. A doubled backslash would
    // give 22.
    EXPECT_EQ(CServiceToolApp::DevicePatterns()[0].size(), 21u);
    EXPECT_EQ(CServiceToolApp::DevicePatterns()[0][3], '\\');
}

// The dialogs' recorder: each record gets the scanner's identity as it reported itself
// and lands in the station file; a record that cannot be stored is told at once.
TEST_F(StartUpTest, TheRecorderOfTheDialogsKeepsTheScannersIdentityAndTellsWhatItCannotStore)
{
    TestEnvironment::WriteFile(m_keyFile, "delta\n");
    // The port is not a number, so the setting must be rejected with a warning. The password is
    // there to check that the warning does not repeat it.
    SettingsStore::WriteString("General", kRecordsUrlKey, "host=db1 password=Hidd3n port=notanumber x");
    ScriptedStartUpUi ui;
    std::vector<std::string> warnings;
    std::string warning;
    records::RecordResult stored, lost;
    ui.main = [&](CServiceToolApp& app) {
        warning = app.RecordsWarning();
        const std::string serial = app.Scanner().ReadSerialNumber();
        app.Recorder().SetWarning([&](const std::string& text) { warnings.push_back(text); });
        // The detail is JSON put together by hand; a serial number of DM000001 gives
        // {"serial":"DM000001"}.
        stored =
            app.Recorder().Record(records::OperationReport::Begin("serial", {"--set", serial})
                                      .End(records::Outcome::Passed, {}, R"({"serial":")" + serial + "\"}"));
        // The station file goes away under the program: the next record cannot be stored.
        const std::string file = records::StationFilePath();
        // A directory takes the place of the file. Removal alone would not do, since SQLite can
        // create a missing database file anew.
        std::filesystem::remove(file);
        std::filesystem::create_directories(file);
        lost = app.Recorder().Record(
            records::OperationReport::Begin("counters", {"--clear"}).End(records::Outcome::Passed));
        // Removes the now empty directory, so that later tests can have a station file at this
        // path again.
        std::filesystem::remove(file);
    };
    Run(ui);
    // Reset before the checks, because TearDown does not touch this setting and a fatal check
    // would leave it set for the next test.
    SettingsStore::WriteString("General", kRecordsUrlKey, "");
    EXPECT_NE(warning.find("Records URL"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("Hidd3n"), std::string::npos) << warning;
    // A rejected records URL must not keep a record out of the local station file.
    EXPECT_TRUE(stored.Stored()) << stored.error;
    EXPECT_FALSE(lost.Stored());
    // Exactly one warning: the stored record gives none, the lost one gives one.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("The record of this operation could not be stored"), std::string::npos);
    EXPECT_NE(warnings[0].find(records::StationFilePath()), std::string::npos) << warnings[0];
}

TEST_F(StartUpTest, ARecordOfTheDialogProgramHoldsTheScannerAsItReportedItself)
{
    TestEnvironment::WriteFile(m_keyFile, "delta\n");
    ScriptedStartUpUi ui;
    std::string id;
    ui.main = [&](CServiceToolApp& app) {
        // The returned text is not needed; the call makes the scanner report its serial number
        // before the record is made.
        app.Scanner().ReadSerialNumber();
        id = app.Recorder()
                 .Record(records::OperationReport::Begin("initialize").End(records::Outcome::Passed))
                 .id;
    };
    Run(ui);
    // Run has returned, so this store reads what reached the file and not something held by the
    // application.
    records::SqliteRecordStore store(records::StationFilePath());
    const auto record = store.Get(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->program, "toviktool");
    EXPECT_EQ(record->model, "KV-70");
    EXPECT_EQ(record->firmware, "1.05");
    EXPECT_EQ(record->serialNumber, "DM000001");
    EXPECT_EQ(record->operation, "initialize");
}
