/*
 * Runs the Dcon check dialog against the virtual scanner and compares what it shows with what the
 * device reports and what it was sent. Run builds a fresh dialog and returns once it has closed,
 * so expectations after Run see what closing left behind. The sensor pictures follow the dialog's
 * own polling, so a test changes the device or steps the clock first and then waits with
 * ShowsDevice. Motor commands are read from the device's trace, which NewCommands and
 * NewCommandTexts consume, so a call before an action sets the starting point.
 */
#include "DiagnosticsUiFixture.h"

#include "Base/SettingsStore.h"
#include "Diagnostics/Ui/DconCheckDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <QImage>
#include <QLabel>

namespace {

// Single bits of the scanner's status word. ShownWord uses the same positions, so the two can be
// compared under one mask.
constexpr uint32_t kDoor = 0x04000000, kRegist = 0x02000000, kFeed = 0x01000000, kLoop = 0x100, kCover = 0x4;

class DconCheckTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
    }
    // The level decides which buttons the dialog offers. An action that leaves the dialog open is
    // fine: RunDialog cancels it afterwards.
    int Run(int level, const std::function<void(CDconCheckDialog&)>& action)
    {
        CDconCheckDialog dialog(*m_scanner, m_recorder, level);
        return RunDialog<CDconCheckDialog>(dialog, IDD_DCON_CHECK, action);
    }
    // Waits until the pictures show what the device's sensors say now.
    static bool ShowsDevice(CDconCheckDialog& dialog, CScanner& scanner)
    {
        const uint32_t mask = kDoor | kRegist | kFeed | kLoop | kCover;
        // The device is read once, before the wait, so the caller has to finish changing it first.
        // A later change would leave the wait comparing with an old word.
        const uint32_t now = scanner.ReadStatusWord() & mask;
        return WaitFor([&] { return (dialog.ShownWord() & mask) == now; });
    }
    // Asks the scanner, not the dialog, so the LED tests see what really arrived at the device.
    uint8_t LedByte() { return uint8_t(m_scanner->ReadScannerState().second & 0xFF); }
};

// The picture shown in a sensor control, as an image.
QImage PictureOf(Dialog& dialog, int id)
{
    // A control that is not a label gives a null image, and two null images compare equal.
    // Comparing pictures therefore means something only because ControlsByUserLevel also expects a
    // size of 48 x 48.
    auto* label = qobject_cast<QLabel*>(dialog.ItemWidget(id));
    return label ? label->pixmap().toImage() : QImage();
}

} // namespace

TEST_F(DconCheckTest, ControlsByUserLevel)
{
    struct Case {
        int level;
        bool paperAdjust, dfdSetting;
    };
    // Paper adjustment appears from level 2 to level 4, the double feed settings from level 4 to
    // level 5; the light value controls below are there at all three levels.
    for (const Case& c : {Case{2, false, false}, Case{4, true, false}, Case{5, true, true}}) {
        Run(c.level, [&](CDconCheckDialog& dialog) {
            SCOPED_TRACE(c.level);
            EXPECT_EQ(dialog.GetWindowText(), "Dcon Check");
            EXPECT_EQ(dialog.IsItemVisible(IDC_PAPER_ADJUST), c.paperAdjust);
            EXPECT_EQ(dialog.IsItemEnabled(IDC_PAPER_ADJUST), c.paperAdjust);
            EXPECT_EQ(dialog.IsItemVisible(IDC_DFD_SETTING), c.dfdSetting);
            for (int id : {IDC_DFD_LABEL, IDC_DFD_LIGHT, IDC_DFD_LIGHT_SPIN, IDC_DFD_SET})
                EXPECT_TRUE(dialog.IsItemVisible(id)) << id;
            EXPECT_EQ(dialog.GetItemText(IDC_DFD_LIGHT), "107"); // the default light value
            EXPECT_TRUE(dialog.IsItemChecked(IDC_LED_FRONT));
            EXPECT_FALSE(dialog.IsItemChecked(IDC_LED_BACK));
            for (int list : {IDC_MAIN_SPEED, IDC_PICK_SPEED}) {
                // A failed ASSERT leaves just this lambda, before index 3 is read from a shorter
                // list. RunDialog then cancels the dialog and the loop goes on with the next
                // level.
                ASSERT_EQ(dialog.ComboCount(list), 4);
                EXPECT_EQ(dialog.ComboGetText(list, 3), "600");
                EXPECT_EQ(dialog.ComboGetCurSel(list), 0);
            }
            EXPECT_EQ(dialog.ComboGetText(IDC_PICK_COLOUR, 1), "Color");
            EXPECT_EQ(dialog.ComboGetText(IDC_MAIN_DIRECTION, 1), "Reverse");
            EXPECT_EQ(PictureOf(dialog, IDC_SENSOR_DOOR).size(), QSize(48, 48));
            EXPECT_FALSE(
                SaveScreenshot(dialog, "dcon-check-level-" + std::to_string(c.level) + ".png").empty());
        });
    }
}

