#include "DemoTemplate.h"
#include "DialogTestSupport.h"
#include "UiTestSupport.h"

#include "Base/Language.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Platform/Ui/DeviceChangeSource.h"
#include "Platform/Ui/DialogFont.h"
#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/CounterTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Support/TestEnvironment.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// A small widget for the custom control kind.
class Swatch : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(40, 120, 200));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("custom"));
    }
};

} // namespace

TEST_F(DialogTest, DemoDialogBuildsEveryControlKindAndScreenshots)
{
    // The factory has to be registered before Create(), because that is when the template's
    // controls are built. The new widget gets the dialog's widget as its Qt parent, which then
    // owns it.
    RegisterCustomControl("DemoSwatch",
                          [](QWidget* parent, const ControlTemplate&) { return new Swatch(parent); });
    // The size of 24 by 24 is checked again below, where the picture control is expected to have
    // taken the size of its image.
    QImage bitmap(24, 24, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    const std::string bitmapPath = TestEnvironment::MakeTempDir("demo") + "/red.png";
    ASSERT_TRUE(bitmap.save(QString::fromStdString(bitmapPath)));
    RegisterImageResource(9100, bitmapPath);

    // Locals are destroyed in reverse order, so the child, declared first, outlives the dialog
    // that embeds it and the callback that refers to it.
    RecordingDialog child(kDemoChildTemplate);
    RecordingDialog dialog(kDemoTemplate);
    // Runs from OnInitDialog while Create() is still at work, so the controls exist already and
    // are filled by the time Create() returns.
    dialog.onInit = [&](RecordingDialog& d) {
        d.ComboAddString(kCombo, "100");
        d.ComboAddString(kCombo, "200");
        d.ComboSetCurSel(kCombo, 1);
        // Added out of alphabetical order on purpose: the sorted combo must reorder them to
        // Binary, Color, Gray, which puts "Binary" at index 0 and "Gray" at index 2.
        for (const char* text : {"Gray", "Color", "Binary"}) {
            d.ComboAddString(kComboSorted, text);
        }
        d.ComboSetCurSel(kComboSorted, 0);
        // Each range is set before its position, so that 128, 4 and 64 are placed within the range
        // they belong to.
        d.SetUpDownRange(kUpDown, 0, 255);
        d.SetUpDownPos(kUpDown, 128);
        d.SetProgressRange(kProgress, 0, 10);
        d.SetProgressPos(kProgress, 4);
        d.SetSliderRange(kSlider, 0, 255);
        d.SetSliderPos(kSlider, 64);
        // An index of -1 appends, and the call returns the row it used. The following cell is
        // written through that result and not through an assumed row number.
        const int row = d.ListInsertRow(kList, -1, "Main");
        d.ListSetCell(kList, row, 1, "1.02");
        d.ListSetCell(kList, d.ListInsertRow(kList, -1, "Imprinter"), 1, "0.9");
        d.CheckItem(kCheck, true);
        // The first two ids bound the group and the third is the button to check, so kRadioX below
        // belongs to another group and keeps its own state.
        d.CheckRadioButton(kRadioA, kRadioC, kRadioB);
        d.CheckItem(kRadioX, true);
        d.SetItemImageResource(kPicture, 9100);
        // Embedding also creates the child, which is why child.initCount is 1 although the test
        // makes no Create() call on it.
        d.EmbedChild(child, kPanelFrame);
    };
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.initCount, 1);
    EXPECT_EQ(child.initCount, 1);

    // IDC_STATIC is the id that labels without an identity of their own share, so looking it up
    // would not single out one control.
    for (const ControlTemplate& control : kDemoTemplate.controls) {
        if (control.id != IDC_STATIC) {
            EXPECT_TRUE(dialog.HasItem(control.id)) << control.id;
        }
    }
    EXPECT_EQ(dialog.GetWindowText(), "Control Demo");
    EXPECT_EQ(dialog.GetItemText(kButton), "&Push");
    EXPECT_EQ(dialog.GetItemText(kEditPassword), "secret");
    EXPECT_EQ(dialog.GetItemText(kLabelLeft), "Left && &label");
    // The label's mnemonic leads to the next control that takes the focus; "&&" is one '&'.
    auto* leftLabel = static_cast<QLabel*>(dialog.ItemWidget(kLabelLeft));
    EXPECT_EQ(leftLabel->buddy(), dialog.ItemWidget(kCombo));
    EXPECT_EQ(leftLabel->text().toStdString(), "Left && &label");
    EXPECT_EQ(static_cast<QLabel*>(dialog.ItemWidget(kLabelCenter))->buddy(), nullptr);
    EXPECT_FALSE(dialog.IsItemVisible(kHidden));
    EXPECT_FALSE(dialog.IsItemEnabled(kHidden));
    // The button counts as visible ahead of the show() call further down, so the answer concerns
    // the item's own state and not whether it is on screen.
    EXPECT_TRUE(dialog.IsItemVisible(kButton));
    EXPECT_EQ(dialog.ComboGetText(kComboSorted, 0), "Binary");
    EXPECT_EQ(dialog.ComboGetText(kComboSorted, 2), "Gray");
    // The text of a combo is that of its selected entry: index 1 of "100" and "200".
    EXPECT_EQ(dialog.GetItemText(kCombo), "200");
    // The up-down's position of 128 is mirrored in its companion edit, though the test wrote
    // nothing to that edit.
    EXPECT_EQ(dialog.GetItemText(kUpDownEdit), "128");
    EXPECT_EQ(dialog.ListColumnCount(kList), 2);
    EXPECT_EQ(dialog.ListGetCell(kList, 1, 1), "0.9");
    EXPECT_EQ(dialog.GetCheckedRadioButton(kRadioA, kRadioC), kRadioB);
    EXPECT_EQ(dialog.GetCheckedRadioButton(kRadioX, kRadioY), kRadioX); // groups are separate
    EXPECT_NE(dynamic_cast<Swatch*>(dialog.ItemWidget(kCustom)), nullptr);
    EXPECT_EQ(dialog.ItemWidget(kPicture)->size(), QSize(24, 24));
    // The child panel sits over its frame and keeps its own controls.
    ASSERT_NE(child.Widget(), nullptr);
    EXPECT_EQ(child.Widget()->parentWidget(), dialog.Widget());
    EXPECT_EQ(child.Widget()->geometry(), dialog.ItemWidget(kPanelFrame)->geometry());
    EXPECT_EQ(child.GetItemText(kChildEdit), "child");
    // Lookup by id stays within one dialog and does not descend into embedded children, so a
    // parent and its panel each answer for their own ids.
    EXPECT_FALSE(dialog.HasItem(kChildEdit));

    dialog.Widget()->show();
    // A widget reports keyboard focus only while its window is the active one, so without this
    // step the hasFocus() check could fail. Alt+L then follows the mnemonic in "&label" to the
    // label's buddy, the combo.
    QApplication::setActiveWindow(dialog.Widget());
    QTest::keyClick(dialog.Widget(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(dialog.ItemWidget(kCombo)->hasFocus());
    EXPECT_EQ(dialog.GetWindowText(), "Control Demo");
    const std::string shot = SaveScreenshot(dialog, "ui_demo_dialog.png");
    ASSERT_FALSE(shot.empty());
    EXPECT_TRUE(std::filesystem::exists(shot));
    QImage image(QString::fromStdString(shot));
    EXPECT_EQ(image.width(), dialog.Widget()->width());
    EXPECT_GT(image.height(), dialog.Widget()->height()); // with the drawn caption bar
    // The screenshot is taller than the widget by the height of the drawn caption, so row y of the
    // widget is row bar + y of the image. The checks below read row 1 of each part: the caption at
    // (1, 1) and the client area at bar + 1.
    const int bar = image.height() - dialog.Widget()->height();
    EXPECT_EQ(image.pixelColor(1, 1), dialog.Widget()->palette().color(QPalette::Highlight));
    // Comparing rgb() values leaves alpha out, so the saved file and the fresh grab may differ in
    // how they store transparency.
    EXPECT_EQ(image.pixelColor(image.width() / 2, bar + 1).rgb(),
              dialog.Widget()->grab().toImage().pixelColor(image.width() / 2, 1).rgb());

    // Destroying the parent takes the embedded child with it, and each of them gets exactly one
    // OnDestroy call.
    dialog.DestroyWindow();
    EXPECT_EQ(child.destroyCount, 1);
    EXPECT_EQ(dialog.destroyCount, 1);
    EXPECT_FALSE(child.IsCreated());
}

TEST_F(DialogTest, ClicksReachHandlersById)
{
    RecordingDialog dialog(kDemoTemplate);
    ASSERT_TRUE(dialog.Create());

    dialog.SimulateClick(kButton);
    dialog.SimulateClick(kCheck); // toggles first: off -> on
    EXPECT_TRUE(dialog.IsItemChecked(kCheck));
    dialog.SimulateClick(kPushLike);
    EXPECT_TRUE(dialog.IsItemChecked(kPushLike));
    // Clicking C and then A yields one notification each. That C loses its mark when A is chosen
    // is not reported as a command.
    dialog.SimulateClick(kRadioC);
    dialog.SimulateClick(kRadioA);
    EXPECT_EQ(dialog.GetCheckedRadioButton(kRadioA, kRadioC), kRadioA);
    dialog.SimulateClick(kHidden); // hidden and disabled: nothing
    dialog.EnableItem(kButton, false);
    dialog.SimulateClick(kButton);
    // One entry per click that took effect, in click order; the clicks on the hidden item and on
    // the disabled button leave no trace.
    const std::vector<std::pair<int, int>> expected = {{kButton, Notify::kClicked},
                                                       {kCheck, Notify::kClicked},
                                                       {kPushLike, Notify::kClicked},
                                                       {kRadioC, Notify::kClicked},
                                                       {kRadioA, Notify::kClicked}};
    EXPECT_EQ(dialog.commands, expected);

    dialog.commands.clear();
    dialog.SimulateSelect(kCombo, 0); // no items yet: nothing
    dialog.ComboAddString(kCombo, "Gray");
    dialog.ComboAddString(kCombo, "Color");
    // Adding entries must not select one. A plain QComboBox makes the first item current when it
    // is added to an empty list, so the dialog layer has to differ here.
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), -1);
    // The value is attached to index 1 and read back below through the current selection, which
    // ties the simulated choice to the right entry.
    dialog.ComboSetItemData(kCombo, 1, 77);
    dialog.SimulateSelect(kCombo, 1);
    dialog.SimulateTyping(kEditPlain, "abc");
    dialog.SimulateTyping(kEditReadOnly, "no"); // read-only: nothing
    dialog.SimulateTyping(kEditNumber, "-1");   // a number edit takes digits only
    dialog.SimulateTyping(kEditNumber, "7");
    // Typing "abc" counts as one change and not three. "-1" is refused as a whole: had its digit
    // been accepted, kEditNumber would appear twice.
    const std::vector<std::pair<int, int>> expected2 = {
        {kCombo, Notify::kSelChange}, {kEditPlain, Notify::kEditChange}, {kEditNumber, Notify::kEditChange}};
    EXPECT_EQ(dialog.commands, expected2);
    EXPECT_EQ(dialog.ComboGetItemData(kCombo, dialog.ComboGetCurSel(kCombo)), 77);
    EXPECT_EQ(dialog.GetItemText(kEditReadOnly), "fixed");
    EXPECT_EQ(dialog.GetItemText(kEditNumber), "7");
    // Setting values from the program sends no notifications.
    dialog.commands.clear();
    dialog.SetItemText(kEditPlain, "x");
    dialog.SetItemText(kEditMulti, "a\r\nb");
    dialog.ComboSetCurSel(kCombo, 0);
    EXPECT_TRUE(dialog.commands.empty());
    // Line breaks must come back as "\r\n" pairs, just as they were set.
    EXPECT_EQ(dialog.GetItemText(kEditMulti), "a\r\nb");
}

