/*
 * Checks the message boxes and file dialogs of the UI layer in two ways. Scripted services,
 * installed for a scope, answer from a queue and record what was asked without showing a window.
 * Without them the real Qt dialogs open, and WhenShown operates them from a timer, which must be
 * started before the blocking call that opens the dialog. The parsing of filter strings and the
 * default extension are tested as plain functions.
 */
#include "DemoTemplate.h"
#include "UiTestSupport.h"

#include "Platform/Ui/UiServices.h"
#include "Support/TestEnvironment.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>

#include <thread>

namespace {

// Takes the application object from UiTest. The FileFilter tests use plain TEST because they work
// on strings alone.
class UiServicesTest : public UiTest {};

} // namespace

TEST(FileFilter, ParsesDescriptionsAndPatterns)
{
    // Descriptions and patterns alternate between the bars. Several patterns are split at the
    // semicolons, and the blank after the first one is dropped: "*.bmp; *.tif;*.tiff" gives three
    // clean patterns.
    const auto filters =
        ParseFileFilter("Motorola S-record (*.mot)|*.mot|Image Files|*.bmp; *.tif;*.tiff|All|*.*||");
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].description, "Motorola S-record (*.mot)");
    EXPECT_EQ(filters[0].patterns, std::vector<std::string>{"*.mot"});
    EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.bmp", "*.tif", "*.tiff"}));
    EXPECT_EQ(filters[2].patterns, std::vector<std::string>{"*.*"});
}

TEST(FileFilter, EdgeCases)
{
    EXPECT_TRUE(ParseFileFilter("").empty());
    // The first description is already empty, so the list ends before it has begun.
    EXPECT_TRUE(ParseFileFilter("||").empty());
    // the list ends at the first empty description
    EXPECT_EQ(ParseFileFilter("A|*.a||B|*.b||").size(), 1u);
    // no closing bars, and a description without a pattern
    const auto filters = ParseFileFilter("A|*.a|B");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].description, "A");
    // Here the description is there but its pattern is empty, so the entry is left out.
    EXPECT_TRUE(ParseFileFilter("A||").empty());
}

