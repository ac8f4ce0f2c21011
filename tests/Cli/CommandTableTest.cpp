// The command table as a completion script or a manual page reads it: the names it offers
// for a value are the ones the command takes.

#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/CommandSet.h"

#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::CommandDef;
using cli::CommandSet;

// A value that the table does not offer, of the same form as the one it does.
std::string NameNotOffered(const OptionDef& argument)
{
    const std::vector<std::string> names = argument.names();
    const bool digits = !names.empty() && names[0].find_first_not_of("0123456789") == std::string::npos;
    const std::string name = digits ? "9" : "no-such-name";
    return argument.kind == ValueKind::Assignment ? name + "=1" : name;
}

// What an argument takes when it is not the one under test.
std::string Placeholder(const OptionDef& argument, const std::string& folder)
{
    if (argument.names)
        return argument.names().front();
    if (argument.kind == ValueKind::File)
        return folder + "/out.bmp";
    return "1";
}

// The command line of command with value for argument, and placeholders for the other
// arguments it needs.
std::vector<std::string> CommandLineWith(const CommandDef& command, const OptionDef& argument,
                                         const std::string& value, const std::string& folder)
{
    std::vector<std::string> args = {command.name};
    for (const OptionDef& other : command.arguments) {
        const bool tested = other.name == argument.name;
        if (!tested && !other.required)
            continue;
        if (!other.Positional())
            args.push_back(other.name);
        args.push_back(tested ? value : Placeholder(other, folder));
    }
    return args;
}

// The preflight's verdict: empty, or the usage error with the value replaced by <VALUE>.
std::string PreflightOutcome(const CommandDef& command, const std::vector<std::string>& args,
                             const std::string& value)
{
    cli::GlobalOptions options;
    cli::CommandLine line(CommandSet::Program(), options);
    const cli::CommandLine::Outcome parsed = line.Parse(args);
    if (parsed.kind != cli::CommandLine::Outcome::Kind::Parsed)
        return "not parsed: " + parsed.message;
    if (line.Chosen() != CommandSet::Program().Find(command.name))
        return "another command";
    try {
        command.handler(line.ChosenArguments(), options);
        return {};
    } catch (const cli::CliFailure& failure) {
        std::string message = failure.what();
        for (size_t at; (at = message.find(value)) != std::string::npos;)
            message.replace(at, value.size(), "<VALUE>");
        return message;
    }
}

TEST(CommandTable, EveryNameOfferedForAValueIsOneTheCommandTakes)
{
    const std::string folder = TestEnvironment::MakeTempDir("command-table");
    size_t checked = 0;
    for (const CommandDef& command : CommandSet::Program().Commands())
        for (const OptionDef& argument : command.arguments) {
            if (!argument.names)
                continue;
            const std::string bad = NameNotOffered(argument);
            const std::string refused =
                PreflightOutcome(command, CommandLineWith(command, argument, bad, folder), bad);
            ASSERT_FALSE(refused.empty()) << command.name << " " << argument.name << " takes " << bad;
            for (const std::string& name : argument.names()) {
                const std::string value = argument.kind == ValueKind::Assignment ? name + "=1" : name;
                const std::vector<std::string> args = CommandLineWith(command, argument, value, folder);
                EXPECT_NE(PreflightOutcome(command, args, value), refused)
                    << command.name << " " << argument.name << " refuses " << value << " as it refuses "
                    << bad;
                ++checked;
            }
        }
    // The motors, stages, modes, resolutions, sizes, actions, counters, parameters and fields.
    EXPECT_GT(checked, 40u);
}

} // namespace
