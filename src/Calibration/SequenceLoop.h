#pragma once

// The adjustment run without a window (the command line, the tests): the thread that calls
// Run becomes the run's user-interface thread. It runs the posted calls and the timers in
// order and takes the device events of the still-image layer; message boxes, from whichever
// thread, are answered on it by a function (a question on the terminal, or a script).

#include "Calibration/AdjustmentSequence.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class SequenceLoop : public AdjustmentRunUi {
public:
    using Answerer = std::function<RunAnswer(const std::string& text, RunBox buttons)>;
    using Progress = std::function<void(const std::string& text)>;

    explicit SequenceLoop(Answerer answer, Progress progress = {});

    // Runs the engine to its end; the result it ended with, or -1 when it could not start.
    // stopRequested is asked between events: once true, the run stops at a safe point.
    int Run(AdjustmentSequence& engine, std::function<bool()> stopRequested = {});

    // AdjustmentRunUi
    void PostMessage(int message, int64_t wParam) override;
    void PostCall(std::function<void()> call) override;
    RunAnswer MessageBox(const std::string& text, RunBox buttons) override;
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void SetProgressText(const std::string& text) override;
    void ShowBusy(bool) override {}
    void EndRun(int result) override;

    // The timers running now (tests).
    bool TimerRunning(int id) const { return m_timers.count(id) != 0; }

private:
    struct Timer {
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };

    // The answer of a message box, on the loop's thread.
    RunAnswer Ask(const std::string& text, RunBox buttons);

    Answerer m_answer;
    Progress m_progress;
    AdjustmentSequence* m_engine = nullptr;
    std::function<bool()> m_stopRequested;
    bool m_stopping = false;
    std::thread::id m_loopThread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;

    // The loop's own thread only.
    std::map<int, Timer> m_timers;
    bool m_ended = false;
    int m_result = -1;
    std::string m_lastText;
};
