/*
 * Drives the hardware, memory dump and restore dialogs against a simulated scanner and checks what
 * they send, show, store and write to disk. SetUp connects the device and puts a known byte
 * pattern at kRam, so expected listings and files can be worked out by hand. The Run helpers build
 * a fresh dialog per call, which means that a value surviving from one run to the next has come
 * through SettingsStore. Message boxes and file dialogs are answered by m_answers, where the tests
 * queue an answer before the run and read the questions afterwards. Commands are collected through
 * NewCommands, which hands over those sent since its previous call.
 */
#include "DiagnosticsUiFixture.h"

#include "Base/SettingsStore.h"
#include "Diagnostics/Ui/HardwareDialog.h"
#include "Diagnostics/Ui/MemoryDumpDialog.h"
#include "Diagnostics/Ui/RestoreDialog.h"
#include "Resources/DiagnosticTemplates.h"
#include "Support/PlantedNames.h"

#include <QWidget>

namespace {

// The start of the memory under test. The dialogs take the same address as the typed text
// "10000000".
constexpr uint32_t kRam = 0x10000000;

class MemoryDialogsTest : public DiagnosticsUiTest {
protected:
    // The base SetUp has to come first, since ConnectDevice and the write through m_scanner build
    // on it.
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
        ByteBuffer pattern(0x2000);
        // Rows of 16 bytes run 00 11 22 up to FF: index 3 gives 3 * 0x11 = 0x33, index 15 gives
        // 0xFF, and index 16 starts again at 00.
        for (int i = 0; i < pattern.Size(); ++i)
            pattern[i] = uint8_t(i % 16 * 0x11);
        // The first two bytes break the pattern, so the row at kRam starts "12 34" and can be told
        // from the row at kRam + 0x10, which starts "00 11".
        pattern[0] = 0x12;
        pattern[1] = 0x34;
        m_scanner->WriteMemory(kRam, pattern);
        // The trailing slash is part of the value: tests append file names directly and compare
        // the stored folder with this exact string.
        m_folder = TestEnvironment::MakeTempDir("dumps") + "/";
    }
    // The action plays the user in the hardware dialog, while others receives dialogs opened from
    // it. The recorder belongs to the fixture, so reports outlive the dialog and can be checked
    // after the run.
    void RunHardware(const std::function<void(CHardwareDialog&)>& action,
                     const std::function<void(Dialog&)>& others = {})
    {
        CHardwareDialog dialog(*m_scanner, m_recorder);
        RunDialog<CHardwareDialog>(dialog, IDD_HARDWARE, action, others);
    }
    void RunDump(const std::function<void(CMemoryDumpDialog&)>& action,
                 const std::function<void(Dialog&)>& others = {})
    {
        CMemoryDumpDialog dialog(*m_scanner);
        RunDialog<CMemoryDumpDialog>(dialog, IDD_MEMORY_DUMP, action, others);
    }
    // Returns the modal result, which lets a test tell a finished save (IDOK) from another ending.
    int RunRestore(const std::function<void(CRestoreDialog&)>& action)
    {
        CRestoreDialog dialog(*m_scanner);
        return RunDialog<CRestoreDialog>(dialog, IDD_RESTORE, action);
    }
    // The memory reads sent since the last call, as "address length".
    std::vector<std::string> MemoryReads()
    {
        // Calling NewCommands here also uses up the commands that are not reads. A test that wants
        // to check those must do so before calling this.
        std::vector<std::string> reads;
        // The command text has three characters per byte, so position 6 is byte 2 and 11
        // characters cover the four address bytes. The length is the three-byte field at byte 6.
        // For "3B 00 10 00 00 00 00 01 00 00" the result is "10 00 00 00 256".
        for (const Traced& t : NewCommands())
            if (t.name == "READ MEMORY")
                reads.push_back(t.cdb.substr(6, 11) + " " + std::to_string(t.Field(6, 3)));
        return reads;
    }
    std::string m_folder;
};

} // namespace

