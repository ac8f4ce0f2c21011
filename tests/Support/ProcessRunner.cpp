/*
 * Starts programs as child processes with fork and execv and turns the way they ended into one
 * number. RunProcess collects both output streams through pipes until they close, while the
 * classes and StartProcess leave the child running and keep its pid. In the classes a pid above 0
 * means a child not yet waited for; it is set to -1 once the child is reaped, so that no signal
 * reaches a later process with the same number. A child that cannot execute its program exits with
 * 127.
 */
#include "Support/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The array borrows the strings' memory, so program and args must outlive it. It is built before
// the fork, which leaves the child with little more than system calls, and ends with the null
// pointer that execv requires.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args)
{
    return RunProcess(program, args, std::string(), 0);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cue,
                         int signal)
{
    // An empty cue counts as already signalled, so the shorter overload never sends its signal 0.
    bool signalled = cue.empty();
    int outPipe[2], errPipe[2];
    // The pipe ends close at exec, while the copies made by dup2 do not inherit the flag. The
    // program thus sees only its standard streams.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv = Argv(program, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // A program that reads its input gets end of file at once instead of waiting for the
        // terminal.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    // The parent has closed its own write ends by now; otherwise the reads below would never see
    // end of file.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    // Both pipes are read in turn as data arrives. Reading one to its end first could block
    // forever once the child fills the other.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores a negative descriptor, so the closed pipe is not reported again.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, size_t(n));
                // The whole text so far is searched, so a cue split over two reads, such as "rea"
                // and "dy", is still found.
                if (!signalled && result.err.find(cue) != std::string::npos) {
                    ::kill(pid, signal);
                    signalled = true;
                }
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by SIGTERM (15) gives 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv = Argv(program, args);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only standard input is replaced; the output still goes where the test's own output goes.
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess()
{
    Stop();
}

// Asking also reaps a child that has ended. Its status is dropped, and a later Stop returns -1.
bool BackgroundProcess::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

// Waits without a time limit, so a program that ignores SIGTERM blocks the caller.
int BackgroundProcess::Stop()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int StartProcess(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv = Argv(program, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(devNull, fd);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int WaitProcess(int pid)
{
    int status = 0;
    // A signal handled in the test process may interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

SpawnedProcess::SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::string& outFile, const std::string& errFile)
{
    std::vector<char*> argv = Argv(program, args);
    m_pid = ::fork();
    if (m_pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // The files are opened in the child, so a path that cannot be opened shows up as exit
        // status 127 and not as an error in the constructor.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

SpawnedProcess::~SpawnedProcess()
{
    if (m_pid > 0)
        Kill();
}

// Looks every 10 ms, and at least once even with a timeout of 0. After a timeout the pid is kept,
// so the caller may wait again, signal or kill.
int SpawnedProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        ::usleep(10000);
    }
}

void SpawnedProcess::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

// SIGKILL cannot be caught or ignored, so the wait needs no time limit.
void SpawnedProcess::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    WaitProcess(m_pid);
    m_pid = -1;
}

std::string BuiltProgram(const std::string& name)
{
    // The environment variable takes precedence over the folder compiled in, so the tests can run
    // against another build tree.
    const char* dir = std::getenv("TOVIK_BINARY_DIR");
    return std::string(dir ? dir : TOVIK_BINARY_DIR) + "/app/" + name;
}
