#pragma once

// What the benchmarks of this folder measure the same way.
//  - Wall time beside processor time (user + system) of the whole process: every thread
//    counts, the still-image worker, a device's server thread and a bare link's answering
//    thread alike, so that a path that spins on three threads is not cheaper than one that
//    sleeps on two.
//  - Medians with their spread (the quartiles), never means: the machine may be shared,
//    and one preempted round moves a mean, not a median.
//  - Whole child processes with what the kernel counted for them (wait4's rusage: peak
//    resident memory, page faults, processor time), so that a one-shot command pays what a
//    one-shot command pays: its start, its first touch of every page, its exit.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Bench {

inline double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall and processor time of one measured stretch.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

class Stopwatch {
public:
    Stopwatch() : m_wall(WallSeconds()), m_cpu(ProcessCpuSeconds()) {}
    Sample Elapsed() const { return {WallSeconds() - m_wall, ProcessCpuSeconds() - m_cpu}; }

private:
    double m_wall, m_cpu;
};

// The median and the quartiles of a set of figures.
struct Spread {
    double median = 0, low = 0, high = 0;
    size_t count = 0;
};

inline double Quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0;
    const double at = q * double(sorted.size() - 1);
    const size_t i = size_t(at);
    const double f = at - double(i);
    return i + 1 < sorted.size() ? sorted[i] * (1 - f) + sorted[i + 1] * f : sorted[i];
}

inline Spread Summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75), values.size()};
}

// "12.3 [11.9-13.0]" with the figures multiplied by scale.
inline std::string Text(const Spread& s, double scale = 1, int decimals = 1)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, s.median * scale, decimals, s.low * scale,
                  decimals, s.high * scale);
    return text;
}

// The wall and the processor figures of rounds, each per unit of work.
struct Rounds {
    std::vector<double> wall, cpu;
    void Add(const Sample& s, double units = 1)
    {
        wall.push_back(s.wall / units);
        cpu.push_back(s.cpu / units);
    }
    Spread Wall() const { return Summarize(wall); }
    Spread Cpu() const { return Summarize(cpu); }
};

// a / b round by round (both measured in the same rounds, one after the other, so that
// they saw the same load of the machine), summarized.
inline Spread RatioByRound(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    return Summarize(ratios);
}

// A whole child process, as the kernel accounted for it.
struct ChildRun {
    int status = -1;
    double wall = 0;
    double cpu = 0; // user + system
    // ru_maxrss. It counts at least the anonymous memory of the process it was forked
    // from (the copy before exec), so compare peaks that lie above what a program that does
    // nothing shows when run the same way.
    long peakKiB = 0;
    long pageFaults = 0; // minor + major
    std::string output;  // its standard output, when asked for
    bool Ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs argv to its end (the first word looked up in PATH). Standard output is kept when
// captureOutput is set, else thrown away; standard error stays the bench's unless
// quiet (a command's progress lines).
inline ChildRun RunChild(const std::vector<std::string>& argv, bool captureOutput = false, bool quiet = false)
{
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe(pipeFds) != 0)
        return {};
    std::fflush(stdout); // else the child's freopen writes out what the parent has buffered
    const double start = WallSeconds();
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (captureOutput) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        } else if (!std::freopen("/dev/null", "w", stdout)) {
            std::_Exit(126);
        }
        if (quiet && !std::freopen("/dev/null", "w", stderr))
            std::_Exit(126);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    ChildRun run;
    if (captureOutput) {
        ::close(pipeFds[1]);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            run.output.append(buffer, size_t(n));
        }
        ::close(pipeFds[0]);
    }
    rusage usage{};
    while (::wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = WallSeconds() - start;
    run.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
              double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    run.peakKiB = usage.ru_maxrss;
    run.pageFaults = usage.ru_minflt + usage.ru_majflt;
    return run;
}

} // namespace Bench
