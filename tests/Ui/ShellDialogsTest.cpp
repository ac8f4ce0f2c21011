/*
 * Runs the main, password and config dialogs as a user would, from single clicks up to a whole
 * program start. A hook is called for the dialogs as they are shown and acts inside them. It must
 * also end them, because the call that opened a modal dialog returns only then. MainDialogTest
 * runs the main dialog at a given user level, and StartUpDialogTest covers the steps before it:
 * access code, search for a scanner, level. The last tests start built programs as separate
 * processes and are skipped where those are not built.
 */
#include "ShellUiFixture.h"

#include "Base/AccessCodes.h"
#include "Base/UserLevel.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/CounterTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Scanner/MessageQueue.h"
#include "Shell/Ui/ConfigDialog.h"
#include "Shell/Ui/DialogStartUpUi.h"
#include "Shell/Ui/MainDialog.h"
#include "Shell/Ui/PasswordDialog.h"
#include "Support/AdjustmentTableBytes.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Version.h"

#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An access code file of one code, installed read-only for others as the program wants it.
void WriteAccessCodeFile(const std::string& path, const std::string& level, const std::string& code)
{
    // One line holds the level name and the hash of the code, so the code itself does not appear
    // in the file.
    TestEnvironment::WriteFile(path, level + " " + AccessCodes::HashCode(code, true) + "\n");
    ::chmod(path.c_str(), 0644);
}

// The whole text of a line edit is in view: none of it scrolled out at either end.
bool TextFitsItsEdit(QWidget* widget)
{
    // The cast gives null for a widget that is no line edit, and the answer is then false.
    auto* edit = qobject_cast<QLineEdit*>(widget);
    if (!edit)
        return false;
    const QMargins margins = edit->textMargins();
    // The frame takes its width on both sides, hence the factor 2. An edit without a frame loses
    // nothing.
    const int frame = edit->hasFrame() ? 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    const int room =
        edit->width() - margins.left() - margins.right() - frame - 4; // 4: the edit's inner margin
    return edit->fontMetrics().horizontalAdvance(edit->text()) <= room;
}

// Every button of the main dialog whose visibility depends on the level.
const int kLevelButtons[] = {IDC_TEST,           IDC_TEST_SCAN, IDC_CMOS_MONITOR, IDC_ADCON,    IDC_HARDWARE,
                             IDC_INFRARED_LIGHT, IDC_CLEAR,     IDC_INITIALIZE,   IDC_SERIAL_NO};
// Shown at every level.
const int kAlwaysButtons[] = {IDC_ALL_ADJUSTMENT,
                              IDC_ANAPRO_ADJUSTMENT,
                              IDC_REGISTRATION_ADJUSTMENT,
                              IDC_DFD_ADJUSTMENT,
                              IDC_FIRM_LOAD,
                              IDC_CLOSE,
                              IDC_DCON_CHECK,
                              IDC_CHECK_DEVICE,
                              IDC_IMPRINT_REGISTRATION,
                              IDC_ABOUT,
                              IDC_CHANGE};

// Base of the main dialog tests. It pairs a connected scanner with a helper that separates the
// main dialog from those opened over it.
class MainDialogTest : public ShellUiTest {
protected:
    // Runs the main dialog; the action acts as the user and must end the dialog.
    int RunMain(int level, const std::function<void(CMainDialog&)>& action,
                const std::function<void(Dialog&)>& others = {})
    {
        CMainDialog dialog(*m_scanner, m_recorder, level);
        // The hook sees the main dialog and its children alike, and the address tells them apart.
        // Without a handler a child is cancelled at once, so a test that does not care about it
        // cannot hang.
        ScopedDialogShownHook hook([&](Dialog& shown) {
            if (&shown == &dialog)
                action(dialog);
            else if (others)
                others(shown);
            else
                shown.EndDialog(IDCANCEL);
        });
        return ShowModalTranslated(dialog, IDD_MAIN);
    }
};

} // namespace

