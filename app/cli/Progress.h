#pragma once

// Progress of long work on standard error: one line redrawn in place on a terminal,
// plain lines when standard error is a file or a pipe, nothing with --json.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CScanner;

namespace cli {

class Progress {
public:
    enum class Style {
        Terminal, // one line, redrawn
        Lines,    // a line per step, counts at every tenth of the way
        Silent,   // nothing
    };
    // Silent with --json, Terminal when standard error is a terminal, else Lines.
    static Style StyleFor(bool json);

    explicit Progress(Style style, int fd = 2);
    virtual ~Progress();
    Style GetStyle() const { return m_style; }

    // A step of the work ("Erasing 3 regions"): a line of its own.
    void Step(const std::string& text);
    // How far the current part is: "text: done/total unit".
    // (virtual: a test can act at a given point of the work)
    virtual void Count(const std::string& text, uint64_t done, uint64_t total,
                       const std::string& unit = "bytes");
    // A status text as the dialogs show it in their status line (an engine's PostStatus).
    void Status(const std::string& text);
    // Ends a redrawn line, so that what follows starts on a line of its own.
    void Done();

    // For engines: a callback of phase text, done and total.
    std::function<void(const std::string&, uint64_t, uint64_t)> Callback();

private:
    void Show(const std::string& text, bool keep);

    Style m_style;
    int m_fd;
    std::mutex m_mutex;
    bool m_open = false; // a redrawn line is on the terminal
    std::string m_countText;
    int m_lastTenth = -1;
};

// While it lives, the text lines of the scanner's status queue (the engines' PostStatus
// lines, the flash progress lines) go to the progress reporter as Status; with show
// false they are taken off the queue and dropped.
class StatusQueueFeed {
public:
    StatusQueueFeed(CScanner& scanner, Progress& progress, bool show = true);
    ~StatusQueueFeed();
    StatusQueueFeed(const StatusQueueFeed&) = delete;
    StatusQueueFeed& operator=(const StatusQueueFeed&) = delete;

private:
    void Drain();

    CScanner& m_scanner;
    Progress& m_progress;
    bool m_show;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace cli
