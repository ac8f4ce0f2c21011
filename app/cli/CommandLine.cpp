/*
 * Builds a CLI11 parser from the command table and turns a command line into a chosen command and
 * its argument values. The constructor registers the global options and a subcommand per command,
 * and the parser writes what it reads straight into the caller's GlobalOptions or into the
 * command's own ArgumentValue map. Parse reports help, version and errors as an Outcome and, on
 * success, adds the counts. Chosen and ChosenArguments read the state that Parse leaves, so they
 * come after it.
 */
#include "cli/CommandLine.h"

#include "common/DeviceOptions.h"
#include "common/OptionDefCli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <list>
#include <map>
#include <stdexcept>

namespace cli {

namespace {

// A command's subcommand of the parser, and where the values of its arguments go.
struct ParsedCommand {
    const CommandDef* def = nullptr;
    std::map<std::string, ArgumentValue> values;
    std::map<std::string, CLI::Option*> options;
};

// Sets one pointer of the target, the field that fits the option's form. The first test that holds
// wins, so a range decides before repeatable does.
OptionTarget TargetOf(const OptionDef& def, ArgumentValue& value)
{
    OptionTarget target;
    if (def.IsFlag())
        target.flag = &value.flag;
    else if (def.range)
        target.integer = &value.integer;
    else if (def.repeatable)
        target.list = &value.list;
    else
        target.text = &value.text;
    return target;
}

// The value of an argument that the command line leaves out.
ArgumentValue DefaultValue(const OptionDef& def)
{
    ArgumentValue value;
    value.text = def.defaultValue;
    // A default of "4000" gives the text "4000" and the integer 4000; without a default the
    // integer stays 0. std::stoll throws if the default of a ranged option does not begin with a
    // number.
    if (def.range && !def.defaultValue.empty())
        value.integer = std::stoll(def.defaultValue);
    return value;
}

} // namespace

struct CommandLine::Parser {
    CLI::App app;
    const CommandSet& table;
    std::list<ParsedCommand> commands; // (stable: the parser keeps pointers into it)
    const ParsedCommand* chosen = nullptr;

    Parser(const CommandSet& t, GlobalOptions& options) : app(t.Description(), "toviktool-cli"), table(t)
    {
        app.require_subcommand(1, 1);
        // Lets a global option stand after the command name too. Subcommands inherit this when
        // they are created, so it has to come before AddCommand.
        app.fallthrough();
        AddOptions(app, table.GlobalOptions(),
                   [&options](const OptionDef& def) { return GlobalOptionTarget(options, def.name); });
        app.footer(table.Footer());
        for (const CommandDef& def : table.Commands())
            AddCommand(def);
    }

    void AddCommand(const CommandDef& def)
    {
        ParsedCommand& command = commands.emplace_back();
        command.def = &def;
        // The defaults are in place before the options are bound, so parsing overwrites just what
        // the command line gives. The map's nodes do not move, which keeps the bound pointers
        // valid.
        for (const OptionDef& argument : def.arguments)
            command.values[argument.name] = DefaultValue(argument);
        CLI::App* sub = app.add_subcommand(def.name, def.help);
        command.options = AddOptions(*sub, def.arguments, [&command](const OptionDef& argument) {
            return TargetOf(argument, command.values[argument.name]);
        });
        sub->callback([this, &command] { chosen = &command; });
    }

    // The first word of the command line that is neither an option nor an option's value.
    std::string FirstWord(const std::vector<std::string>& args)
    {
        // In "--device X devices" the option needs a value, so X is skipped and "devices" is
        // returned. An option the parser does not know is skipped alone.
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--")
                return i + 1 < args.size() ? args[i + 1] : std::string();
            if (arg.size() > 1 && arg[0] == '-') {
                if (arg.find('=') != std::string::npos)
                    continue;
                const CLI::Option* option = app.get_option_no_throw(arg);
                if (option && option->get_expected_min() > 0)
                    ++i; // its value
                continue;
            }
            return arg;
        }
        return {};
    }
};

CommandLine::CommandLine(const CommandSet& table, GlobalOptions& options)
    : m_parser(std::make_unique<Parser>(table, options))
{
}

// Defined here because Parser is an incomplete type in the header, and unique_ptr needs the
// complete type to delete it.
CommandLine::~CommandLine() = default;

std::string CommandLine::CommandList() const
{
    return Joined(m_parser->table.Names(), ", ");
}

CommandLine::Outcome CommandLine::Parse(const std::vector<std::string>& args)
{
    CLI::App& app = m_parser->app;
    const auto exit = [](int code) { return Outcome{Outcome::Kind::Exit, code, {}}; };
    const auto failed = [](std::string message) {
        return Outcome{Outcome::Kind::Failed, 0, std::move(message)};
    };
    // CLI11 takes a vector of arguments in reverse order, the last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The help and version exceptions derive from ParseError, so their handlers have to stand
    // before its own.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return exit(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return exit(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return exit(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // A failure can come before the subcommand's callback ran, so a null chosen does not prove
        // that the command is missing or unknown. The first word tells these cases apart; a known
        // command gets the parser's own message.
        if (!m_parser->chosen) {
            const std::string word = m_parser->FirstWord(args);
            if (word.empty())
                return failed("a command is needed; the commands are: " + CommandList());
            if (!m_parser->table.Find(word))
                return failed("unknown command '" + word + "'; the commands are: " + CommandList());
        }
        return failed(std::string(e.what()) + "\nRun with --help for the commands and their options.");
    }
    for (ParsedCommand& command : m_parser->commands)
        for (auto& [name, option] : command.options)
            command.values[name].count = option->count();
    return {};
}

const CommandDef* CommandLine::Chosen() const
{
    return m_parser->chosen ? m_parser->chosen->def : nullptr;
}

Arguments CommandLine::ChosenArguments() const
{
    if (!m_parser->chosen)
        throw std::logic_error("no command was given");
    // The result refers to the parser's maps, so it must not outlive this CommandLine.
    return Arguments(*m_parser->chosen->def, m_parser->chosen->values);
}

} // namespace cli