TEST_F(MainDialogTest, ButtonsByUserLevel)
{
    Connect();
    struct Case {
        int level;
        std::vector<int> shown; // of kLevelButtons
        int initializeHeight;
    };
    // Level 2 shows none of these buttons, level 4 three and level 5 the full list. The height of
    // Initialize is 27 at level 4 and 14 otherwise, and it is checked even where the button is
    // hidden.
    const Case cases[] = {
        {2, {}, 14},
        {4, {IDC_CLEAR, IDC_INITIALIZE, IDC_SERIAL_NO}, 27},
        {5, std::vector<int>(std::begin(kLevelButtons), std::end(kLevelButtons)), 14},
    };
    for (const Case& c : cases) {
        RunMain(c.level, [&](CMainDialog& dialog) {
            for (int id : kLevelButtons) {
                // Visible and enabled must agree: a hidden button that stayed enabled could still
                // be reached by its mnemonic.
                const bool expected = std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end();
                EXPECT_EQ(dialog.IsItemVisible(id), expected) << "level " << c.level << " id " << id;
                EXPECT_EQ(dialog.IsItemEnabled(id), expected) << "level " << c.level << " id " << id;
            }
            for (int id : kAlwaysButtons)
                EXPECT_TRUE(dialog.IsItemVisible(id) && dialog.IsItemEnabled(id)) << id;
            const ItemRect init = dialog.GetItemRect(IDC_INITIALIZE);
            EXPECT_EQ(init.x, 157);
            EXPECT_EQ(init.y, 141);
            EXPECT_EQ(init.cx, 75);
            EXPECT_EQ(init.cy, c.initializeHeight) << "level " << c.level;
            Screenshot(dialog, "main-level-" + std::to_string(c.level) + ".png", "TovikTool");
            EXPECT_EQ(MnemonicClashes(dialog), "") << "level " << c.level;
            dialog.EndDialog(IDCANCEL);
        });
    }
}

TEST_F(MainDialogTest, StatusLineAndCountFromTheScanner)
{
    CScanner& scanner = Connect();
    // Written before the dialog opens, because the dialog reads the count while it is being set
    // up.
    scanner.WriteTotalCount(4321);
    RunMain(2, [&](CMainDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "4321");
        const std::string serial = scanner.ReadSerialNumber();
        EXPECT_FALSE(serial.empty());
        EXPECT_EQ(dialog.GetItemText(IDC_STATUS_LINE),
                  scanner.IdentificationText() + "        Serial No : " + serial);
        const auto items = dialog.SysMenuItems();
        // The menu holds just the items the dialog adds: a separator and the About entry.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].first, 0); // separator
        EXPECT_EQ(items[1], std::make_pair(IDM_ABOUTBOX, std::string("&About Service Tool...")));
        dialog.EndDialog(IDCANCEL);
    });
}

TEST_F(MainDialogTest, DownloadModeShowsNoSerialAndZeroCount)
{
    VirtualScannerOptions options;
    // The scanner starts in its boot program, where it still identifies itself but gives no serial
    // number or count.
    options.startInBootProgram = true;
    CScanner& scanner = Connect(options);
    ASSERT_TRUE(scanner.DownloadMode());
    RunMain(5, [&](CMainDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "0");
        EXPECT_EQ(dialog.GetItemText(IDC_STATUS_LINE), scanner.IdentificationText() + "        Serial No : ");
        EXPECT_EQ(scanner.IdentificationText().size(), 28u);
        dialog.EndDialog(IDCANCEL);
    });
}

// When the main dialog opens, a table in flash that a stopped write-back cut short is said
// in a warning box with what to run; a whole table is not mentioned.
TEST_F(MainDialogTest, AStoredTableCutShortIsSaidWhenTheDialogOpens)
{
    CScanner& scanner = Connect();
    const AdjustmentTableBytes::Table table = AdjustmentTableBytes::Make();
    // The first pass stores the whole table and expects silence. The second stores its first 3072
    // bytes and expects the warning.
    for (size_t length : {table.bytes.size(), size_t(3072)}) {
        SCOPED_TRACE(length);
        // Erased before each write, or the tail of the whole table from the first pass would still
        // be there and complete the short one.
        scanner.EraseFlash(0x80000);
        scanner.WriteFlash(0x80000, ByteBuffer(table.bytes.data(), int32_t(length)));
        // Empties the status queue, so messages from preparing the flash do not reach the dialog.
        while (scanner.StatusQueue().Pop()) {
        }
        m_answers.Clear();
        m_answers.AnswerMessageBox(IDOK);
        RunMain(2, [&](CMainDialog& dialog) { dialog.EndDialog(IDCANCEL); });
        const auto questions = m_answers.Questions();
        if (length == table.bytes.size()) {
            EXPECT_TRUE(questions.empty());
            continue;
        }
        ASSERT_EQ(questions.size(), 1u);
        // The warning names the flash address and the record where the table breaks off, and then
        // the adjustment to run.
        EXPECT_NE(questions[0].text.find("incomplete at 0x80000: record 2 (gray200)"), std::string::npos)
            << questions[0].text;
        EXPECT_NE(questions[0].text.find("\"Anapro Adjustment(J) ...\""), std::string::npos)
            << questions[0].text;
        // In a message box type the bits under 0xF0 choose the icon. The mask leaves out the bits
        // for the buttons.
        EXPECT_EQ(questions[0].type & 0xF0, MB_ICONWARNING);
        EXPECT_EQ(questions[0].ownerTemplateId, IDD_MAIN);
    }
}