TEST_F(DialogTest, SlidersAndUpDownsReportUserMovesOnly)
{
    RecordingDialog dialog(kDemoTemplate);
    ASSERT_TRUE(dialog.Create());
    dialog.SetSliderRange(kSlider, 0, 255);
    dialog.SetSliderPos(kSlider, 10);
    EXPECT_EQ(dialog.GetSliderPos(kSlider), 10);
    EXPECT_TRUE(dialog.scrolls.empty());
    // The position of 300 is cut to 255 before the handler is called, so OnScroll receives a value
    // within the range.
    dialog.SimulateScroll(kSlider, 300); // beyond the range: clamped
    ASSERT_EQ(dialog.scrolls.size(), 1u);
    EXPECT_EQ(dialog.scrolls[0], std::make_pair(int(kSlider), 255));

    dialog.scrolls.clear();
    dialog.SetUpDownRange(kUpDown, 0, 2147483647);
    dialog.SetUpDownPos(kUpDown, 1234567);
    EXPECT_EQ(dialog.GetItemText(kUpDownEdit), "1234567"); // no thousands separators
    dialog.SimulateClick(kUpDown);                         // one step up
    EXPECT_EQ(dialog.GetUpDownPos(kUpDown), 1234568);
    // The next click starts from the text in the edit and not from the earlier 1234568, so a value
    // entered there is respected.
    dialog.SetItemText(kUpDownEdit, "2147483647");
    dialog.SimulateClick(kUpDown); // at the maximum: stays
    EXPECT_EQ(dialog.GetItemText(kUpDownEdit), "2147483647");
    // This number does not fit a 32-bit int, so reading it has to end at the range's maximum and
    // not wrap around.
    dialog.SetItemText(kUpDownEdit, "99999999999");
    EXPECT_EQ(dialog.GetUpDownPos(kUpDown), 2147483647); // read back clamped
    // The click at the maximum is still reported, with the unchanged value. The positions and
    // texts set by the program add no entries.
    const std::vector<std::pair<int, int>> expected = {{kUpDown, 1234568}, {kUpDown, 2147483647}};
    EXPECT_EQ(dialog.scrolls, expected);
}