TEST_F(MemoryDialogsTest, HardwareReadsAndWritesBySize)
{
    RunHardware([&](CHardwareDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Hardware");
        dialog.SimulateTyping(IDC_HW_WORD1_ADDRESS, "10000000");
        // The controls of a row have consecutive ids, counted from its address field: +1 reads, +2
        // writes and +3 holds the value.
        dialog.SimulateClick(IDC_HW_WORD1_ADDRESS + 1);
        EXPECT_EQ(dialog.GetItemText(IDC_HW_WORD1_ADDRESS + 3), "1234");
        dialog.SimulateTyping(IDC_HW_DWORD2_ADDRESS, "5ffffc2"); // SH PortB, as a 32-bit read
        dialog.SimulateClick(IDC_HW_DWORD2_ADDRESS + 1);
        EXPECT_EQ(dialog.GetItemText(IDC_HW_DWORD2_ADDRESS + 3).size(), 8u);
        // Just the upper 16 bits are compared, as the address names a 16-bit port and the lower
        // half holds whatever follows it.
        EXPECT_EQ(dialog.GetItemText(IDC_HW_DWORD2_ADDRESS + 3).substr(0, 4), "4C21");

        // BYTE takes the low 8 bits of 1FF; DWORD writes most significant byte first.
        dialog.SimulateTyping(IDC_HW_BYTE_ADDRESS, "10000010");
        dialog.SimulateTyping(IDC_HW_BYTE_ADDRESS + 3, "1ff");
        dialog.SimulateClick(IDC_HW_BYTE_ADDRESS + 2);
        dialog.SimulateTyping(IDC_HW_DWORD4_ADDRESS, "10000020");
        dialog.SimulateTyping(IDC_HW_DWORD4_ADDRESS + 3, "ABC");
        dialog.SimulateClick(IDC_HW_DWORD4_ADDRESS + 2);
        // Reading back replaces the typed "ABC" with what the scanner now holds, padded to the
        // eight digits of a DWORD.
        dialog.SimulateClick(IDC_HW_DWORD4_ADDRESS + 1);
        EXPECT_EQ(dialog.GetItemText(IDC_HW_DWORD4_ADDRESS + 3), "00000ABC");
        ExpectScreenshot(dialog, "hardware.png");
    });
    // Checked through the scanner, not the dialog. The pattern had 00 at offset 0x10 and 00 11 22
    // 33 at 0x20, so these values can only come from the two writes.
    EXPECT_EQ(m_scanner->ReadMemoryByte(kRam + 0x10), 0xFF);
    EXPECT_EQ(m_scanner->ReadMemoryLong(kRam + 0x20), 0x00000ABCu);
    EXPECT_TRUE(m_answers.Questions().empty());
    // The writes are records, with what the scanner got; the reads are none.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"poke passed", "poke passed"}));
    // The record carries the byte that was written, 0xFF, and not the typed 1FF.
    EXPECT_EQ(m_recorder.reports[0].arguments,
              (std::vector<std::string>{"0x10000010", "0xFF", "--size", "1"}));
    EXPECT_EQ(m_recorder.reports[1].arguments,
              (std::vector<std::string>{"0x10000020", "0x00000ABC", "--size", "4"}));
}

TEST_F(MemoryDialogsTest, HardwareBadHexSendsNothingAndDeviceErrorsAreShown)
{
    RunHardware([&](CHardwareDialog& dialog) {
        // Drops the commands sent so far, so the emptiness check below covers just the bad input.
        NewCommands();
        // These fail in different ways: a prefix, a suffix, a letter beyond F, a blank inside, and
        // nine digits, which exceed 32 bits. The dump and restore dialogs do accept the 0x and h
        // forms.
        for (const char* bad : {"0x10", "10000000h", "G1", "1 0", "123456789"}) {
            dialog.SimulateTyping(IDC_HW_WORD3_ADDRESS, bad);
            dialog.SimulateClick(IDC_HW_WORD3_ADDRESS + 1);
        }
        // The address is now valid, so the refusal of the write is due to the value "12X4" alone.
        dialog.SimulateTyping(IDC_HW_WORD3_ADDRESS, "10000000");
        dialog.SimulateTyping(IDC_HW_WORD3_ADDRESS + 3, "12X4");
        dialog.SimulateClick(IDC_HW_WORD3_ADDRESS + 2);
        EXPECT_TRUE(NewCommands().empty());
        // An empty address is 0, which the scanner does not map.
        dialog.SimulateTyping(IDC_HW_BYTE_ADDRESS, "");
        dialog.SimulateClick(IDC_HW_BYTE_ADDRESS + 1);
        // Bytes 2 to 5 hold address 0 and bytes 6 to 8 hold length 1, so the read was sent and it
        // was the device that refused it.
        EXPECT_EQ(NewCommandTexts(), std::vector<std::string>{"3B 00 00 00 00 00 00 00 01 00"});
    });
    const auto questions = m_answers.Questions();
    // Five bad addresses and one bad value give six parameter errors, and the refused read adds
    // the seventh.
    ASSERT_EQ(questions.size(), 7u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(questions[i].text, "Invalid param");
        EXPECT_EQ(questions[i].caption, "TovikTool");
    }
    EXPECT_EQ(questions[6].text, "Invalid cdb");
}