// A scanner that is not connected (lost in a restart) is shown as such, not with the
// identification of the scanner it was.
TEST_F(MainDialogTest, AScannerThatIsNotConnectedSaysSo)
{
    CScanner& scanner = Connect();
    // The scanner was connected first and then closed, so an identification read earlier could
    // still be around. The status line must not show it.
    scanner.Close();
    RunMain(5, [&](CMainDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "0");
        EXPECT_EQ(dialog.GetItemText(IDC_STATUS_LINE), "The scanner is not connected.");
        dialog.EndDialog(IDCANCEL);
    });
}

TEST_F(MainDialogTest, ClearInTheWaitDialogAndInitialize)
{
    CScanner& scanner = Connect();
    bool waitShown = false;
    RunMain(
        4,
        [&](CMainDialog& dialog) {
            scanner.WriteTotalCount(77);
            // The count was changed directly on the scanner, and the dialog shows it only after it
            // has read it again.
            dialog.RefreshStatus();
            EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "77");
            // The click returns once the wait dialog has gone, so the flag and the new count can
            // be checked right after it.
            dialog.SimulateClick(IDC_CLEAR);
            EXPECT_TRUE(waitShown);
            EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "0");
            scanner.WriteTotalCount(88);
            dialog.SimulateClick(IDC_INITIALIZE);
            EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "0");
            // The field already showed 0 before Initialize, so this read is what proves that the
            // 88 is gone.
            EXPECT_EQ(scanner.ReadTotalCount(), 0u);
            dialog.EndDialog(IDCANCEL);
        },
        [&](Dialog& shown) {
            // The wait dialog is not ended here. It closes by itself when the work is done.
            if (shown.TemplateId() == kWaitDialogTemplateId) {
                waitShown = true;
                EXPECT_EQ(shown.GetItemText(kWaitDialogTextId), "Wait...");
                Screenshot(shown, "wait-dialog.png", ""); // no caption bar
            }
        });
    EXPECT_EQ(m_answers.UnexpectedQuestions(), 0);
    EXPECT_EQ(m_recorder.Summary(), (std::vector<std::string>{"counters passed", "initialize passed"}));
    EXPECT_EQ(m_recorder.reports.at(0).arguments, (std::vector<std::string>{"--clear"}));
}

// While "C&lear" talks to the scanner in the wait dialog, the main dialog takes nothing:
// no click, no mnemonic, no accelerator, no Escape, from the window system or as the
// layer's simulated user.
TEST_F(MainDialogTest, TheWaitDialogBlocksTheMainDialogWhileItRuns)
{
    CScanner& scanner = Connect();
    scanner.WriteTotalCount(55);
    std::vector<int> shown;
    bool waited = false;
    const int result = RunMain(
        4,
        [&](CMainDialog& dialog) {
            // Holding the commands keeps the clear unfinished and the wait dialog up while the
            // other callback tries its input. That callback releases them at its end.
            m_sim->device->HoldCommands(true);
            dialog.SimulateClick(IDC_CLEAR);
            EXPECT_TRUE(waited);
            EXPECT_TRUE(dialog.IsModalRunning());
            EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "0"); // the clear itself went through
            dialog.EndDialog(IDCANCEL);
        },
        [&](Dialog& other) {
            shown.push_back(other.TemplateId());
            // A dialog opened by input that got through is noted and cancelled, so the test fails
            // on the list of shown dialogs instead of hanging.
            if (other.TemplateId() != kWaitDialogTemplateId) {
                other.EndDialog(IDCANCEL);
                return;
            }
            waited = true;
            Dialog& main = *other.Parent();
            // The events go to the native window and not to a widget, so they take the route of
            // real input, on which Qt applies modal blocking.
            QWindow* window = main.Widget()->windowHandle();
            ASSERT_NE(window, nullptr);
            auto centre = [&](int id) { return main.ItemWidget(id)->geometry().center(); };
            QTest::mouseClick(window, Qt::LeftButton, {}, centre(IDC_CHANGE));
            QTest::mouseClick(window, Qt::LeftButton, {}, centre(IDC_CLOSE));
            QTest::keyClick(window, Qt::Key_G, Qt::AltModifier); // "Chan&ge"
            QTest::keyClick(window, Qt::Key_F1);
            QTest::keyClick(window, Qt::Key_Escape);
            QTest::keyClick(window, Qt::Key_Return);
            // The same attempts again through the layer's own simulated user, which does not pass
            // through the window system and needs its own block.
            main.SimulateClick(IDC_CHANGE);
            main.SimulateKey("F1");
            main.SimulateKey("Escape");
            main.SimulateClose();
            EXPECT_TRUE(main.IsBlockedByModalDialog());
            EXPECT_FALSE(other.IsBlockedByModalDialog());
            // The condition is never true, so this just runs the event loop for 200 ms. Input that
            // was merely delayed would take effect in that time.
            WaitFor([] { return false; }, 200);
            EXPECT_TRUE(main.IsModalRunning());
            EXPECT_TRUE(other.IsModalRunning());
            m_sim->device->HoldCommands(false);
        });
    EXPECT_EQ(result, IDCANCEL);
    // The change counter dialog would appear here if a click or mnemonic had got through.
    EXPECT_EQ(shown, std::vector<int>{kWaitDialogTemplateId});
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_answers.Questions().empty()) << m_answers.Questions().front().text;
}

