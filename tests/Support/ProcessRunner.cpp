#include "Support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/prctl.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The children under a deadline, and the thread that kills them when it passes. A child
// stays listed until its owner has seen it end: it is waited for without being reaped
// (WNOWAIT) first, so that its process id, and with it its process group, cannot be
// reused by another process while it is listed.
struct Child {
    int pid;
    std::string program;
    std::chrono::milliseconds allowed;
    Clock::time_point deadline;
    bool killed = false;
};

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Child> children;
    bool started = false;
};

// Never destroyed: the watchdog thread waits on it until the process ends.
Watch& TheWatch()
{
    static Watch* watch = new Watch;
    return *watch;
}

void KillGroup(int pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void Watchdog()
{
    Watch& watch = TheWatch();
    std::unique_lock lock(watch.mutex);
    for (;;) {
        const auto next = std::min_element(watch.children.begin(), watch.children.end(),
                                           [](const Child& a, const Child& b) {
                                               return !a.killed && (b.killed || a.deadline < b.deadline);
                                           });
        if (next == watch.children.end() || next->killed) {
            watch.changed.wait(lock);
            continue;
        }
        if (const Clock::time_point deadline = next->deadline; Clock::now() < deadline) {
            // (a copy: the list may grow and move while this waits)
            watch.changed.wait_until(lock, deadline);
            continue;
        }
        KillGroup(next->pid);
        next->killed = true;
    }
}

void Register(int pid, const std::string& program, std::chrono::milliseconds allowed)
{
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (std::any_of(watch.children.begin(), watch.children.end(),
                    [pid](const Child& c) { return c.pid == pid; }))
        return;
    watch.children.push_back({pid, program, allowed, Clock::now() + allowed});
    if (!watch.started) {
        std::thread(Watchdog).detach();
        watch.started = true;
    }
    watch.changed.notify_all();
}

// Forks on one thread that lasts as long as the test program. A child asks to be killed
// when that thread ends (PR_SET_PDEATHSIG names the thread that forked, not the process),
// so when the test program ends, also by a crash or a sanitizer's abort: no child is left
// behind serving a device socket or holding ctest's output pipe open.
class Spawner {
public:
    // Never destroyed: its thread waits for requests until the process ends.
    static Spawner& Instance()
    {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }
    // Forks; inChild runs in the new process (only calls that are safe after a fork) and
    // must not return. The child's process id, or -1.
    pid_t Fork(const std::function<void()>& inChild)
    {
        Request request{&inChild};
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&request);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return request.done; });
        return request.pid;
    }

private:
    struct Request {
        const std::function<void()>* inChild;
        pid_t pid = -1;
        bool done = false;
    };

    Spawner()
    {
        std::thread([this] { Run(); }).detach();
    }
    void Run()
    {
        const pid_t parent = ::getpid();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_queue.empty(); });
            Request* request = m_queue.front();
            m_queue.pop_front();
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) // the test program ended before the line above
                    ::_exit(127);
                (*request->inChild)();
                ::_exit(127);
            }
            request->pid = pid;
            request->done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Request*> m_queue;
};

int StatusCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Whether the child has ended, waiting at most `timeout` (forever when none); it is not
// reaped.
bool Ended(int pid, std::optional<std::chrono::milliseconds> timeout)
{
    const auto end = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        siginfo_t info{};
        const int flags = WEXITED | WNOWAIT | (timeout ? WNOHANG : 0);
        if (::waitid(P_PID, id_t(pid), &info, flags) == 0) {
            if (info.si_pid == pid)
                return true;
        } else if (errno != EINTR) {
            return true; // not a child of ours (any more): nothing to wait for
        }
        if (timeout && Clock::now() >= end)
            return false;
        if (timeout)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reaps an ended child, takes it off the list and fails the test when it was killed at
// its deadline. Its exit status.
int Finish(int pid, bool* timedOut = nullptr)
{
    Watch& watch = TheWatch();
    std::optional<Child> child;
    {
        std::lock_guard lock(watch.mutex);
        const auto it = std::find_if(watch.children.begin(), watch.children.end(),
                                     [pid](const Child& c) { return c.pid == pid; });
        if (it != watch.children.end()) {
            child = *it;
            watch.children.erase(it);
        }
    }
    int status = 0;
    int result = -1;
    while (true) {
        const int got = ::waitpid(pid, &status, 0);
        if (got == pid) {
            result = StatusCode(status);
            break;
        }
        if (got < 0 && errno != EINTR)
            break;
    }
    if (child && child->killed) {
        const long long ms = child->allowed.count();
        ADD_FAILURE() << child->program << " did not end within its deadline of "
                      << (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms")
                      << ": killed";
        if (timedOut)
            *timedOut = true;
    }
    return result;
}

struct Exec {
    std::vector<std::string> argStrings;
    std::vector<std::string> envStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    Exec(const std::string& program, const std::vector<std::string>& args,
         const std::vector<std::pair<std::string, std::optional<std::string>>>& changes = {})
    {
        argStrings.push_back(program);
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (std::none_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; }))
                envStrings.push_back(entry);
        }
        for (const auto& [name, value] : changes)
            if (value)
                envStrings.push_back(name + "=" + *value);
        for (std::string& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// In the child between fork and exec (only calls that are safe there): a process group
// of its own, standard input from /dev/null unless given, the program.
[[noreturn]] void RunChild(const Exec& exec, int in, int out, int err)
{
    ::setpgid(0, 0);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : devNull, STDIN_FILENO);
    if (out >= 0)
        ::dup2(out, STDOUT_FILENO);
    if (err >= 0)
        ::dup2(err, STDERR_FILENO);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
}

// Starts a child; its standard streams are those given (-1: /dev/null for input, the
// test's own for output).
int Start(const Exec& exec, std::chrono::milliseconds deadline, int in = -1, int out = -1, int err = -1)
{
    const pid_t pid = Spawner::Instance().Fork([&] { RunChild(exec, in, out, err); });
    if (pid < 0)
        throw std::runtime_error("fork failed");
    ::setpgid(pid, pid); // also here, so that the group exists before a signal is sent to it
    Register(pid, exec.argStrings[0], deadline);
    return pid;
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options)
{
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const Exec exec(program, args, options.environment);
    const int pid = Start(exec, options.deadline, -1, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    size_t cue = 0, searchFrom = 0;
    char buffer[4096];
    // A grandchild that left the process group may hold the pipes open: the reading
    // stops a little after the deadline all the same.
    const auto giveUp = Clock::now() + options.deadline + std::chrono::seconds(2);
    while (open > 0 && Clock::now() < giveUp) {
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, size_t(n));
            while (i == 1 && cue < options.cues.size()) {
                const size_t at = result.err.find(options.cues[cue].first, searchFrom);
                if (at == std::string::npos)
                    break;
                ::kill(pid, options.cues[cue].second);
                searchFrom = at + options.cues[cue].first.size();
                ++cue;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    if (!Ended(pid, options.deadline + std::chrono::seconds(2)))
        KillGroup(pid);
    result.exitCode = Finish(pid, &result.timedOut);
    return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cue, int signal)
{
    ProcessOptions options;
    if (!cue.empty())
        options.cues = {{cue, signal}};
    return RunProcess(program, args, options);
}

ProcessResult RunShell(const std::string& command, const ProcessOptions& options)
{
    return RunProcess("/bin/sh", {"-c", command}, options);
}

ProcessResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cue, const std::string& keys,
                            std::chrono::milliseconds deadline)
{
    ProcessResult run;
    const Exec exec(program, args);
    int fd = -1, terminal = -1;
    if (::openpty(&fd, &terminal, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    const pid_t pid = Spawner::Instance().Fork([&] {
        // a session, and so a process group, of its own, on the terminal
        ::close(fd);
        if (::login_tty(terminal) == 0)
            ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    });
    ::close(terminal);
    if (pid < 0) {
        ::close(fd);
        throw std::runtime_error("fork failed");
    }
    Register(pid, program, deadline);
    bool typed = false;
    const auto giveUp = Clock::now() + deadline + std::chrono::seconds(2);
    while (Clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break; // the program ended (the terminal is gone)
            run.out.append(buffer, size_t(n));
        }
        if (!typed && run.out.find(cue) != std::string::npos) {
            typed = true;
            if (::write(fd, keys.data(), keys.size()) < 0)
                break;
        }
    }
    ::close(fd);
    if (!Ended(pid, std::chrono::seconds(2)))
        KillGroup(pid);
    run.exitCode = Finish(pid, &run.timedOut);
    return run;
}

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds deadline)
    : m_pid(Start(Exec(program, args), deadline))
{
}

BackgroundProcess::~BackgroundProcess()
{
    Stop();
}

bool BackgroundProcess::Running()
{
    if (m_pid <= 0)
        return false;
    if (Ended(m_pid, std::chrono::milliseconds(0))) {
        Finish(m_pid);
        m_pid = -1;
        return false;
    }
    return true;
}

int BackgroundProcess::Stop()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    bool ended = Ended(m_pid, std::chrono::seconds(20));
    if (!ended) {
        ADD_FAILURE() << "a background program did not end within 20 s of SIGTERM: killed";
        KillGroup(m_pid);
    }
    const int code = Finish(m_pid);
    m_pid = -1;
    return code;
}

int StartProcess(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds deadline)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int pid = Start(Exec(program, args), deadline, devNull, devNull, devNull);
    ::close(devNull);
    return pid;
}

