/*
 * Drives the device check, imprinter check and imprinter regist dialogs against a simulated
 * scanner and compares what they show with what the scanner, the log and the recorder hold. Every
 * test calls ConnectDevice before a Run helper, because the helpers dereference m_scanner. A
 * helper opens one dialog and runs the given action while it is up, so checks inside the action
 * see the live window and checks after it see what was kept. Faults and lost connections come from
 * m_sim, and message boxes are read from m_answers.
 */
#include "DiagnosticsUiFixture.h"

#include "Base/Log.h"
#include "Diagnostics/Ui/CheckDeviceDialog.h"
#include "Diagnostics/Ui/ImprinterRegistDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <QImage>
#include <QLabel>

namespace {

class ImprinterDialogsTest : public DiagnosticsUiTest {
protected:
    void TearDown() override
    {
        // Ends the log that StartLogFile opened, also when a failed assertion left the test early,
        // before the fixture takes the rest down.
        StopLog();
        DiagnosticsUiTest::TearDown();
    }
    // The action gets the device dialog itself; others gets the dialogs that open on top of it
    // while the action runs.
    void RunCheckDevice(const std::function<void(CCheckDeviceDialog&)>& action,
                        const std::function<void(Dialog&)>& others = {})
    {
        CCheckDeviceDialog dialog(*m_scanner);
        RunDialog<CCheckDeviceDialog>(dialog, IDD_CHECK_DEVICE, action, others);
    }
    void RunImprinter(const std::function<void(Dialog&)>& action)
    {
        // The click opens a second modal dialog from inside the first, so the test's action has to
        // run through the others callback.
        RunCheckDevice([&](CCheckDeviceDialog& dialog) { dialog.SimulateClick(IDC_IMPRINTER_CHECK); },
                       [&](Dialog& shown) {
                           action(shown);
                           // An action that left early or never pressed Close would keep the
                           // nested modal loop running; one that already closed the dialog must
                           // not end it twice.
                           if (shown.IsModalRunning())
                               shown.EndDialog(IDCANCEL);
                       });
    }
    void RunRegist(const std::function<void(CImprinterRegistDialog&)>& action)
    {
        CImprinterRegistDialog dialog(*m_scanner, m_recorder);
        RunDialog<CImprinterRegistDialog>(dialog, IDD_IMPRINTER_REGIST, action);
    }
    std::string StartLogFile()
    {
        // The check device test calls this twice and needs the second file free of the first run's
        // lines.
        const std::string log = TestEnvironment::MakeTempDir("log") + "/TovikTool.log";
        StartLog(log);
        return log;
    }
};

// Whether the status dot shows the "on" bitmap.
bool DotOn(Dialog& dialog, int id)
{
    auto* label = qobject_cast<QLabel*>(dialog.ItemWidget(id));
    const QImage on(QString::fromStdString(FindImageResource(IDB_STATUS_ON)));
    // Two null images compare equal, so without this check a missing resource would make an empty
    // label look lit.
    EXPECT_FALSE(on.isNull());
    // Both sides are brought to one pixel format, since images of different formats do not compare
    // equal. An item that is not a label counts as off.
    return label && label->pixmap().toImage().convertToFormat(QImage::Format_RGB32) ==
                        on.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(ImprinterDialogsTest, CheckDeviceListsTheUnitsAndLogsThem)
{
    ConnectDevice();
    const std::string log = StartLogFile();
    RunCheckDevice([&](CCheckDeviceDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Check Device");
        ASSERT_EQ(dialog.ListColumnCount(IDC_DEVICE_LIST), 2);
        ASSERT_EQ(dialog.ListRowCount(IDC_DEVICE_LIST), 5);
        EXPECT_EQ(dialog.ListGetCell(IDC_DEVICE_LIST, 0, 0), "MAIN FIRMWARE");
        EXPECT_EQ(dialog.ListGetCell(IDC_DEVICE_LIST, 0, 1), "1.05");
        EXPECT_EQ(dialog.ListGetCell(IDC_DEVICE_LIST, 4, 0), "IMPRINTER");
        ExpectScreenshot(dialog, "check-device.png");
    });
    // Read only after the dialog has closed, while the log is still open. The searched texts
    // include the CR LF line ends.
    const std::string text = TestEnvironment::ReadFile(log);
    EXPECT_NE(text.find("DeviceName = BOOT PROGRAM\r\n"), std::string::npos);
    EXPECT_NE(text.find("Version = B105\r\n"), std::string::npos);

    // A scanner that reports nothing: an empty list and nothing in the log.
    const std::string quiet = StartLogFile();
    // Detached before the dialog is built, so that its first query already goes unanswered.
    m_sim->device->SetAttached(false);
    RunCheckDevice([&](CCheckDeviceDialog& dialog) { EXPECT_EQ(dialog.ListRowCount(IDC_DEVICE_LIST), 0); });
    m_sim->device->SetAttached(true);
    EXPECT_EQ(TestEnvironment::ReadFile(quiet).find("DeviceName"), std::string::npos);
}

TEST_F(ImprinterDialogsTest, CheckImprinterShowsHeadAndSupply)
{
    struct Case {
        const char* model;
        const char* fault;
        const char* head;
        const char* supply;
        bool headOn, supplyOn;
        const char* version;
    };
    // No head and no supply each darken only their own dot. An unplugged imprinter and the KV-30
    // model must look the same: empty texts, both dots off and no version.
    const Case cases[] = {
        {"KV-70", nullptr, "Detected", "ON", true, true, "1.02"},
        {"KV-70", "imprinter=no-head", "Not Detected", "ON", false, true, "1.02"},
        {"KV-70", "imprinter=16v-off", "Detected", "OFF", true, false, "1.02"},
        {"KV-70", "imprinter=unplugged", "", "", false, false, ""},
        {"KV-30", nullptr, "", "", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + (c.fault ? c.fault : ""));
        VirtualScannerOptions options;
        options.model = c.model;
        if (c.fault)
            options.faults = {c.fault};
        ConnectDevice(options);
        RunImprinter([&](Dialog& dialog) {
            EXPECT_EQ(dialog.GetWindowText(), "Check Imprinter");
            EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_HEAD), c.head);
            EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_16V), c.supply);
            EXPECT_EQ(DotOn(dialog, IDC_IMPRINTER_HEAD_DOT), c.headOn);
            EXPECT_EQ(DotOn(dialog, IDC_IMPRINTER_16V_DOT), c.supplyOn);
            EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_VERSION), c.version);
            // An empty version must also hide its item, not just clear the text.
            EXPECT_EQ(dialog.IsItemVisible(IDC_IMPRINTER_VERSION), *c.version != '\0');
            // Three of the five cases take a picture: both models without a fault, and the KV-70
            // without a head, whose file name gets "-no-head" added.
            if (!c.fault || std::string(c.fault) == "imprinter=no-head")
                ExpectScreenshot(dialog, std::string("check-imprinter-") + c.model +
                                             (c.fault ? "-no-head" : "") + ".png");
            dialog.SimulateClick(IDC_IMPRINTER_CLOSE);
        });
        // The scanner is closed and released before the simulator it talks to; the next pass
        // connects a new pair with its own options.
        m_scanner->Close();
        m_scanner.reset();
        m_sim.reset();
    }
    // A missing imprinter, head or supply is shown in the dialog only, never in a message box.
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(ImprinterDialogsTest, CheckImprinterPollsLiveAndDischarges)
{
    ConnectDevice();
    RunImprinter([&](Dialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_HEAD), "Detected");
        m_sim->device->SetAttached(false); // the imprinter stops answering
        // The text changes when the dialog next polls, not at the moment of detaching, so the test
        // has to wait for it.
        EXPECT_TRUE(WaitFor([&] { return dialog.GetItemText(IDC_IMPRINTER_HEAD).empty(); }));
        EXPECT_FALSE(DotOn(dialog, IDC_IMPRINTER_HEAD_DOT));
        dialog.SimulateClick(IDC_IMPRINTER_DISCHARGE); // fails without a word
        m_sim->device->SetAttached(true);
        EXPECT_TRUE(WaitFor([&] { return dialog.GetItemText(IDC_IMPRINTER_HEAD) == "Detected"; }));
        EXPECT_TRUE(DotOn(dialog, IDC_IMPRINTER_HEAD_DOT));
        // Throws away the commands traced so far, so that the list below starts with the click.
        NewCommands();
        dialog.SimulateClick(IDC_IMPRINTER_DISCHARGE);
        std::vector<std::string> discharges;
        // Filtered by name because polling may put its own commands between the discharges.
        for (const Traced& t : NewCommands())
            if (t.name == "IMPRINTER DISCHARGE")
                discharges.push_back(t.data);
        EXPECT_EQ(discharges, std::vector<std::string>{"0F"});
    });
    // The press made while detached must not have reached the counter.
    EXPECT_EQ(m_scanner->ReadImprinterStatus().raw.GetLong(6), 1u); // one discharge counted
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(ImprinterDialogsTest, ImprinterRegistShowsAndWritesMillimetres)
{
    ConnectDevice();
    // The scanner keeps dots, the dialog shows millimetres at 1200 dots per inch: 236 * 25.4 /
    // 1200 = 4.995, shown as "5.0", and -118 gives "-2.5".
    m_scanner->WriteRegistData(1, -118, 236); // trailing, leading
    const std::string log = StartLogFile();
    RunRegist([&](CImprinterRegistDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Imprinter Regist");
        EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_LEADING), "5.0");
        EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_TRAILING), "-2.5");
        ExpectScreenshot(dialog, "imprinter-regist.png");
        NewCommands();
        dialog.SimulateClick(IDC_IMPRINTER_SET); // nothing touched: nothing sent
        EXPECT_TRUE(NewCommands().empty());

        dialog.SimulateTyping(IDC_IMPRINTER_LEADING, "2.5");
        dialog.SimulateClick(IDC_IMPRINTER_SET);
        // Both edges are sent though only one was typed, trailing first: FF 8A is -118 and 00 76
        // is 118 as 16-bit big-endian values. A second command without data follows.
        EXPECT_EQ(NewCommandTexts(), (std::vector<std::string>{"FF 00 48 00 00 01 00 00 04 00 / FF 8A 00 76",
                                                               "FF 00 47 00 00 01 00 00 04 00"}));
        EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_LEADING), "2.5");
        // A successful write clears the modified mark, so another press would count as nothing
        // touched.
        EXPECT_FALSE(dialog.GetItemModify(IDC_IMPRINTER_LEADING));

        // 0.02 mm is 0.94 dots and is stored as 1 dot. The edit then shows the stored value, 0.021
        // mm, as "0.0" instead of the typed text.
        dialog.SimulateTyping(IDC_IMPRINTER_TRAILING, "0.02");
        dialog.SimulateClick(IDC_IMPRINTER_SET);
        EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_TRAILING), "0.0");
    });
    // The pair is trailing, then leading: the 1 dot from the second write and the 118 kept from
    // the first.
    EXPECT_EQ(m_scanner->ReadRegistData(1), std::make_pair(int16_t(1), int16_t(118)));
    EXPECT_NE(TestEnvironment::ReadFile(log).find("Set Imprinter Resist Data = 118 - -118"),
              std::string::npos);
    EXPECT_TRUE(m_answers.Questions().empty());
    // Two writes, two records; the press that sent nothing left none.
    ASSERT_EQ(m_recorder.Summary(),
              (std::vector<std::string>{"imprinter regist passed", "imprinter regist passed"}));
    // The first report belongs to the first write. Its arguments are in millimetres with the
    // leading edge first, the reverse of the order in WriteRegistData.
    EXPECT_EQ(m_recorder.reports[0].arguments, (std::vector<std::string>{"regist", "--set", "2.5,-2.5"}));
}

