#include "cli/Progress.h"

#include "Calibration/Scanner.h"
#include "Scanner/MessageQueue.h"

#include <unistd.h>

namespace cli {

namespace {

void WriteAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n <= 0)
            return; // progress is never worth failing the work for
        data += n;
        left -= size_t(n);
    }
}

} // namespace

Progress::Style Progress::StyleFor(bool json)
{
    if (json)
        return Style::Silent;
    return ::isatty(STDERR_FILENO) ? Style::Terminal : Style::Lines;
}

Progress::Progress(Style style, int fd) : m_style(style), m_fd(fd) {}

Progress::~Progress()
{
    Done();
}

void Progress::Show(const std::string& text, bool keep)
{
    // Called with the mutex held.
    if (m_style == Style::Silent)
        return;
    if (m_style == Style::Lines) {
        WriteAll(m_fd, text + "\n");
        return;
    }
    // Terminal: carriage return, the text, clear to the end of the line. A step of its own
    // leaves the line before it standing.
    if (keep && m_open)
        WriteAll(m_fd, "\n");
    WriteAll(m_fd, "\r" + text + "\033[K" + (keep ? "\n" : ""));
    m_open = !keep;
}

void Progress::Step(const std::string& text)
{
    try {
        std::lock_guard lock(m_mutex);
        m_countText.clear();
        m_lastTenth = -1;
        Show(text, true);
    } catch (...) {
    }
}

void Progress::Count(const std::string& text, uint64_t done, uint64_t total, const std::string& unit)
{
    try {
        std::lock_guard lock(m_mutex);
        const int tenth = total == 0 ? 10 : int(done * 10 / total);
        if (m_style == Style::Lines) {
            // A line when the part begins, at every tenth of the way and at its end.
            if (text == m_countText && tenth == m_lastTenth)
                return;
        }
        // A count of another part leaves the finished one standing on its line.
        if (m_style == Style::Terminal && m_open && text != m_countText && !m_countText.empty())
            WriteAll(m_fd, "\n");
        m_countText = text;
        m_lastTenth = tenth;
        const uint64_t percent = total == 0 ? 100 : done * 100 / total;
        Show(text + ": " + std::to_string(done) + "/" + std::to_string(total) +
                 (unit.empty() ? "" : " " + unit) + " (" + std::to_string(percent) + " %)",
             false);
    } catch (...) {
    }
}

void Progress::Status(const std::string& text)
{
    try {
        std::lock_guard lock(m_mutex);
        Show(text, false);
    } catch (...) {
    }
}

void Progress::Done()
{
    try {
        std::lock_guard lock(m_mutex);
        if (m_open)
            WriteAll(m_fd, "\n");
        m_open = false;
    } catch (...) {
    }
}

std::function<void(const std::string&, uint64_t, uint64_t)> Progress::Callback()
{
    return [this](const std::string& phase, uint64_t done, uint64_t total) { Count(phase, done, total, ""); };
}

StatusQueueFeed::StatusQueueFeed(CScanner& scanner, Progress& progress, bool show)
    : m_scanner(scanner), m_progress(progress), m_show(show)
{
    m_thread = std::thread([this] {
        try {
            while (!m_stop) {
                auto item = m_scanner.StatusQueue().PopWait(std::chrono::milliseconds(100));
                if (auto text = ItemCast<TextItem>(item); text && m_show)
                    m_progress.Status(text->Text());
            }
        } catch (...) {
            // Showing progress is never worth ending the program for.
        }
    });
}

StatusQueueFeed::~StatusQueueFeed()
{
    m_stop = true;
    // Wakes the thread from its wait for the next item (it would otherwise end the
    // command up to a tick later); the marker is drained with the rest below.
    try {
        m_scanner.StatusQueue().Push(std::make_unique<EndMarkerItem>());
    } catch (...) {
    }
    m_thread.join();
    try {
        Drain();
    } catch (...) {
    }
}

void StatusQueueFeed::Drain()
{
    while (auto item = m_scanner.StatusQueue().Pop())
        if (auto text = ItemCast<TextItem>(item); text && m_show)
            m_progress.Status(text->Text());
}

} // namespace cli
