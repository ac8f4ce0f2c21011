#pragma once

// Names that someone who can write a folder puts where a program is about to write, all
// standing for one file of ours elsewhere (the victim, holding "keep"): a symbolic link,
// a hard link and a FIFO. The FIFO has a reader, so that a writer that opens it anyway
// does not hang the test, and what it wrote can be seen.

#include "Support/TestEnvironment.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class PlantedNames {
public:
    // The names are <dir>/link<suffix>, hard<suffix> and fifo<suffix>.
    PlantedNames(const std::string& dir, const std::string& suffix)
        : victim(dir + "/victim"), link(dir + "/link" + suffix), hard(dir + "/hard" + suffix),
          fifo(dir + "/fifo" + suffix)
    {
        TestEnvironment::WriteFile(victim, "keep");
        if (::symlink(victim.c_str(), link.c_str()) != 0 || ::link(victim.c_str(), hard.c_str()) != 0 ||
            ::mkfifo(fifo.c_str(), 0600) != 0 ||
            (m_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            throw std::runtime_error("cannot plant the names in " + dir);
    }
    ~PlantedNames()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    PlantedNames(const PlantedNames&) = delete;
    PlantedNames& operator=(const PlantedNames&) = delete;

    // The victim holds what it held, and nothing went into the FIFO.
    bool Untouched() const
    {
        char byte = 0;
        return TestEnvironment::ReadFile(victim) == "keep" && ::read(m_reader, &byte, 1) <= 0;
    }

    const std::string victim, link, hard, fifo;

private:
    int m_reader = -1;
};