TEST_F(ImprinterDialogsTest, ImprinterRegistRefusesWhatTheScannerCannotKeep)
{
    ConnectDevice();
    RunRegist([&](CImprinterRegistDialog& dialog) {
        NewCommands();
        // The largest signed 16-bit value is 32767, so the dialog has to refuse this itself,
        // before any command goes out.
        dialog.SimulateTyping(IDC_IMPRINTER_TRAILING, "1000"); // 47244 dots: beyond 16 bits
        dialog.SimulateClick(IDC_IMPRINTER_SET);
        EXPECT_TRUE(NewCommands().empty());
        // 1417 fits into 16 bits, so this value passes the dialog's own check and the refusal
        // comes from the device.
        dialog.SimulateTyping(IDC_IMPRINTER_TRAILING, "30"); // 1417 dots: the scanner refuses
        dialog.SimulateClick(IDC_IMPRINTER_SET);
        EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_TRAILING), "30"); // not loaded again
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    // The first message names the field at fault; the second passes on the scanner's own error
    // text.
    EXPECT_NE(questions[0].text.find("From Trail Edge"), std::string::npos) << questions[0].text;
    EXPECT_EQ(questions[1].text, "Invalid field in parameter list.");
    // Neither refused value may leave a trace in the scanner.
    EXPECT_EQ(m_scanner->ReadRegistData(1), std::make_pair(int16_t(0), int16_t(0)));

    // A failed load is reported and the edits keep their texts.
    m_answers.Clear();
    m_sim->device->SetAttached(false);
    RunRegist(
        [&](CImprinterRegistDialog& dialog) { EXPECT_EQ(dialog.GetItemText(IDC_IMPRINTER_LEADING), ""); });
    m_sim->device->SetAttached(true);
    // Exactly one message for the failed load, counted from the Clear above.
    EXPECT_EQ(m_answers.Questions().size(), 1u);
}
