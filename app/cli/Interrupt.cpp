#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<int> g_interrupts{0};

extern "C" void OnInterrupt(int)
{
    if (g_interrupts.fetch_add(1) == 0) {
        static const char kNote[] =
            "\ntoviktool-cli: stopping at the next safe point (Ctrl-C again to quit at once)\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
        return;
    }
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

// A thread that does nothing but take Ctrl-C. The thread that sends a command to a SCSI
// device blocks signals until the device answers (or its time-out ends); the kernel then
// hands the signal to this thread, so the note shows at once and a second Ctrl-C quits.
void StartInterruptThread()
{
    try {
        std::thread([] {
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
            for (;;)
                ::pause();
        }).detach();
    } catch (const std::system_error&) {
        // without it, Ctrl-C waits for the thread that blocks it
    }
}

} // namespace

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    static std::once_flag started;
    std::call_once(started, StartInterruptThread);
}

bool InterruptRequested()
{
    return g_interrupts.load() != 0;
}

void ClearInterrupt()
{
    g_interrupts = 0;
}

void StopIfInterrupted(const std::function<std::string()>& state)
{
    if (InterruptRequested())
        throw InterruptedError(state());
}

bool SleepUnlessInterrupted(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!InterruptRequested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

} // namespace cli