TEST_F(DialogTest, SliderKeysStepTowardTheirArrowAndReachTheEnds)
{
    RecordingDialog dialog(kDemoTemplate);
    ASSERT_TRUE(dialog.Create());
    dialog.SetSliderRange(kSlider, 0, 255); // a page is a tenth of the range: 25
    QWidget* bar = dialog.ItemWidget(kSlider);
    ASSERT_NE(bar, nullptr);
    // The keyboard can reach a slider (Tab) and a click gives it the focus.
    EXPECT_EQ(bar->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    EXPECT_EQ(bar->focusPolicy() & Qt::ClickFocus, Qt::ClickFocus);
    const struct {
        Qt::Key key;
        int expected;
    } cases[] = {
        {Qt::Key_Right, 101},    {Qt::Key_Left, 99},   {Qt::Key_Down, 101}, {Qt::Key_Up, 99},
        {Qt::Key_PageDown, 125}, {Qt::Key_PageUp, 75}, {Qt::Key_End, 255},  {Qt::Key_Home, 0},
    };
    for (const auto& c : cases) {
        dialog.SetSliderPos(kSlider, 100);
        dialog.scrolls.clear();
        QTest::keyClick(bar, c.key);
        EXPECT_EQ(dialog.GetSliderPos(kSlider), c.expected) << QKeySequence(c.key).toString().toStdString();
        const std::vector<std::pair<int, int>> expected = {{kSlider, c.expected}};
        EXPECT_EQ(dialog.scrolls, expected) << QKeySequence(c.key).toString().toStdString();
    }
    dialog.SetSliderPos(kSlider, 100);
    QTest::keyClick(bar, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(dialog.GetSliderPos(kSlider), 99);
    // Mirrored for a right-to-left layout: the arrow still points the way the thumb goes.
    bar->setLayoutDirection(Qt::RightToLeft);
    dialog.SetSliderPos(kSlider, 100);
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(dialog.GetSliderPos(kSlider), 101);
}

TEST_F(DialogTest, ListViewRowsColumnsAndSelection)
{
    RecordingDialog dialog(kDemoTemplate);
    ASSERT_TRUE(dialog.Create());
    // The client width must be usable before the test shows the window, because callers can derive
    // column widths from it.
    const int half = dialog.ListClientWidth(kList) / 2;
    EXPECT_GT(half, 0);
    dialog.ListInsertColumn(kList, 2, "Note", 30);
    EXPECT_EQ(dialog.ListColumnCount(kList), 3);
    EXPECT_EQ(dialog.ListInsertRow(kList, -1, "a"), 0);
    // Inserting at row 0 pushes "a" down to row 1, so the cell and row data set below land on
    // different rows: the note on "b" and the 5 on "a".
    EXPECT_EQ(dialog.ListInsertRow(kList, 0, "b"), 0);
    dialog.ListSetCell(kList, 0, 2, "note");
    dialog.ListSetRowData(kList, 1, 5);
    EXPECT_EQ(dialog.ListGetCell(kList, 1, 0), "a");
    EXPECT_EQ(dialog.ListGetCell(kList, 0, 2), "note");
    EXPECT_EQ(dialog.ListGetRowData(kList, 1), 5);
    dialog.ListInsertColumn(kList, 0, "First", 30); // cells move right with their column
    EXPECT_EQ(dialog.ListGetCell(kList, 0, 3), "note");
    EXPECT_EQ(dialog.ListGetCell(kList, 0, 1), "b");
    EXPECT_EQ(dialog.ListGetSelection(kList), -1);
    dialog.SimulateSelect(kList, 1);
    EXPECT_EQ(dialog.ListGetSelection(kList), 1);
    // Only the newest command is compared, so this check does not depend on what the earlier list
    // operations may have sent.
    EXPECT_EQ(dialog.commands.back(), std::make_pair(int(kList), Notify::kListItemChanged));
    dialog.ListDeleteAllRows(kList);
    EXPECT_EQ(dialog.ListRowCount(kList), 0);
}

TEST_F(DialogTest, EnterEscapeAndCloseEndTheModalRun)
{
    // Each case pairs an action, run once the dialog is up, with the result DoModal() must return
    // for it.
    struct Case {
        std::function<void(Dialog&)> act;
        int result;
    } cases[] = {
        {[](Dialog& d) { d.SimulateKey("Return"); }, IDOK},
        {[](Dialog& d) { d.SimulateKey("Escape"); }, IDCANCEL},
        {[](Dialog& d) { d.SimulateClose(); }, IDCANCEL},
        {[](Dialog& d) { d.SendSysCommand(SC_CLOSE); }, IDCANCEL},
        {[](Dialog& d) { d.SimulateClick(IDCANCEL); }, IDCANCEL},
        {[](Dialog& d) { d.EndDialog(1234); }, 1234},
        // real key events through the window
        {[](Dialog& d) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // sendEvent delivers at once and does not take ownership, so an event on the stack is
             // enough.
             QApplication::sendEvent(d.Widget(), &key);
         },
         IDCANCEL},
        {[](Dialog& d) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QApplication::sendEvent(d.Widget(), &key);
         },
         IDOK},
        // Return on a push button with the focus presses that button
        {[](Dialog& d) {
             // The focus has to move first: Return then goes to the focused Cancel button and
             // yields IDCANCEL, where the default button would have yielded IDOK.
             d.SetFocusItem(IDCANCEL);
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QApplication::sendEvent(d.ItemWidget(IDCANCEL), &key);
         },
         IDCANCEL},
        // Return in an edit goes on to the dialog: the default button
        {[](Dialog& d) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             // The event is aimed at the edit itself, so the result of IDOK depends on the key
             // travelling from there up to the dialog.
             QApplication::sendEvent(d.ItemWidget(kEditPlain), &key);
         },
         IDOK},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh dialog per case keeps destroyCount at exactly 1 and lets no result carry over
        // into the next run.
        RecordingDialog dialog(kDemoTemplate);
        // DoModal() does not return until the run ends, so the action has to come from this hook.
        // The hook leaves scope with each pass, which keeps one case's action from running in the
        // next.
        ScopedDialogShownHook hook([&](Dialog& d) {
            EXPECT_TRUE(d.IsModalRunning());
            c.act(d);
        });
        EXPECT_EQ(dialog.DoModal(), c.result) << "case " << index;
        EXPECT_EQ(dialog.destroyCount, 1);
        EXPECT_FALSE(dialog.IsCreated());
        ++index;
    }
}

