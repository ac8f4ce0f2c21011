#pragma once

#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/Screenshot.h"
#include "Platform/Ui/UiApplication.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

// Every UI test runs with the application object of the layer (offscreen under ctest).
class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureUiApplication(); }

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

    // Buttons of the dialog that the user sees and that share a mnemonic (Alt+letter,
    // in any case), as "Alt+D: &Dcon Check... | Chan&ge"; empty when there are none.
    static std::string MnemonicClashes(Dialog& dialog)
    {
        std::map<QKeySequence, QStringList> byKey;
        for (QAbstractButton* button : dialog.Widget()->findChildren<QAbstractButton*>()) {
            const QKeySequence key = QKeySequence::mnemonic(button->text());
            if (!key.isEmpty() && button->isVisibleTo(dialog.Widget()) && button->isEnabled())
                byKey[key] << button->text();
        }
        std::string clashes;
        for (const auto& [key, texts] : byKey)
            if (texts.size() > 1)
                clashes += key.toString().toStdString() + ": " + texts.join(" | ").toStdString() + "\n";
        return clashes;
    }

    // The screenshot of a dialog, with the title that its caption bar shows checked (the
    // grab has no window frame of its own).
    static void Screenshot(Dialog& dialog, const std::string& file, const std::string& title)
    {
        EXPECT_EQ(dialog.GetWindowText(), title) << file;
        EXPECT_FALSE(SaveScreenshot(dialog, file).empty()) << file;
    }
};
