#pragma once

// The commands of toviktool-cli, described as data. Each group of commands is one file
// that defines a CommandGroup; the group adds the descriptions of its commands to the
// CommandSet. A command is
//
//  - its name, its help text and its arguments (common/OptionDef.h): positional
//    arguments and options with their value names, kinds and checks;
//  - its handler, a named function that is the command's preflight: run once the whole
//    command line is parsed and before anything is sent, it checks every argument, reads
//    its input files (InputFile.h) and prepares its output files (OutputFile.h), throws
//    UsageError for bad input (exit 2), and returns
//  - the work, run with the scanner.
//
// CommandSet::Program() is the whole command line in one place: the program's text, its
// global options and every command with its arguments, in --help's order. CommandLine.h
// builds the parser from it; anything else that documents or completes the command line
// walks it too. See README.md in this folder.

#include "cli/Context.h"
#include "cli/OutputFile.h"

#include "common/OptionDef.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cli {

using Work = std::function<void(Context&)>;

// The value of one argument as the parser left it.
struct ArgumentValue {
    std::string text;
    std::vector<std::string> list;
    int64_t integer = 0;
    bool flag = false;
    size_t count = 0; // how often the command line gave it
};

struct CommandDef;

// What the command line gave a command's arguments, by the names of their descriptions.
// A name that the command does not declare, or a value asked for in a form that its
// description does not give (Number of a text), is a fault of the program: logic_error.
class Arguments {
public:
    Arguments(const CommandDef& command, const std::map<std::string, ArgumentValue>& values)
        : m_command(command), m_values(values)
    {
    }

    // The text of an option or positional argument; its default when not given.
    const std::string& Text(const std::string& name) const;
    // The integer of an option with a range.
    int64_t Number(const std::string& name) const;
    bool Flag(const std::string& name) const;
    // Every value of a repeatable option, in order.
    const std::vector<std::string>& List(const std::string& name) const;
    // On the command line (an empty value counts).
    bool Given(const std::string& name) const;
    // Checks the path of a file option and creates its temporary file, as OutputFile::
    // Prepare does for the use that its description gives; json refuses "-".
    OutputFile PrepareOutput(const std::string& name, bool json) const;

    const CommandDef& Command() const { return m_command; }

private:
    enum class Form { Any, Flag, Number, List, Text };
    const ArgumentValue& Value(const std::string& name, Form form) const;

    const CommandDef& m_command;
    const std::map<std::string, ArgumentValue>& m_values;
};

// A command's preflight: checks its arguments and returns its work.
using Handler = Work (*)(const Arguments& arguments, const GlobalOptions& options);

struct CommandDef {
    std::string name;
    std::string help;
    std::vector<OptionDef> arguments; // positional arguments and options, in --help's order
    Handler handler = nullptr;

    const OptionDef* Find(const std::string& argument) const;
};

class CommandSet {
public:
    // The command line of toviktool-cli: every group's commands, made once.
    static const CommandSet& Program();

    // Adds a command (its name must be new).
    void Add(CommandDef command);

    // The text above the options in --help, and the one below.
    const std::string& Description() const { return m_description; }
    const std::string& Footer() const { return m_footer; }
    // The options before the command: the virtual scanner's and the device's, --json,
    // --verbose, --aspi-name.
    const std::vector<OptionDef>& GlobalOptions() const { return m_globalOptions; }
    const std::vector<CommandDef>& Commands() const { return m_commands; }
    const CommandDef* Find(const std::string& name) const;
    std::vector<std::string> Names() const;

private:
    CommandSet();

    std::string m_description;
    std::string m_footer;
    std::vector<OptionDef> m_globalOptions;
    std::vector<CommandDef> m_commands;
};

// Where the value of a global option goes: into options, or its device options.
OptionTarget GlobalOptionTarget(GlobalOptions& options, const std::string& name);

// One group of commands, registered by a definition at namespace scope of its file:
//
//   void AddMemoryCommands(CommandSet& set) { set.Add(ReadMemoryCommand()); ... }
//   const CommandGroup kMemoryCommands{20, AddMemoryCommands};
//
// The order (a small number) places the group's commands in --help.
class CommandGroup {
public:
    CommandGroup(int order, void (*add)(CommandSet&));
    // Adds the commands of every group, in order.
    static void AddAll(CommandSet& set);
};

// The two options of a command that restarts the scanner (CliSession::Reconnect): --wait
// with its help, before reconnecting, and --timeout, how long to keep trying after it.
inline OptionDef RestartWaitOption(const std::string& help)
{
    return Option("--wait", "MS", help).Range(0, 600000).Default("4000");
}
inline OptionDef ReconnectTimeoutOption()
{
    return Option(
               "--timeout", "MS",
               "Milliseconds to keep trying to reconnect after the wait (default: \"Reconnect Timeout\" of "
               "[Scanner], 180 s)")
        .Range(0, 600000);
}

} // namespace cli
