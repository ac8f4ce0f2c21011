#pragma once

// The parser of toviktool-cli, built from the command table (CommandSet.h). This and
// CommandLine.cpp are the only files of the program that know the parser library.

#include "cli/CommandSet.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

class CommandLine {
public:
    // The global options go into options, which must outlive the parser.
    CommandLine(const CommandSet& table, GlobalOptions& options);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    struct Outcome {
        enum class Kind {
            Parsed, // a command was given (Chosen), or the preflight says that none was
            Exit,   // the help or the version is printed: end with exitCode
            Failed, // a usage error, with its message
        };
        Kind kind = Kind::Parsed;
        int exitCode = 0;
        std::string message;
    };
    // Parses the arguments that follow the program's name.
    Outcome Parse(const std::vector<std::string>& args);

    // After Parse: the command that the command line gives (null when none), and what it
    // gives its arguments.
    const CommandDef* Chosen() const;
    Arguments ChosenArguments() const;

    // "devices, inquiry, ...", for the messages that list the commands.
    std::string CommandList() const;

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

} // namespace cli