TEST(FileFilter, DefaultExtension)
{
    // Only a dot inside the last part of the path counts as an extension: the one in dir.d belongs
    // to a folder, and the one that starts .hidden is part of the name, so both paths get one
    // added. The extension may be given with or without its dot.
    struct Case {
        const char* path;
        const char* ext;
        const char* result;
    } cases[] = {
        {"/tmp/scan", "bmp", "/tmp/scan.bmp"},
        {"/tmp/scan", ".bmp", "/tmp/scan.bmp"},
        {"/tmp/scan.tif", "bmp", "/tmp/scan.tif"},
        {"/tmp/dir.d/scan", "bmp", "/tmp/dir.d/scan.bmp"},
        {"/tmp/.hidden", "txt", "/tmp/.hidden.txt"},
        {"", "bmp", ""}, // cancelled stays cancelled
        {"/tmp/scan", "", "/tmp/scan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyDefaultExtension(c.path, c.ext), c.result) << c.path << " " << c.ext;
    }
}

TEST_F(UiServicesTest, ScriptedMessageBoxesAnswerInOrderAndRecord)
{
    ScriptedUiServices script;
    // Declared after the script, so it is destroyed first and the services are never left pointing
    // at a script that is gone.
    ScopedUiServices use(script);
    script.AnswerMessageBox(IDRETRY);
    script.AnswerMessageBox(IDOK);

    Dialog owner(kDemoTemplate);
    EXPECT_EQ(MessageBox(&owner, "Paper jam", {}, MB_RETRYCANCEL | MB_ICONERROR), IDRETRY);
    EXPECT_EQ(owner.MessageBox("Done", "Firm Load"), IDOK);
    // queue empty: the cancelling answer, counted as unexpected
    EXPECT_EQ(MessageBox(nullptr, "more", {}, MB_OKCANCEL), IDCANCEL);
    // A box with only an OK button has nothing to cancel with, so its default answer is IDOK. It
    // also finds the queue empty, which makes two unexpected questions out of four.
    EXPECT_EQ(MessageBox(nullptr, "info"), IDOK);

    const auto questions = script.Questions();
    ASSERT_EQ(questions.size(), 4u);
    EXPECT_EQ(questions[0].text, "Paper jam");
    // An empty caption is replaced by the program's name.
    EXPECT_EQ(questions[0].caption, "TovikTool");
    EXPECT_EQ(questions[0].type, MB_RETRYCANCEL | MB_ICONERROR);
    EXPECT_EQ(questions[0].ownerTemplateId, kDemoTemplateId);
    EXPECT_EQ(questions[1].caption, "Firm Load");
    EXPECT_EQ(script.UnexpectedQuestions(), 2);
}

TEST_F(UiServicesTest, ScriptedAnswersFromAWorkerThread)
{
    ScriptedUiServices script;
    ScopedUiServices use(script);
    script.AnswerMessageBoxWith(
        [](const ScriptedUiServices::Question& q) { return q.text == "Retry?" ? IDRETRY : IDCANCEL; });
    int answer = 0;
    // The main thread waits in join and processes no events, so the script has to answer on the
    // worker itself; handing the question over to this thread would hang the test.
    std::thread([&] { answer = MessageBox(nullptr, "Retry?", {}, MB_RETRYCANCEL); }).join();
    EXPECT_EQ(answer, IDRETRY);
    EXPECT_EQ(script.UnexpectedQuestions(), 0);
}

TEST_F(UiServicesTest, ScriptedFileDialogsApplyTheDefaultExtension)
{
    ScriptedUiServices script;
    ScopedUiServices use(script);
    script.AnswerFileDialog("/tmp/fw");
    script.AnswerFileDialog("/tmp/out");
    // An empty answer stands for a cancelled dialog, and no extension may be added to it.
    script.AnswerFileDialog("");
    EXPECT_EQ(GetOpenFileName(nullptr, "Firmware|*.mot||", "", "mot"), "/tmp/fw.mot");
    EXPECT_EQ(GetSaveFileName(nullptr, "Bitmap|*.bmp|TIFF|*.tif||", "scan.bmp", "bmp"), "/tmp/out.bmp");
    EXPECT_EQ(GetSaveFileName(nullptr, "Bitmap|*.bmp||", "", "bmp"), ""); // cancelled
    const auto questions = script.Questions();
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].kind, ScriptedUiServices::Kind::OpenFile);
    EXPECT_EQ(questions[1].kind, ScriptedUiServices::Kind::SaveFile);
    EXPECT_EQ(questions[1].file.initialFile, "scan.bmp");
    EXPECT_EQ(questions[1].file.filter, "Bitmap|*.bmp|TIFF|*.tif||");
    EXPECT_EQ(script.UnexpectedQuestions(), 0);
}

namespace {

// Presses a button of the next Qt message box or file dialog once it is shown.
template <typename Widget> void WhenShown(std::function<void(Widget&)> act)
{
    // The call that opens the dialog blocks in its own event loop, so the code that presses the
    // button has to run from a timer inside that loop. What act captures by reference must live
    // until the dialog has appeared.
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // The cast gives null while no modal widget, or one of another type, is active, and the
        // timer simply tries again.
        if (auto* widget = qobject_cast<Widget*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, because act may process events and a further timeout would
            // then call it a second time.
            poll->stop();
            poll->deleteLater();
            act(*widget);
        }
    });
    poll->start(5);
}

} // namespace

TEST_F(UiServicesTest, QtMessageBoxesMapButtonsToResultIds)
{
    struct Case {
        uint32_t type;
        QMessageBox::StandardButton press; // NoButton: Escape
        int result;
    } cases[] = {
        {MB_RETRYCANCEL | MB_ICONERROR, QMessageBox::Retry, IDRETRY},
        {MB_RETRYCANCEL, QMessageBox::NoButton, IDCANCEL},
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
        {MB_OK, QMessageBox::NoButton, IDOK},
        {MB_YESNO, QMessageBox::No, IDNO},
    };
    for (const Case& c : cases) {
        QString title;
        WhenShown<QMessageBox>([&](QMessageBox& box) {
            title = box.windowTitle();
            if (c.press == QMessageBox::NoButton) {
                // Escape takes the cancelling button where there is one, and OK where that is the
                // only button.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&box, &escape);
            } else {
                box.button(c.press)->click();
            }
        });
        EXPECT_EQ(MessageBox(nullptr, "question", {}, c.type), c.result) << c.type;
        EXPECT_EQ(title.toStdString(), "TovikTool");
    }
}

