#pragma once

// Another user on the same machine: names that a child process, dropped to uid and gid
// 65534, leaves in a folder that everybody may write (as /tmp), so that a test shows what
// the tools do with names that are not the user's. Only root can become another user
// (the tests run as root in CI); Available() says whether this run can.

#include "Support/ProcessRunner.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace OtherUser {

inline constexpr uid_t kUid = 65534;

inline bool Available()
{
    return ::geteuid() == 0;
}

// Runs what in a forked child as uid 65534; true when it returned true there.
inline bool Run(const std::function<bool()>& what)
{
    const int child =
        ForkProcess([&] { return ::setgid(kUid) == 0 && ::setuid(kUid) == 0 && what() ? 0 : 1; },
                    "a process of uid 65534", std::chrono::seconds(60));
    return WaitProcess(child) == 0;
}

// A folder below /tmp that everybody may write, with the sticky bit, as /tmp itself:
// the other user can reach it (the test's own folder is private). Removed at the end.
class SharedFolder {
public:
    SharedFolder()
    {
        std::string path = "/tmp/tovik-shared-XXXXXX";
        if (!::mkdtemp(path.data()) || ::chmod(path.c_str(), 01777) != 0)
            throw std::runtime_error("cannot make a shared folder");
        m_path = path;
    }
    ~SharedFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace OtherUser
