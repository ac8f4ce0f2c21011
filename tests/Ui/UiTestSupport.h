#pragma once

#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/Screenshot.h"
#include "Platform/Ui/UiApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

// A screenshot of the dialog; one that cannot be written fails the test (also from a
// hook or an event handler, where nothing may be thrown).
inline void ExpectScreenshot(Dialog& dialog, const std::string& file)
{
    EXPECT_FALSE(SaveScreenshot(dialog, file).empty()) << "the screenshot " << file << " was not written";
}

// Controls of a window that the user sees and that share a mnemonic (Alt+letter, in any
// case): buttons, group boxes, and labels that hand the focus to a control, as
// "Alt+D: &Dcon Check... | Chan&ge"; empty when there are none.
inline std::string MnemonicClashesOf(QWidget* window)
{
    std::map<QKeySequence, QStringList> byKey;
    auto take = [&](QWidget* widget, const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty() && widget->isVisibleTo(window) && widget->isEnabled())
            byKey[key] << text;
    };
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        take(button, button->text());
    for (QGroupBox* box : window->findChildren<QGroupBox*>())
        take(box, box->title());
    // A label without a buddy shows its text without the marker and takes no key.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy())
            take(label, label->text());
    std::string clashes;
    for (const auto& [key, texts] : byKey)
        if (texts.size() > 1)
            clashes += key.toString().toStdString() + ": " + texts.join(" | ").toStdString() + "\n";
    return clashes;
}

// Every dialog window that a test shows is checked for mnemonic clashes as it appears
// and as it goes; a clash fails the test that showed it.
class MnemonicWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = event->type() == QEvent::Show;
        if ((shown || event->type() == QEvent::Hide) && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && qobject_cast<QDialog*>(window)) {
                const std::string clashes = MnemonicClashesOf(window);
                if (!clashes.empty())
                    ADD_FAILURE() << "mnemonics of \"" << window->windowTitle().toStdString() << "\" as it "
                                  << (shown ? "appears" : "goes") << ":\n"
                                  << clashes;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Every UI test runs with the application object of the layer (offscreen under ctest),
// and with the mnemonic watch on every dialog it shows.
class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureUiApplication();
        static MnemonicWatch* watch = nullptr;
        if (!watch) {
            watch = new MnemonicWatch(qApp);
            qApp->installEventFilter(watch);
        }
    }

    // Processes events until cond holds or the deadline passes; returns cond().
    static bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!cond() && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return cond();
    }

    // MnemonicClashesOf the dialog's window, at a moment the test chooses.
    static std::string MnemonicClashes(Dialog& dialog) { return MnemonicClashesOf(dialog.Widget()); }

    // The screenshot of a dialog, with the title that its caption bar shows checked (the
    // grab has no window frame of its own).
    static void Screenshot(Dialog& dialog, const std::string& file, const std::string& title)
    {
        EXPECT_EQ(dialog.GetWindowText(), title) << file;
        ExpectScreenshot(dialog, file);
    }
};