TEST_F(MainDialogTest, ChangeAndSerialNoRefreshTheStatusWhenTheyEnd)
{
    Connect();
    std::vector<int> opened;
    RunMain(
        4,
        [&](CMainDialog& dialog) {
            dialog.SimulateClick(IDC_CHANGE);
            // 3000000000 is above the signed 32-bit limit of 2147483647 and would turn negative in
            // a signed conversion.
            EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "3000000000"); // unsigned, as the scanner keeps it
            EXPECT_TRUE(TextFitsItsEdit(dialog.ItemWidget(IDC_TOTAL_COUNT)));
            dialog.SimulateClick(IDC_SERIAL_NO);
            const std::string status = dialog.GetItemText(IDC_STATUS_LINE);
            // Guards the subtraction below. The tail is 28 characters: 8 blanks, 12 for "Serial No
            // : " and 8 for the number.
            ASSERT_GE(status.size(), 28u);
            EXPECT_EQ(status.substr(status.size() - 28), "        Serial No : DM777777");
            dialog.EndDialog(IDCANCEL);
        },
        [&](Dialog& shown) {
            opened.push_back(shown.TemplateId());
            EXPECT_EQ(shown.Parent()->TemplateId(), IDD_MAIN); // owned by the main dialog
            if (shown.TemplateId() == IDD_CHANGE_COUNTER) {
                shown.SimulateTyping(IDC_EDIT_TOTAL, "3000000000");
                shown.SimulateClick(IDC_SET_TOTAL);
            } else {
                shown.SimulateTyping(IDC_SERIAL_EDIT, "DM777777");
                shown.SimulateClick(IDC_SERIAL_SET);
            }
            // Setting the value leaves the child open. It is closed through Cancel, and the main
            // dialog must refresh after that ending too.
            shown.SimulateClick(IDCANCEL);
        });
    EXPECT_EQ(opened, (std::vector<int>{IDD_CHANGE_COUNTER, IDD_SERIAL_NUMBER}));
}