TEST_F(MemoryDialogsTest, HardwareKeepsAddressesOnlyOnOk)
{
    RunHardware([&](CHardwareDialog& dialog) {
        dialog.SimulateTyping(IDC_HW_WORD2_ADDRESS, "0E000056");
        dialog.SimulateClick(IDCANCEL);
    });
    // The setting must be absent, not merely empty, after a cancelled dialog.
    EXPECT_FALSE(SettingsStore::ReadString("Hardware", "Address WORD(2)"));
    RunHardware([&](CHardwareDialog& dialog) {
        dialog.SimulateTyping(IDC_HW_WORD2_ADDRESS, "0E000056");
        dialog.SimulateTyping(IDC_HW_DWORD1_ADDRESS, "10000000");
        dialog.SimulateClick(IDOK);
    });
    EXPECT_EQ(SettingsStore::ReadString("Hardware", "Address WORD(2)"), "0E000056");
    // A new dialog, so the DWORD address shown here was loaded from the settings. The BYTE address
    // was left empty and comes back empty.
    RunHardware([&](CHardwareDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_HW_DWORD1_ADDRESS), "10000000");
        EXPECT_EQ(dialog.GetItemText(IDC_HW_BYTE_ADDRESS), "");
    });
}

TEST_F(MemoryDialogsTest, MemoryDumpListsLoadsAndResizes)
{
    // Stored with both prefix and suffix to show that the dump dialog accepts this form when it
    // loads its listing on opening.
    SettingsStore::WriteString("DumpDialog", "Start Address", "0x10000000h");
    // Opened from the hardware dialog's button, so the dump dialog reaches the second callback and
    // not the first.
    RunHardware([&](CHardwareDialog& dialog) { dialog.SimulateClick(IDC_HW_MEMORY); },
                [&](Dialog& shown) {
                    ASSERT_EQ(shown.TemplateId(), IDD_MEMORY_DUMP);
                    EXPECT_EQ(shown.GetWindowText(), "Memory Dump");
                    const std::string listing = shown.GetItemText(IDC_DUMP_LISTING);
                    const std::string rest = "44 55 66 77-88 99 AA BB CC DD EE FF\r\n";
                    // One full line is 49 characters: 16 bytes of two digits, 15 separators and
                    // the line end of two characters. The eighth separator is a dash.
                    EXPECT_EQ(listing.substr(0, 49), "12 34 22 33 " + rest) << listing;
                    // 256 bytes at 16 per line make 16 lines, and the last one also ends with a
                    // line break.
                    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 16);
                    EXPECT_EQ(MemoryReads(), std::vector<std::string>{"10 00 00 00 256"});
                    ExpectScreenshot(shown, "memory-dump.png");

                    // A bad address empties the listing; a failed read keeps it.
                    shown.SimulateTyping(IDC_DUMP_ADDRESS, "10000010");
                    shown.SimulateClick(IDC_DUMP_LOAD);
                    EXPECT_EQ(shown.GetItemText(IDC_DUMP_LISTING).substr(0, 49), "00 11 22 33 " + rest);
                    shown.SimulateTyping(IDC_DUMP_ADDRESS, "11FFFFFF");
                    shown.SimulateClick(IDC_DUMP_LOAD);
                    EXPECT_EQ(shown.GetItemText(IDC_DUMP_LISTING).substr(0, 49), "00 11 22 33 " + rest);
                    // An empty address counts as bad here, whereas the hardware dialog takes it as
                    // 0.
                    shown.SimulateTyping(IDC_DUMP_ADDRESS, "");
                    shown.SimulateClick(IDC_DUMP_LOAD);
                    EXPECT_EQ(shown.GetItemText(IDC_DUMP_LISTING), "");
                    // Leaves a valid address in the field before closing, which is the one
                    // expected in the settings below.
                    shown.SimulateTyping(IDC_DUMP_ADDRESS, "10000000");
                    shown.SimulateClick(IDC_DUMP_LOAD);

                    // The listing takes up the whole growth of the window while its top left
                    // corner stays in place.
                    const ItemRect before = shown.GetItemRectPixels(IDC_DUMP_LISTING);
                    shown.Widget()->resize(shown.Widget()->width() + 80, shown.Widget()->height() + 40);
                    const ItemRect after = shown.GetItemRectPixels(IDC_DUMP_LISTING);
                    EXPECT_EQ(after.x, before.x);
                    EXPECT_EQ(after.y, before.y);
                    EXPECT_EQ(after.cx, before.cx + 80);
                    EXPECT_EQ(after.cy, before.cy + 40);
                    shown.SimulateClick(IDC_DUMP_CLOSE);
                });
    EXPECT_EQ(SettingsStore::ReadString("DumpDialog", "Start Address"), "10000000");
    // Neither the failed read nor the bad address may have raised a message box.
    EXPECT_TRUE(m_answers.Questions().empty());

    // 20 bytes give one full line and four bytes of a second one. The partial line ends with a
    // blank and has no line break.
    SettingsStore::WriteInt("DumpDialog", "Dump Memory Size", 20);
    RunDump([&](CMemoryDumpDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_DUMP_LISTING),
                  "12 34 22 33 44 55 66 77-88 99 AA BB CC DD EE FF\r\n00 11 22 33 ");
    });
}

