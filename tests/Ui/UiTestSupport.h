#pragma once

#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/UiApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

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
};