TEST_F(MainDialogTest, CommandErrorsWhileClearingAreDropped)
{
    CScanner& scanner = Connect();
    scanner.WriteTotalCount(5);
    RunMain(5, [&](CMainDialog& dialog) {
        // Detached after the dialog has opened, so opening works and the two clicks meet the
        // failure.
        m_sim->device->SetAttached(false);
        dialog.SimulateClick(IDC_CLEAR);
        dialog.SimulateClick(IDC_INITIALIZE);
        // The scanner held 5, so the 0 stands for a count that could not be read and not for a
        // successful clear.
        EXPECT_EQ(dialog.GetItemText(IDC_TOTAL_COUNT), "0"); // nothing could be read
        EXPECT_TRUE(dialog.IsModalRunning());
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(m_answers.Questions().empty()); // no message
    m_sim->device->SetAttached(true);
    // but the records say what happened
    EXPECT_EQ(m_recorder.Summary(), (std::vector<std::string>{"counters failed", "initialize failed"}));
}

TEST_F(MainDialogTest, F1StartsAllAdjustmentAtEveryLevel)
{
    Connect();
    for (int level : {2, 4, 5}) {
        // Questions are collected across runs, so they are cleared for each level to keep the
        // count at one.
        m_answers.Clear();
        std::vector<int> opened;
        RunMain(
            level,
            [&](CMainDialog& dialog) {
                dialog.SimulateKey("F1");
                dialog.EndDialog(IDCANCEL);
            },
            [&](Dialog& shown) {
                // The run window: Escape stops the run at its first safe point.
                opened.push_back(shown.TemplateId());
                // The key only asks for a stop. The run ends itself and then reports the state of
                // the scanner in its last message.
                shown.SimulateKey("Escape");
            });
        EXPECT_EQ(opened, std::vector<int>{148}) << level;
        // The run's last message: stopped, and where the scanner is.
        const auto questions = m_answers.Questions();
        // Exactly one message is expected, so stopping may not ask for confirmation either.
        ASSERT_EQ(questions.size(), 1u) << level;
        EXPECT_EQ(questions[0].text,
                  "The adjustment was stopped; nothing was written to the flash. The scanner runs "
                  "its main firmware and is ready.")
            << level;
    }
}

TEST_F(MainDialogTest, AboutFromButtonAndSystemMenu)
{
    Connect();
    int abouts = 0;
    RunMain(
        2,
        [&](CMainDialog& dialog) {
            dialog.SimulateClick(IDC_ABOUT);
            dialog.SendSysCommand(IDM_ABOUTBOX);
            // Windows uses the low four bits of a system command for itself, so the command has to
            // be recognised with them set.
            dialog.SendSysCommand(IDM_ABOUTBOX | 0x5); // the low four bits do not count
            dialog.EndDialog(IDCANCEL);
        },
        [&](Dialog& shown) {
            EXPECT_EQ(shown.TemplateId(), IDD_ABOUTBOX);
            EXPECT_EQ(shown.GetItemText(IDC_ABOUT_VERSION),
                      std::string("Service Tool for KV-30/70 ") + TOVIK_VERSION_STRING);
            if (abouts++ == 0)
                Screenshot(shown, "about.png", "TovikTool");
            shown.SimulateClick(IDOK);
        });
    // One About from the button and two from the system menu.
    EXPECT_EQ(abouts, 3);
}

TEST_F(MainDialogTest, CloseSavesSettingsAndEnds)
{
    CScanner& scanner = Connect();
    const int result = RunMain(2, [&](CMainDialog& dialog) {
        // This message serves as a marker. Saving the settings empties the queue, so whether it is
        // still there tells whether they were saved.
        scanner.PostStatus("left in the queue");
        dialog.SimulateClick(IDC_CLOSE);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(scanner.StatusQueue().Pop()); // SaveCalibrationSettings empties the status queue
}

TEST_F(MainDialogTest, OtherWaysToEndDoNotSaveTheSettings)
{
    CScanner& scanner = Connect();
    // Escape, Return and the close box all end the dialog. Return must not act as a click on
    // Close, which would save.
    const std::vector<std::function<void(Dialog&)>> ways = {
        [](Dialog& d) { d.SimulateKey("Escape"); },
        [](Dialog& d) { d.SimulateKey("Return"); },
        [](Dialog& d) { d.SimulateClose(); },
    };
    for (size_t i = 0; i < ways.size(); ++i) {
        // Cleared before the marker is posted, so the message found afterwards is the one from
        // this pass.
        scanner.StatusQueue().Clear();
        scanner.PostStatus("still queued");
        RunMain(2, [&](CMainDialog& dialog) { ways[i](dialog); });
        EXPECT_TRUE(scanner.StatusQueue().Pop()) << "way " << i; // no SaveCalibrationSettings
    }
}

TEST_F(MainDialogTest, DeviceNodesChangedHoldsTheDialog)
{
    Connect();
    RunMain(2, [&](CMainDialog& dialog) {
        QElapsedTimer timer;
        timer.start();
        // The call returns only after the wait, so the time around it measures how long the dialog
        // was held.
        dialog.SendDeviceChange(DeviceChange{DBT_DEVNODES_CHANGED, {}, {}});
        EXPECT_GE(timer.elapsed(), 1450);
        timer.restart();
        // An arrival is a different event and must come back without that wait. The limit of 1000
        // ms leaves room for a slow machine.
        dialog.SendDeviceChange(DeviceChange{DBT_DEVICEARRIVAL, "x", "y"});
        EXPECT_LT(timer.elapsed(), 1000);
        dialog.EndDialog(IDCANCEL);
    });
}

TEST_F(MainDialogTest, FirmLoadOpensTheFirmLoadDialog)
{
    Connect();
    // An empty path is the scripted form of a cancelled file dialog.
    m_answers.AnswerFileDialog(""); // the user cancels the choice of file
    RunMain(2, [&](CMainDialog& dialog) {
        dialog.SimulateClick(IDC_FIRM_LOAD);
        dialog.EndDialog(IDCANCEL);
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, ScriptedUiServices::Kind::OpenFile);
    EXPECT_EQ(questions[0].ownerTemplateId, 146);
    EXPECT_EQ(m_answers.UnexpectedQuestions(), 0);
}

TEST_F(MainDialogTest, GermanLanguageFile)
{
    Connect();
    // Set before the dialog is built, since its texts are translated when it is shown.
    UseGermanFixture();
    RunMain(5, [&](CMainDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_CLOSE), "&Schließen");
        EXPECT_EQ(dialog.GetItemText(IDC_ALL_ADJUSTMENT), "&Alle Justierungen");
        // A text without an entry in the language file keeps its English wording.
        EXPECT_EQ(dialog.GetItemText(IDC_TEST), "Test(&y)"); // no entry
        EXPECT_EQ(dialog.SysMenuItems().back().second, "&Info über Service Tool...");
        EXPECT_EQ(dialog.Widget()->font().family().toStdString(), "DejaVu Sans");
        Screenshot(dialog, "main-level-5-german.png", "TovikTool"); // empty translation: English
        EXPECT_EQ(MnemonicClashes(dialog), "");
        dialog.EndDialog(IDCANCEL);
    });
}

TEST_F(MainDialogTest, TranslatedDialogFont)
{
    Connect();
    const std::string dir = TestEnvironment::MakeTempDir("font");
    struct Case {
        const char* text;
        const char* face;
        int points;
    };
    // The entry is a face and an optional size after a slash. Without a size, 8 points are used.
    for (const Case& c : {Case{"Tahoma/9", "Tahoma", 9}, Case{"DejaVu Serif", "DejaVu Serif", 8}}) {
        const std::string text =
            std::string("1033=English\r\n1031=German\r\n\r\nEnglish=MS Sans Serif/8\r\nGerman=") + c.text +
            "\r\n";
        // The file is written as UTF-16 with the low byte first, starting with its byte order
        // mark. Adding a zero byte to each character is enough because the text is plain ASCII.
        std::string utf16 = "\xFF\xFE";
        for (char ch : text) {
            utf16.push_back(ch);
            utf16.push_back('\0');
        }
        TestEnvironment::WriteFile(dir + "/ServiceTool.LOC", utf16);
        SetLanguageFileCandidates({dir + "/ServiceTool.LOC"});
        // Both passes write to the same path, so the file loaded before has to be dropped or the
        // second pass would still see the first font.
        ResetLanguageFile();
        // 2055 is 0x807 and 1031 is 0x407: different regions with the same primary language, 7.
        SetLanguageId(2055); // German (Switzerland) takes the 1031 entry
        RunMain(2, [&](CMainDialog& dialog) {
            const QFont font = dialog.Widget()->font();
            EXPECT_EQ(font.family().toStdString(), c.face);
            EXPECT_EQ(font.pointSize(), c.points) << c.text;
            dialog.EndDialog(IDCANCEL);
        });
    }
}

// ---- Password and Config dialogs ----

class StartUpDialogTest : public ShellUiTest {};

TEST_F(StartUpDialogTest, PasswordDialogRepeatsUntilAValidCode)
{
    const std::string dir = TestEnvironment::MakeTempDir("password");
    const std::string path = dir + "/codes";
    WriteAccessCodeFile(path, "ADMIN", "ECHO");
    AccessCodes codes;
    std::string error;
    ASSERT_TRUE(codes.Load(path, error)) << error;

    // The code was stored as "ECHO", so case does not count but the blank in "echo " does. Two
    // refusals lead to a third prompt.
    const std::vector<std::string> typed = {"wrong", "echo ", "echo"};
    int shown = 0;
    ScopedDialogShownHook hook([&](Dialog& dialog) {
        EXPECT_EQ(dialog.TemplateId(), IDD_PASSWORD);
        EXPECT_EQ(dialog.GetItemText(IDC_PASSWORD), ""); // empty each time
        // The field must hide what is typed, which is checked on the Qt widget itself.
        auto* edit = dynamic_cast<QLineEdit*>(dialog.ItemWidget(IDC_PASSWORD));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        dialog.SimulateTyping(IDC_PASSWORD, typed[static_cast<size_t>(shown)]);
        if (shown == 0)
            Screenshot(dialog, "password.png", "Password");
        ++shown;
        dialog.SimulateKey("Return");
    });
    CDialogStartUpUi ui;
    // The key file does not exist, so the level has to come from the prompt. ADMIN gives level 5.
    EXPECT_EQ(SettleUserLevel(codes, dir + "/none.KEY", [&] { return ui.AskPassword(); }), 5);
    EXPECT_EQ(shown, 3);
}

TEST_F(StartUpDialogTest, PasswordCancelAndClose)
{
    for (int way = 0; way < 3; ++way) {
        ScopedDialogShownHook hook([&](Dialog& dialog) {
            // Text is typed before leaving to show that it is thrown away: the result is no value,
            // not "text".
            dialog.SimulateTyping(IDC_PASSWORD, "text");
            if (way == 0)
                dialog.SimulateClick(IDCANCEL);
            else if (way == 1)
                dialog.SimulateKey("Escape");
            else
                dialog.SimulateClose();
        });
        CPasswordDialog dialog;
        EXPECT_EQ(dialog.Ask(), std::nullopt) << way;
    }
}

TEST_F(StartUpDialogTest, ConfigDialogRescanAndClose)
{
    CScanner& scanner = Connect();
    CDialogStartUpUi ui;
    {
        // Each block has its own hook, which is gone before the next one is set. Rescan gives
        // true, while the close box and Escape give false.
        ScopedDialogShownHook hook([&](Dialog& dialog) {
            Screenshot(dialog, "config.png", "Config");
            dialog.SimulateClick(IDC_RESCAN);
        });
        EXPECT_TRUE(ui.RunConfigDialog(scanner));
    }
    {
        ScopedDialogShownHook hook([&](Dialog& dialog) { dialog.SimulateClose(); });
        EXPECT_FALSE(ui.RunConfigDialog(scanner));
    }
    {
        ScopedDialogShownHook hook([&](Dialog& dialog) { dialog.SimulateKey("Escape"); });
        EXPECT_FALSE(ui.RunConfigDialog(scanner));
    }
}

TEST_F(StartUpDialogTest, GermanStartUpDialogs)
{
    CScanner& scanner = Connect();
    UseGermanFixture();
    CDialogStartUpUi ui;
    // One hook serves both dialogs and tells them apart by template id. Closing them gives false
    // for Config and no value for the password.
    ScopedDialogShownHook hook([&](Dialog& dialog) {
        if (dialog.TemplateId() == IDD_CONFIG) {
            EXPECT_EQ(dialog.GetItemText(IDC_RESCAN), "&Neu suchen");
            Screenshot(dialog, "config-german.png", "Konfiguration");
        } else {
            EXPECT_EQ(dialog.GetItemText(IDCANCEL), "Abbrechen");
            Screenshot(dialog, "password-german.png", "Kennwort");
        }
        dialog.SimulateClose();
    });
    EXPECT_FALSE(ui.RunConfigDialog(scanner));
    EXPECT_EQ(ui.AskPassword(), std::nullopt);
}

// The whole start-up with the real dialogs: Password, main dialog, Close.
TEST_F(StartUpDialogTest, WholeStartUpWithDialogs)
{
    // The device is only created here and not connected, because the application has to find and
    // open it itself.
    m_sim = std::make_unique<SimulatedScanner>();
    const std::string dir = TestEnvironment::MakeTempDir("whole");
    const std::string codes = dir + "/access-codes";
    WriteAccessCodeFile(codes, "FACTORY", "DELTA");

    std::vector<int> shown;
    ScopedDialogShownHook hook([&](Dialog& dialog) {
        shown.push_back(dialog.TemplateId());
        if (dialog.TemplateId() == IDD_PASSWORD) {
            dialog.SimulateTyping(IDC_PASSWORD, "delta");
            dialog.SimulateClick(IDOK);
        } else if (dialog.TemplateId() == IDD_MAIN) {
            // Initialize without Test is the picture of level 4, which the FACTORY code must lead
            // to.
            EXPECT_TRUE(dialog.IsItemVisible(IDC_INITIALIZE));
            EXPECT_FALSE(dialog.IsItemVisible(IDC_TEST));
            EXPECT_NE(dialog.GetItemText(IDC_STATUS_LINE).find("Serial No : DM"), std::string::npos);
            dialog.SimulateClick(IDC_CLOSE);
        } else {
            // An unexpected dialog is reported and then ended, so the test fails instead of
            // waiting for input.
            ADD_FAILURE() << "unexpected dialog " << dialog.TemplateId();
            dialog.EndDialog(IDCANCEL);
        }
    });
    CServiceToolApp app;
    // No file is written at this path, so the application has to ask for the code.
    app.SetKeyFilePath(dir + "/toviktool.KEY");
    app.SetAccessCodePath(codes);
    CDialogStartUpUi ui;
    app.Run(ui);
    EXPECT_EQ(shown, (std::vector<int>{IDD_PASSWORD, IDD_MAIN}));
    EXPECT_EQ(app.UserLevel(), 4);

    // the device was let go: another scanner object can take it at once
    CScanner other;
    // The application object still exists here, so Run itself must have released the device and
    // not the destructor.
    EXPECT_TRUE(other.Connect(CServiceToolApp::DevicePatterns()));
    other.Close();
}

// No scanner at start: the Config dialog waits; a tovik-vscanner appears in the socket
// directory, "&Rescan" finds it and the main dialog shows it.
TEST_F(StartUpDialogTest, RescanFindsAVscannerThatAppearsInTheSocketDirectory)
{
    const std::string program = BuiltProgram("tovik-vscanner");
    if (::access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string dir = TestEnvironment::MakeTempDir("rescan");
    const std::string devices = dir + "/devices";
    std::string error;
    ASSERT_TRUE(SocketProtocol::PreparePrivateDirectory(devices, error)) << error;
    // Changes where devices are looked for in the whole process, which is why the provider is
    // reset near the end of the test.
    ASSERT_TRUE(UseDeviceDirectory(devices, &error)) << error;
    // The key file holds the code that matches SERVICE, so no password dialog comes up and the
    // level is 2.
    TestEnvironment::WriteFile(dir + "/toviktool.KEY", "kilo\n");
    const std::string codes = dir + "/access-codes";
    WriteAccessCodeFile(codes, "SERVICE", "KILO");

    std::unique_ptr<BackgroundProcess> server;
    std::vector<int> shown;
    ScopedDialogShownHook hook([&](Dialog& dialog) {
        shown.push_back(dialog.TemplateId());
        if (dialog.TemplateId() == IDD_CONFIG) {
            // Started only once the Config dialog is up, so the first search is certain to have
            // found no device.
            server = std::make_unique<BackgroundProcess>(
                program, std::vector<std::string>{"--device-dir", devices, "--model", "KV-30"});
            // Waits for the socket to appear, up to 200 * 20 ms = 4 seconds, and then clicks in
            // either case. Clicking too early would bring the Config dialog up again.
            for (int i = 0; i < 200 && ::access((devices + "/KV-30.sock").c_str(), F_OK) != 0; ++i)
                ::usleep(20000);
            dialog.SimulateClick(IDC_RESCAN);
        } else if (dialog.TemplateId() == IDD_MAIN) {
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix.
            EXPECT_EQ(dialog.GetItemText(IDC_STATUS_LINE).rfind("NORVALE KV-30", 0), 0u)
                << dialog.GetItemText(IDC_STATUS_LINE);
            dialog.SimulateClick(IDC_CLOSE);
        } else {
            dialog.EndDialog(IDCANCEL);
        }
    });
    CServiceToolApp app;
    app.SetKeyFilePath(dir + "/toviktool.KEY");
    app.SetAccessCodePath(codes);
    CDialogStartUpUi ui;
    app.Run(ui);
    EXPECT_EQ(shown, (std::vector<int>{IDD_CONFIG, IDD_MAIN}));
    EXPECT_EQ(app.UserLevel(), 2);
    // An empty provider undoes the change of the device directory for the tests that follow in
    // this process.
    SetStillImageProvider({});
    ASSERT_TRUE(server);
    // The server must end with status 0 when it is stopped, not by a crash that would otherwise go
    // unnoticed.
    EXPECT_EQ(server->Stop(), 0);
}

// The dialog program where it cannot show windows: one line and exit status 2, not
// Qt's abort. The display it is given cannot exist on any machine (a display name needs a
// number), so the test never meets a real one.
TEST(DialogProgram, WithoutAUsableDisplaySaysSoInOneLineAndExits2)
{
    const std::string program = BuiltProgram("toviktool");
    if (::access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "toviktool is not built";
    struct Case {
        std::optional<std::string> display; // nullopt: unset
        const char* expected;
    };
    for (const Case& c :
         {Case{std::nullopt, "toviktool: no display: DISPLAY and WAYLAND_DISPLAY are not set"},
          Case{":none", "toviktool: the display cannot be opened (DISPLAY=:none)"}}) {
        ProcessOptions options;
        // A limit for the case that the program does start and waits for a user.
        options.deadline = std::chrono::seconds(30);
        // No value removes the variable. QT_QPA_PLATFORM is removed too, because an inherited
        // platform without a display would let the program run.
        options.environment = {
            {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
        const ProcessResult r = RunProcess(program, {"--simulate"}, options);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // Just the beginning is compared; the newline count below then makes sure that nothing
        // follows on a second line.
        EXPECT_EQ(r.err.rfind(c.expected, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}