TEST_F(MemoryDialogsTest, RestoreSavesTheRangeUnderItsName)
{
    // The key must be spelled exactly as the dialog spells it, or the folder is not found.
    SettingsStore::WriteString("Restore", "InitalDir", m_folder);
    const std::string path = m_folder + "10000000_10001000.dat";
    m_answers.AnswerFileDialog(path);
    EXPECT_EQ(RunRestore([&](CRestoreDialog& dialog) {
                  EXPECT_EQ(dialog.GetWindowText(), "Restore");
                  // Start and end are typed the wrong way round. The dialog has to swap them for
                  // the proposed file name, the reads and the stored settings.
                  dialog.SimulateTyping(IDC_RESTORE_START, "10001000");
                  dialog.SimulateTyping(IDC_RESTORE_END, "0x10000000h");
                  ExpectScreenshot(dialog, "restore.png");
                  NewCommands();
                  dialog.SimulateClick(IDC_RESTORE_SAVE);
              }),
              IDOK);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, ScriptedUiServices::Kind::SaveFile);
    EXPECT_EQ(questions[0].file.initialFile, path); // swapped, in the folder used last
    EXPECT_EQ(questions[0].file.defaultExt, "DAT");
    EXPECT_EQ(questions[0].file.filter, "Dat File(*.DAT)|*.Dat|All Files(*.*)|*.*||");
    const std::vector<std::string> reads = MemoryReads();
    // The end address is not part of the range: 0x1000 bytes in reads of 256 make 16 commands, the
    // last one at 0x10000F00.
    ASSERT_EQ(reads.size(), 16u);
    EXPECT_EQ(reads[15], "10 00 0F 00 256");
    ByteBuffer expected(4096);
    // This read sends commands of its own, so it has to follow the MemoryReads call above.
    m_scanner->ReadMemory(kRam, expected);
    EXPECT_EQ(TestEnvironment::ReadFile(path), std::string(expected.Data(), expected.Data() + 4096));
    EXPECT_EQ(SettingsStore::ReadString("Restore", "StartAddress"), "10000000");
    EXPECT_EQ(SettingsStore::ReadString("Restore", "EndAddress"), "10001000");
    EXPECT_EQ(SettingsStore::ReadString("Restore", "InitalDir"), m_folder);

    // 33 bytes: one read of 64, 33 written.
    m_answers.Clear();
    const std::string small = m_folder + "small.dat";
    m_answers.AnswerFileDialog(small);
    RunRestore([&](CRestoreDialog& dialog) {
        dialog.SimulateTyping(IDC_RESTORE_START, "10000000");
        // 0x21 is 33 bytes. The read may be longer than the range, but the file may not.
        dialog.SimulateTyping(IDC_RESTORE_END, "10000021");
        NewCommands();
        dialog.SimulateClick(IDC_RESTORE_SAVE);
    });
    EXPECT_EQ(MemoryReads(), std::vector<std::string>{"10 00 00 00 64"});
    EXPECT_EQ(TestEnvironment::ReadFile(small).size(), 33u);
}