TEST_F(DconCheckTest, PicturesFollowASheetFedByTheMotors)
{
    Device().SetFeederSheets(1);
    Run(2, [&](CDconCheckDialog& dialog) {
        // The reference pictures may be taken only after the first poll has arrived; before that
        // they would not show the device's state.
        ASSERT_TRUE(ShowsDevice(dialog, *m_scanner));
        const QImage feedClear = PictureOf(dialog, IDC_SENSOR_FEED);
        const QImage registClear = PictureOf(dialog, IDC_SENSOR_REGIST);
        // One sheet lies in the feeder and has not moved: the feed sensor is set, the two further
        // along the path are clear. This is the state in which both reference pictures were taken.
        EXPECT_EQ(dialog.ShownWord() & (kFeed | kRegist | kLoop), kFeed);

        dialog.SimulateSelect(IDC_MAIN_SPEED, 1); // 200 dpi: 100 mm/s
        dialog.SimulateSelect(IDC_PICK_SPEED, 1);
        dialog.SimulateClick(IDC_MAIN_MOTOR);
        dialog.SimulateClick(IDC_PICK_MOTOR);
        // Starts with the present state and grows only on a change, so a state that lasts several
        // steps is listed once.
        std::vector<uint32_t> seen = {dialog.ShownWord() & (kFeed | kRegist | kLoop)};
        // Twenty steps of 300 ms make 6 s on the virtual clock. At 100 mm/s a step moves the paper
        // 30 mm, fine enough to meet every sensor state on the way, and the whole loop 600 mm.
        for (int step = 0; step < 20; ++step) {
            StepClock(300);
            // Without this wait the next step could come before the dialog has polled, and a short
            // state would be missing from the list.
            ASSERT_TRUE(ShowsDevice(dialog, *m_scanner)) << "step " << step;
            const uint32_t shown = dialog.ShownWord() & (kFeed | kRegist | kLoop);
            if (shown != seen.back())
                seen.push_back(shown);
            if (shown == (kFeed | kRegist | kLoop))
                ExpectScreenshot(dialog, "dcon-check-sheet.png");
        }
        // The leading edge sets feed, regist and loop in turn, then the trailing edge clears them
        // in the same order until the path is empty.
        EXPECT_EQ(seen, (std::vector<uint32_t>{kFeed, kFeed | kRegist, kFeed | kRegist | kLoop,
                                               kRegist | kLoop, kLoop, 0}));
        EXPECT_NE(PictureOf(dialog, IDC_SENSOR_FEED), feedClear);     // it went through the set picture...
        EXPECT_EQ(PictureOf(dialog, IDC_SENSOR_REGIST), registClear); // ...and the sheet is out again
    });
    EXPECT_EQ(Device().Paper().sheetsOut, 1);
}