TEST_F(UiServicesTest, QtMessageBoxFromAWorkerRunsOnTheApplicationThread)
{
    // Written by the worker and polled by this thread, hence atomic; 0 means not answered yet.
    std::atomic<int> answer{0};
    bool onMainThread = false;
    bool plainText = false;
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        plainText = box.textFormat() == Qt::PlainText; // "<Cover>" is text, not markup
        box.button(QMessageBox::Retry)->click();
    });
    std::thread worker(
        [&] { answer = MessageBox(nullptr, "Paper jam <Cover>", "Adjustment", MB_RETRYCANCEL); });
    // Waits by processing events, since the box needs this thread to be shown. Calling join first
    // would block both threads for good.
    EXPECT_TRUE(WaitFor([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), IDRETRY);
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(plainText);
}

TEST_F(UiServicesTest, QtFileDialogTakesTheFiltersAndTheDefaultExtension)
{
    const std::string dir = TestEnvironment::MakeTempDir("filedialog");
    QStringList filters;
    WhenShown<QFileDialog>([&](QFileDialog& dialog) {
        filters = dialog.nameFilters();
        // selectFile leaves the name edit alone while it has the focus (the user may be
        // typing), and whether it has it yet depends on when the window was activated.
        if (QWidget* focused = dialog.focusWidget())
            focused->clearFocus();
        dialog.selectFile(QString::fromStdString(dir + "/scan"));
        // QFileDialog declares accept as protected, while QDialog has it public; the call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    const std::string path =
        GetSaveFileName(nullptr, "Bitmap Files (*.bmp)|*.bmp|TIFF|*.tif;*.tiff||", "", "bmp");
    EXPECT_EQ(path, dir + "/scan.bmp");
    ASSERT_EQ(filters.size(), 2);
    // Qt wants the patterns in brackets after the description, separated by blanks instead of
    // semicolons.
    EXPECT_EQ(filters[1].toStdString(), "TIFF (*.tif *.tiff)");

    WhenShown<QFileDialog>([&](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(GetOpenFileName(nullptr, "Firmware|*.mot||", "", "mot"), "");
}

// A message box opened while its owner is being made (in OnInitDialog, before the
// owner is shown) is centred on the owner all the same, and the owner on its own owner.
TEST_F(UiServicesTest, QtMessageBoxIsCentredOnItsOwner)
{
    static const DialogTemplate kInner = {9051, "Asking", 150, 60};
    class Asking : public Dialog {
    public:
        explicit Asking(Dialog* parent) : Dialog(kInner, parent) {}

    protected:
        bool OnInitDialog() override
        {
            // Blocks inside the initialisation, so the box is open before this dialog has been
            // shown at its final place.
            MessageBox("The serial number cannot be read.");
            return true;
        }
    };
    static const DialogTemplate kOuter = {9050, "Outer", 300, 200};
    class Outer : public Dialog {
    public:
        Outer() : Dialog(kOuter) {}
    } outer;
    QRect box, asking, owner;
    WhenShown<QMessageBox>([&](QMessageBox& shown) {
        box = shown.frameGeometry();
        shown.button(QMessageBox::Ok)->click();
    });
    // The hook is called for other dialogs too, so it acts on the outer one only; otherwise the
    // inner dialog would open yet another.
    ScopedDialogShownHook hook([&](Dialog& dialog) {
        if (&dialog == &outer) {
            owner = outer.Widget()->frameGeometry();
            Asking inner(&outer);
            // Installed before DoModal. The inner dialog first opens its message box, which
            // WhenShown closes, and is then shown, measured and ended here.
            ScopedDialogShownHook innerHook([&](Dialog& d) {
                asking = d.Widget()->frameGeometry();
                d.EndDialog(IDOK);
            });
            inner.DoModal();
            outer.EndDialog(IDOK);
        }
    });
    outer.DoModal();
    // A default QRect is invalid, so this proves that all three rectangles were really recorded
    // before their centres are compared.
    ASSERT_TRUE(box.isValid() && asking.isValid() && owner.isValid());
    // Allows 4 pixels for x and y together, as halving odd sizes rounds the centres: 2 and 2 pass,
    // 3 and 2 do not.
    auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 4; };
    EXPECT_TRUE(near(box.center(), asking.center())) << box.center().x() << "," << box.center().y() << " vs "
                                                     << asking.center().x() << "," << asking.center().y();
    EXPECT_TRUE(near(asking.center(), owner.center()));
}