int ForkProcess(const std::function<int()>& child, const std::string& what,
                std::chrono::milliseconds deadline)
{
    const pid_t pid = Spawner::Instance().Fork([&] {
        ::setpgid(0, 0);
        ::_exit(child());
    });
    if (pid < 0)
        throw std::runtime_error("fork failed");
    ::setpgid(pid, pid);
    Register(pid, what, deadline);
    return pid;
}

int WaitProcess(int pid)
{
    Ended(pid, std::nullopt);
    return Finish(pid);
}

SpawnedProcess::SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::string& outFile, const std::string& errFile,
                               std::chrono::milliseconds deadline)
{
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0 && err >= 0)
        m_pid = Start(Exec(program, args), deadline, -1, out, err);
    if (out >= 0)
        ::close(out);
    if (err >= 0)
        ::close(err);
}

SpawnedProcess::~SpawnedProcess()
{
    if (m_pid > 0)
        Kill();
}

int SpawnedProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0 || !Ended(m_pid, timeout))
        return -1;
    const int code = Finish(m_pid);
    m_pid = -1;
    return code;
}

void SpawnedProcess::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

void SpawnedProcess::Kill()
{
    if (m_pid <= 0)
        return;
    KillGroup(m_pid);
    Ended(m_pid, std::nullopt);
    Finish(m_pid);
    m_pid = -1;
}

std::string BuiltProgram(const std::string& name)
{
    // The environment variable takes precedence over the folder compiled in, so the tests can run
    // against another build tree.
    const char* dir = std::getenv("TOVIK_BINARY_DIR");
    return std::string(dir ? dir : TOVIK_BINARY_DIR) + "/app/" + name;
}

bool EndLeftoverChildren()
{
    std::vector<Child> left;
    {
        Watch& watch = TheWatch();
        std::lock_guard lock(watch.mutex);
        left.swap(watch.children);
    }
    for (const Child& child : left) {
        std::fprintf(stderr, "%s (process %d) was still running at the end: killed\n", child.program.c_str(),
                     child.pid);
        KillGroup(child.pid);
        ::waitpid(child.pid, nullptr, 0);
    }
    return left.empty();
}