TEST_F(DconCheckTest, DoorCoverAndAFailingReadShowInThePictures)
{
    Run(2, [&](CDconCheckDialog& dialog) {
        // Both are opened while the dialog is up, so the pictures can change only through its
        // polling.
        Device().SetDoorOpen(true);
        Device().SetCoverOpen(true);
        ASSERT_TRUE(ShowsDevice(dialog, *m_scanner));
        EXPECT_EQ(dialog.ShownWord() & (kDoor | kCover), kDoor | kCover);
        ExpectScreenshot(dialog, "dcon-check-door-and-cover-open.png");
        // A scanner that stops answering: every sensor shows clear, the buttons still work.
        m_sim->device->SetAttached(false);
        // The whole word has to become 0, not just the masked bits. ShowsDevice is no help here,
        // because it would itself ask the device that no longer answers.
        EXPECT_TRUE(WaitFor([&] { return dialog.ShownWord() == 0; }));
        dialog.SimulateClick(IDC_MAIN_MOTOR);
        EXPECT_EQ(dialog.GetItemText(IDC_MAIN_MOTOR), "&Stop");
        dialog.SimulateClick(IDC_MAIN_MOTOR);
        EXPECT_EQ(dialog.GetItemText(IDC_MAIN_MOTOR), "&Start");
        // Closing sends stop commands, so the device is attached again before the action ends.
        m_sim->device->SetAttached(true);
        Device().SetDoorOpen(false);
        Device().SetCoverOpen(false);
    });
    // Neither the failed polls nor the motor clicks without a device may put up a message.
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(DconCheckTest, MotorListsRestartOnlyARunningMotor)
{
    Run(2, [&](CDconCheckDialog& dialog) {
        // Drops what opening the dialog sent.
        NewCommands();
        dialog.SimulateSelect(IDC_MAIN_SPEED, 2); // stopped: nothing is sent
        dialog.SimulateSelect(IDC_MAIN_COLOUR, 1);
        EXPECT_TRUE(NewCommandTexts().empty());

        dialog.SimulateClick(IDC_MAIN_MOTOR);
        EXPECT_EQ(dialog.GetItemText(IDC_MAIN_MOTOR), "&Stop");
        // The data starts with the speed, high byte first: 01 2C is 300, the entry at index 2. The
        // last byte is 01 with colour 1 selected; the pick motor below, with its colour untouched,
        // sends 00. Both lists were set while the motor stood still and count from this start on.
        EXPECT_EQ(NewCommandTexts(), std::vector<std::string>{"FF 00 50 00 00 00 00 00 03 00 / 01 2C 01"});
        dialog.SimulateSelect(IDC_MAIN_SPEED, 3);     // running: stop, then start at 600
        dialog.SimulateSelect(IDC_MAIN_DIRECTION, 1); // and in reverse
        // Each selection gives its own stop and start pair. 02 58 is 600, and reversing adds 2 to
        // the last byte, which turns 01 into 03.
        EXPECT_EQ(NewCommandTexts(), (std::vector<std::string>{
                                         "FF 00 50 00 00 00 00 00 03 00 / 00 00 00",
                                         "FF 00 50 00 00 00 00 00 03 00 / 02 58 01",
                                         "FF 00 50 00 00 00 00 00 03 00 / 00 00 00",
                                         "FF 00 50 00 00 00 00 00 03 00 / 02 58 03",
                                     }));
        EXPECT_NE(m_scanner->ReadScannerState().second & 0x100, 0u); // the device runs it
        NewCommands();

        dialog.SimulateClick(IDC_PICK_MOTOR);
        // 00 64 is 100, the first entry of the pick speed list, which was not touched.
        EXPECT_EQ(NewCommandTexts(), std::vector<std::string>{"FF 00 5E 00 00 00 00 00 03 00 / 00 64 00"});
        // Both running: each button keeps a letter of its own.
        EXPECT_EQ(dialog.GetItemText(IDC_PICK_MOTOR), "S&top");
        EXPECT_EQ(MnemonicClashes(dialog), "");
        dialog.SimulateClick(IDC_PICK_MOTOR);
        EXPECT_EQ(dialog.GetItemText(IDC_PICK_MOTOR), "S&tart");
        // Empties the list so that what remains after Run comes from closing alone. The pick motor
        // already stands still here, yet closing is expected to send its stop as well.
        NewCommands();
    });
    // Closing with the main motor running: poll stopped, LEDs off, third, pick and main motor stopped.
    EXPECT_EQ(NewCommandTexts(), (std::vector<std::string>{
                                     "FF 00 53 00 00 00 00 00 05 00 / 00 00 00 00 00",
                                     "FF 00 5F 00 00 00 00 00 03 00 / 00 00 00",
                                     "FF 00 5E 00 00 00 00 00 03 00 / 00 00 00",
                                     "FF 00 50 00 00 00 00 00 03 00 / 00 00 00",
                                 }));
    // The mask covers the LED byte and the main motor's bit 0x100, so one comparison shows that
    // both are off.
    EXPECT_EQ(m_scanner->ReadScannerState().second & 0x7FF, 0u);
}

TEST_F(DconCheckTest, LedSwitchesCombineColourAndSide)
{
    Run(2, [&](CDconCheckDialog& dialog) {
        // The front side is ticked from the start, but a side without a colour lights nothing.
        EXPECT_EQ(LedByte(), 0);
        dialog.SimulateClick(IDC_LED_RED);
        EXPECT_TRUE(dialog.IsItemChecked(IDC_LED_RED));
        EXPECT_EQ(LedByte(), 0x40); // red front only
        dialog.SimulateClick(IDC_LED_BACK);
        // The front has the high four bits and the back the low four. Red is 4 in either half, so
        // red on both sides gives 0x44.
        EXPECT_EQ(LedByte(), 0x44);
        dialog.SimulateClick(IDC_LED_BLUE);
        dialog.SimulateClick(IDC_LED_FRONT);
        EXPECT_FALSE(dialog.IsItemChecked(IDC_LED_FRONT));
        // Blue is 1, so red and blue make 4 + 1 = 5 in the back half, and unticking the front
        // empties the high half.
        EXPECT_EQ(LedByte(), 0x05); // red and blue at the back
        ExpectScreenshot(dialog, "dcon-check-leds.png");
    });
    EXPECT_EQ(LedByte(), 0); // switched off when the dialog went
}

TEST_F(DconCheckTest, SetStoresTheLightValueAtOnce)
{
    Run(5, [&](CDconCheckDialog& dialog) {
        dialog.SimulateTyping(IDC_DFD_LIGHT, "120");
        dialog.SimulateClick(IDC_DFD_SET);
        // Read while the dialog is still open, so the value must not wait for closing.
        EXPECT_EQ(SettingsStore::ReadInt("Scanner", "DFD Default Receive Light"), 120);
        // Back to the start-up value: written as well, though it equals what was read.
        dialog.SimulateTyping(IDC_DFD_LIGHT, "107");
        dialog.SimulateClick(IDC_DFD_SET);
        EXPECT_EQ(SettingsStore::ReadInt("Scanner", "DFD Default Receive Light"), 107);
        dialog.SimulateTyping(IDC_DFD_LIGHT, "300");
        dialog.SimulateClick(IDC_DFD_SET);
        // 300 is above the limit of 255, so the stored 107 stays.
        EXPECT_EQ(SettingsStore::ReadInt("Scanner", "DFD Default Receive Light"), 107);
    });
    EXPECT_EQ(m_scanner->Calibration().DfdDefaultReceiveLight(), 107);
    const auto questions = m_answers.Questions();
    // Three clicks on Set, one message: the two accepted values are stored without a question.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].text.find("0 to 255"), std::string::npos) << questions[0].text;
}