TEST_F(DialogTest, HandledOkDoesNotEndAndEndDialogInInitSkipsTheRun)
{
    RecordingDialog dialog(kDemoTemplate);
    dialog.swallowOk = true;
    int hookCalls = 0;
    // The hook stays in place for both runs in this test, so hookCalls also shows whether the
    // second dialog was ever shown.
    ScopedDialogShownHook hook([&](Dialog& d) {
        ++hookCalls;
        d.SimulateKey("Return"); // handled by OnCommand: still running
        EXPECT_TRUE(d.IsModalRunning());
        d.EndDialog(7);
    });
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_EQ(dialog.commands.front(), std::make_pair(int(IDOK), Notify::kClicked));

    RecordingDialog early(kDemoTemplate);
    // A result set during initialisation is kept and returned by DoModal(), with the shown stage
    // skipped.
    early.onInit = [](RecordingDialog& d) { d.EndDialog(IDCANCEL); };
    EXPECT_EQ(early.DoModal(), IDCANCEL);
    EXPECT_EQ(hookCalls, 1); // never shown
}

TEST_F(DialogTest, TimersTickUntilKilled)
{
    RecordingDialog dialog(kDemoTemplate);
    dialog.onInit = [](RecordingDialog& d) {
        d.SetTimer(100, 10);
        d.SetTimer(5, 10);
    };
    dialog.onTimer = [](RecordingDialog& d, int id) {
        // Timer 5 stops itself on its first tick, so exactly one entry is expected for it while
        // timer 100 carries on at the same interval.
        if (id == 5) {
            d.KillTimer(5);
        }
        // The current tick is already in the list, so the third tick of timer 100 ends the run.
        // The exact count of 3 below also shows that no tick is delivered after EndDialog.
        if (std::count(d.timers.begin(), d.timers.end(), 100) == 3) {
            d.EndDialog(IDOK);
        }
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(std::count(dialog.timers.begin(), dialog.timers.end(), 100), 3);
    EXPECT_EQ(std::count(dialog.timers.begin(), dialog.timers.end(), 5), 1);
}

TEST_F(DialogTest, WorkerPostsRunOnTheDialogThreadInOrder)
{
    RecordingDialog dialog(kDemoTemplate);
    std::vector<int> seen;
    // Atomic because a callback on a wrong thread would write it while the test thread is active.
    // The vector needs no lock as long as the callbacks run on the dialog's thread, which is what
    // this flag checks.
    std::atomic<bool> wrongThread{false};
    const std::thread::id dialogThread = std::this_thread::get_id();
    std::thread worker;
    dialog.onMessage = [&](int message, int64_t w, int64_t) {
        if (message == 0x8001) {
            EXPECT_EQ(w, 99);
            dialog.EndDialog(IDOK);
        }
    };
    // The worker starts during initialisation, so its posts can begin before the modal loop runs
    // and have to be kept until it does.
    dialog.onInit = [&](RecordingDialog& d) {
        worker = std::thread([&] {
            for (int i = 0; i < 200; ++i) {
                // i is captured by value because the callback runs later, when the worker's loop
                // variable has moved on or is gone.
                d.PostToDialog([&, i] {
                    if (std::this_thread::get_id() != dialogThread) {
                        wrongThread = true;
                    }
                    seen.push_back(i);
                    d.SetItemInt(kEditPlain, i);
                });
            }
            // Posted last, so it ends the run only after the 200 callbacks. If messages could
            // overtake callbacks, the run would end early and seen would be too short.
            d.PostToDialog(0x8001, 99, 0);
        });
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // A std::thread that is still joinable when destroyed terminates the program, so the join
    // comes before the ASSERT that may leave the test.
    worker.join();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(wrongThread);
}

TEST_F(DialogTest, AcceleratorsAndSystemMenu)
{
    RecordingDialog dialog(kDemoTemplate);
    ASSERT_TRUE(dialog.Create());
    dialog.AddAccelerator("F1", 1029);
    dialog.AppendSysMenuSeparator();
    dialog.AppendSysMenuItem(16, "&About Service Tool...");
    dialog.SimulateKey("F1");
    dialog.SimulateKey("F2"); // not in the table
    ASSERT_EQ(dialog.commands.size(), 1u);
    // The notification code tells a shortcut from a click: the same command id arrives with
    // kAccelerator in place of kClicked.
    EXPECT_EQ(dialog.commands[0], std::make_pair(1029, Notify::kAccelerator));
    const auto items = dialog.SysMenuItems();
    // The separator counts as an entry of its own, so the item with text is found at index 1.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], std::make_pair(16, std::string("&About Service Tool...")));
    dialog.SendSysCommand(16);
    EXPECT_EQ(dialog.sysCommands, std::vector<int>{16});
}

TEST_F(DialogTest, DeviceChangesReachEveryOpenDialogOnItsThread)
{
    // Stands in for the device service: it keeps the callback it is given, so the test can raise
    // device events itself and from a thread of its choice.
    class FakeStillImage : public IStillImage {
    public:
        HRESULT GetDeviceList(std::vector<StiDeviceInfo>&) override { return kS_OK; }
        HRESULT CreateDevice(const std::string&, std::unique_ptr<IStiDevice>&) override { return kE_FAIL; }
        std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) override
        {
            m_callback = std::move(callback);
            // The returned subscription has no link to this object; the stored callback stays
            // callable for as long as the fake exists.
            return std::make_unique<DeviceSubscription>();
        }
        DeviceEventCallback m_callback;
    };
    RecordingDialog first(kDemoTemplate);
    RecordingDialog second(kDemoTemplate);
    RecordingDialog panel(kDemoChildTemplate);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    ASSERT_TRUE(first.EmbedChild(panel, kPanelFrame));
    FakeStillImage sti;
    auto subscription = FeedDeviceChangesFrom(sti);
    // Checked up front because calling an empty std::function on the other thread would throw
    // there and end the program.
    ASSERT_TRUE(sti.m_callback);
    std::thread([&] {
        sti.m_callback({DeviceEventKind::Removal, "vscanner-0", "NORVALE KV-70 USB"});
        // The thread is joined at once, so both events have been raised before the next check, and
        // nothing has run on this thread's event loop in between.
        sti.m_callback({DeviceEventKind::Arrival, "vscanner-0", "NORVALE KV-70 USB"});
    }).join();
    EXPECT_TRUE(first.deviceChanges.empty()); // delivered through the event loop only
    // Each device event becomes two notifications, a general DBT_DEVNODES_CHANGED followed by the
    // specific one. Removal and arrival therefore make four, with the specific ones at index 1 and
    // 3.
    ASSERT_TRUE(WaitFor([&] { return second.deviceChanges.size() == 4; }));
    for (RecordingDialog* d : {&first, &second}) {
        ASSERT_EQ(d->deviceChanges.size(), 4u);
        EXPECT_EQ(d->deviceChanges[0].eventType, DBT_DEVNODES_CHANGED);
        EXPECT_EQ(d->deviceChanges[1].eventType, DBT_DEVICEREMOVECOMPLETE);
        EXPECT_EQ(d->deviceChanges[1].friendlyName, "NORVALE KV-70 USB");
        EXPECT_EQ(d->deviceChanges[3].eventType, DBT_DEVICEARRIVAL);
        EXPECT_EQ(d->deviceChanges[3].internalName, "vscanner-0");
    }
    EXPECT_TRUE(panel.deviceChanges.empty()); // child panels are not windows of their own
    // A closed dialog receives nothing.
    second.DestroyWindow();
    PostDeviceChange({DBT_DEVNODES_CHANGED, {}, {}});
    // A directly posted change is passed on as it is, without an added general one, so the count
    // goes from 4 to 5. Waiting for the first dialog shows that delivery took place before the
    // closed one is checked.
    ASSERT_TRUE(WaitFor([&] { return first.deviceChanges.size() == 5; }));
    EXPECT_EQ(second.deviceChanges.size(), 4u);
}

TEST_F(DialogTest, UnknownTemplateDoesNotRun)
{
    class Plain : public Dialog {
    public:
        Plain() : Dialog(424242) {}
    } dialog;
    // With no template under the id there is no window to run, and -1 tells this apart from IDOK
    // and IDCANCEL.
    EXPECT_EQ(dialog.DoModal(), -1);
    // Compares addresses: the lookup returns the registered object itself and not a copy of it.
    EXPECT_EQ(FindDialogTemplate(kDemoTemplateId), &kDemoTemplate);
}

TEST_F(DialogTest, ResizableDialogsMoveAndGrowAnchoredControls)
{
    // Static storage keeps the template alive beyond the dialog built from it. The edit and the OK
    // button both end at 193 of 200 units, leaving the same right margin for the anchors to
    // preserve.
    static const DialogTemplate kResizable = {
        9003,
        "Resizable",
        200,
        100,
        DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kResizable,
        {
            {kEditMulti, ControlKind::Edit, "", 7, 7, 186, 60, CtlStyle::kMultiLine | CtlStyle::kVScroll},
            {IDOK, ControlKind::DefPushButton, "OK", 143, 79, 50, 14},
            {kLabelLeft, ControlKind::Static, "fixed", 7, 80, 50, 8},
        }};
    RecordingDialog dialog(kResizable);
    ScopedDialogShownHook hook([&](Dialog& d) {
        // Anchoring opposite edges makes a control stretch, while anchoring only right and bottom
        // makes it move at a fixed size. The label gets no anchor and serves as the control that
        // must stay.
        d.AnchorItem(kEditMulti, Anchor::kLeft | Anchor::kTop | Anchor::kRight | Anchor::kBottom);
        d.AnchorItem(IDOK, Anchor::kRight | Anchor::kBottom);
        const ItemRect edit = d.GetItemRectPixels(kEditMulti);
        const ItemRect ok = d.GetItemRectPixels(IDOK);
        const ItemRect label = d.GetItemRectPixels(kLabelLeft);
        d.Widget()->resize(d.Widget()->width() + 40, d.Widget()->height() + 30);
        // Lets pending resize and layout work finish before the rectangles are measured again.
        QCoreApplication::processEvents();
        const ItemRect edit2 = d.GetItemRectPixels(kEditMulti);
        const ItemRect ok2 = d.GetItemRectPixels(IDOK);
        EXPECT_EQ(edit2.cx, edit.cx + 40);
        EXPECT_EQ(edit2.cy, edit.cy + 30);
        EXPECT_EQ(ok2.x, ok.x + 40);
        EXPECT_EQ(ok2.y, ok.y + 30);
        EXPECT_EQ(ok2.cx, ok.cx);
        EXPECT_EQ(d.GetItemRectPixels(kLabelLeft).y, label.y);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(DialogTest, CreatedByTemplateIdWithAFixedPitchListing)
{
    class ById : public Dialog {
    public:
        ById() : Dialog(kDemoTemplateId) {}
    } dialog;
    ASSERT_TRUE(dialog.Create());
    // A dialog made from an id ends up with the very template object registered under it, just as
    // if it had been passed in directly.
    EXPECT_EQ(dialog.Template(), &kDemoTemplate);
    dialog.SetItemFixedFont(kEditMulti, "FixedSys", 14);
    const QFont font = dialog.ItemWidget(kEditMulti)->font();
    // Checks the matched font's pitch and not its family, so the test also passes where the named
    // face is replaced by another fixed-pitch one.
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
    EXPECT_EQ(font.pointSize(), 14);
}

TEST_F(DialogTest, PostsToADialogThatIsGoneAreDropped)
{
    bool ran = false;
    {
        RecordingDialog dialog(kDemoTemplate);
        ASSERT_TRUE(dialog.Create());
        // The join guarantees that the post is queued before the scope ends, and no events are
        // processed in between, so the dialog is destroyed with the callback still waiting.
        std::thread([&] { dialog.PostToDialog([&] { ran = true; }); }).join();
    }
    // Two rounds of event processing, so that a callback that needs a second pass to arrive would
    // be noticed as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(DialogTest, AcceleratorsOutliveTheWindowAndSystemMenuItemsDoNot)
{
    RecordingDialog dialog(kDemoTemplate);
    dialog.AddAccelerator("F1", 1029); // before the window exists
    int runs = 0;
    dialog.onInit = [&](RecordingDialog& d) {
        d.AppendSysMenuItem(16, "&About...");
        // Registers the same key again on each run, on top of the entry made before the window
        // existed. One F1 must still give one command, so repeated entries do not add up.
        d.AddAccelerator("F1", 1029);
    };
    ScopedDialogShownHook hook([&](Dialog& d) {
        ++runs;
        // This holds in both runs: were the items kept from the first window, the second run would
        // count two.
        EXPECT_EQ(d.SysMenuItems().size(), 1u);
        d.SimulateKey("F1");
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The same object runs a second time, so a finished modal run must leave the dialog ready to
    // be created again.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(runs, 2);
    const std::vector<std::pair<int, int>> expected = {{1029, Notify::kAccelerator},
                                                       {1029, Notify::kAccelerator}};
    EXPECT_EQ(dialog.commands, expected);
}

TEST_F(DialogTest, EditFramesAndListGridLinesFollowTheStyle)
{
    // The two lists have the same size and columns and differ in kGridLines, so a difference in
    // their pixels comes from that style. The id kCombo serves here merely as a second list's id.
    static const DialogTemplate kFrames = {
        9004,
        "Frames",
        200,
        120,
        DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
        {
            {kEditPlain, ControlKind::Edit, "framed", 7, 7, 60, 12, CtlStyle::kBorder},
            {kEditReadOnly, ControlKind::Edit, "bare", 70, 7, 60, 12, CtlStyle::kReadOnly | CtlStyle::kRight},
            {kEditMulti, ControlKind::Edit, "", 133, 7, 60, 24, CtlStyle::kMultiLine},
            {kList,
             ControlKind::ListView,
             "",
             7,
             35,
             90,
             60,
             CtlStyle::kGridLines,
             true,
             true,
             {{"A", 40}, {"B", 0}}},
            {kCombo, ControlKind::ListView, "", 103, 35, 90, 60, 0, true, true, {{"A", 40}, {"B", 0}}},
        }};
    RecordingDialog dialog(kFrames);
    ASSERT_TRUE(dialog.Create());
    EXPECT_TRUE(static_cast<QLineEdit*>(dialog.ItemWidget(kEditPlain))->hasFrame());
    EXPECT_FALSE(static_cast<QLineEdit*>(dialog.ItemWidget(kEditReadOnly))->hasFrame());
    EXPECT_EQ(static_cast<QFrame*>(dialog.ItemWidget(kEditMulti))->frameShape(), QFrame::NoFrame);

    // Below the first row and right of the first column: a grid line, or the list's base.
    auto pixelsAtTheGrid = [&](int id) {
        dialog.ListInsertRow(id, -1, "one");
        dialog.ListSetCell(id, 0, 1, "1");
        // The second row gives the first one a neighbour, so the line measured at its bottom edge
        // lies between two rows.
        dialog.ListInsertRow(id, -1, "two");
        auto* list = static_cast<QTreeWidget*>(dialog.ItemWidget(id));
        // The window is shown and its events processed before measuring, so that the rows have
        // been laid out and their rectangles are meaningful.
        dialog.Widget()->show();
        QCoreApplication::processEvents();
        // The rectangle is in viewport coordinates, which is why the image is grabbed from the
        // viewport and not from the whole list with its header.
        const QRect cell = list->visualItemRect(list->topLevelItem(0));
        const QImage image = list->viewport()->grab().toImage();
        // The first sample is three quarters along the row on its last pixel line. The second is
        // the last pixel of the first column at mid height: a column 80 wide covers 0 to 79, hence
        // the - 1.
        return std::make_pair(image.pixelColor(cell.width() / 4 * 3, cell.bottom()),
                              image.pixelColor(list->columnWidth(0) - 1, cell.center().y()));
    };
    const auto [gridBelow, gridRight] = pixelsAtTheGrid(kList);
    const auto [plainBelow, plainRight] = pixelsAtTheGrid(kCombo);
    // Taken from the plain list, whose samples must equal this background colour, while both
    // samples from the grid list must differ from it.
    const QColor base = dialog.ItemWidget(kCombo)->palette().color(QPalette::Base);
    EXPECT_EQ(plainBelow, base);
    EXPECT_EQ(plainRight, base);
    EXPECT_NE(gridBelow, base);
    EXPECT_NE(gridRight, base);
    EXPECT_FALSE(SaveScreenshot(dialog, "ui_frames_and_grid.png").empty());
    dialog.DestroyWindow();
}

// The program's templates and images are found by id even in a program whose code names
// none of them: no template may be left out of the link.
TEST_F(DialogTest, EveryResourceIsRegisteredWithoutBeingNamed)
{
    for (int id : {IDD_ABOUTBOX, IDD_MAIN, IDD_CONFIG, IDD_PASSWORD, IDD_CHANGE_COUNTER, IDD_SERIAL_NUMBER,
                   kWaitDialogTemplateId}) {
        const DialogTemplate* found = FindDialogTemplate(id);
        // An ASSERT, because the pointer is dereferenced on the next line. The id is compared as
        // well, so a lookup that returned some other template would be caught.
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(found->id, id);
    }
    EXPECT_FALSE(FindImageResource(IDR_MAINFRAME).empty());
    // isNull() is true when the file cannot be read or decoded, so this goes beyond having a path
    // and proves the image loads.
    EXPECT_FALSE(QImage(QString::fromStdString(FindImageResource(IDR_MAINFRAME))).isNull());
}

TEST_F(DialogTest, TheApplicationNamesTheMenuEntryOfTheInstallation)
{
    // On Wayland a window is tied to its menu entry (icon, name) by the desktop file name.
    const std::string entry = std::string(TOVIK_TEST_SOURCE_DIR) + "/../../data/desktop/" +
                              QGuiApplication::desktopFileName().toStdString() + ".desktop";
    EXPECT_TRUE(std::filesystem::is_regular_file(entry)) << entry;
}