TEST_F(MemoryDialogsTest, RestoreStopsOnBadAddressesAndCancelKeepsTheSettings)
{
    SettingsStore::WriteString("Restore", "StartAddress", "10000000");
    RunRestore([&](CRestoreDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_RESTORE_START), "10000000");
        // The start address came from the settings and is valid, so the message has to be about
        // the end address. The dialog stays open for a second try.
        dialog.SimulateTyping(IDC_RESTORE_END, "10000zz0");
        dialog.SimulateClick(IDC_RESTORE_SAVE);
        EXPECT_TRUE(dialog.IsModalRunning());
        dialog.SimulateTyping(IDC_RESTORE_END, "10000100");
        dialog.SimulateClick(IDC_RESTORE_SAVE); // the file dialog is cancelled
        EXPECT_TRUE(dialog.IsModalRunning());
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].kind, ScriptedUiServices::Kind::MessageBox);
    EXPECT_NE(questions[0].text.find("end address"), std::string::npos) << questions[0].text;
    EXPECT_EQ(questions[1].kind, ScriptedUiServices::Kind::SaveFile);
    // The end address was valid on the second try, yet cancelling the file dialog must keep it out
    // of the settings.
    EXPECT_FALSE(SettingsStore::ReadString("Restore", "EndAddress"));
}

TEST_F(MemoryDialogsTest, RestoreTellsWhatAShortCopyLeft)
{
    // The range runs past the end of the work RAM: the copy stops there.
    const std::string path = m_folder + "partial.dat";
    m_answers.AnswerFileDialog(path);
    EXPECT_EQ(RunRestore([&](CRestoreDialog& dialog) {
                  // The range is 0x200 = 512 bytes. The first block of 256 ends exactly at
                  // 11000000 and succeeds, and the second starts there and is refused.
                  dialog.SimulateTyping(IDC_RESTORE_START, "10FFFF00");
                  dialog.SimulateTyping(IDC_RESTORE_END, "11000100");
                  dialog.SimulateClick(IDC_RESTORE_SAVE);
              }),
              IDOK);
    // The block that was read stays in the file, and the dialog still ends with IDOK and stores
    // its addresses.
    EXPECT_EQ(TestEnvironment::ReadFile(path).size(), 256u);
    auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[1].text.find("Invalid cdb"), std::string::npos) << questions[1].text;
    EXPECT_NE(questions[1].text.find("11000000"), std::string::npos) << questions[1].text;
    EXPECT_NE(questions[1].text.find("256 / 512"), std::string::npos) << questions[1].text;
    EXPECT_EQ(SettingsStore::ReadString("Restore", "EndAddress"), "11000100");

    // A file that cannot be made: nothing is read, the user is told.
    m_answers.Clear();
    m_answers.AnswerFileDialog(m_folder + "missing/folder.dat");
    // Nothing is typed in this run, as both addresses come from the settings the previous run
    // stored.
    RunRestore([&](CRestoreDialog& dialog) {
        NewCommands();
        dialog.SimulateClick(IDC_RESTORE_SAVE);
    });
    // No read was sent, so the file has to be opened before the copy starts.
    EXPECT_TRUE(MemoryReads().empty());
    questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[1].text.find("cannot be created"), std::string::npos) << questions[1].text;
}

// The dump's name is overwritten without a prompt and may lie in a folder others can
// write: a link or a hard link planted at it is replaced by the dump, never written
// through, and a FIFO is refused before anything is read.
TEST_F(MemoryDialogsTest, RestoreNeverWritesThroughAPlantedName)
{
    const PlantedNames names(TestEnvironment::MakeTempDir("planted-dumps"), ".dat");
    for (const std::string& path : {names.link, names.hard, names.fifo}) {
        SCOPED_TRACE(path);
        // Clears the questions of the previous name, so the count below belongs to this one.
        m_answers.Clear();
        m_answers.AnswerFileDialog(path);
        RunRestore([&](CRestoreDialog& dialog) {
            dialog.SimulateTyping(IDC_RESTORE_START, "10000000");
            dialog.SimulateTyping(IDC_RESTORE_END, "10000100");
            NewCommands();
            dialog.SimulateClick(IDC_RESTORE_SAVE);
        });
        const auto questions = m_answers.Questions();
        if (path == names.fifo) {
            EXPECT_TRUE(MemoryReads().empty());
            ASSERT_EQ(questions.size(), 2u);
            EXPECT_NE(questions[1].text.find("cannot be created"), std::string::npos) << questions[1].text;
        } else {
            EXPECT_FALSE(MemoryReads().empty());
            EXPECT_EQ(TestEnvironment::ReadFile(path).size(), 0x100u);
        }
    }
    // Checked after the three runs, because a write through a link would show at its target and
    // not at the path read above.
    EXPECT_TRUE(names.Untouched());
}
