#include "cli/RecordedCommands.h"

#include <algorithm>

namespace cli {

namespace {

bool Given(const CLI::App& command, const char* option)
{
    const CLI::Option* o = command.get_option_no_throw(option);
    return o && o->count() > 0;
}

std::string Positional(const CLI::App& command, const char* name)
{
    const CLI::Option* o = command.get_option_no_throw(name);
    return o && o->count() > 0 && !o->results().empty() ? o->results().front() : std::string();
}

struct RecordedCommand {
    const char* name;
    // The positional whose value the operation's name takes ("calibrate full"), or null.
    const char* positional;
    bool (*recorded)(const CLI::App& command);
};

// Every command that writes to the scanner or judges it; the others only read, or switch
// something for the moment (motors, LEDs, a restart) that the next start undoes.
const RecordedCommand kRecorded[] = {
    {"calibrate", "STAGE", [](const CLI::App&) { return true; }},
    {"counters", nullptr, [](const CLI::App& c) { return Given(c, "--clear") || Given(c, "--set"); }},
    {"serial", nullptr, [](const CLI::App& c) { return Given(c, "--set"); }},
    {"params", nullptr, [](const CLI::App& c) { return Given(c, "--set"); }},
    {"dfd-settings", nullptr, [](const CLI::App& c) { return Given(c, "--set"); }},
    {"imprinter", "ACTION", [](const CLI::App& c) { return Positional(c, "ACTION") == "regist" && Given(c, "--set"); }},
    {"write-memory", nullptr, [](const CLI::App&) { return true; }},
    {"poke", nullptr, [](const CLI::App&) { return true; }},
    {"write-flash", nullptr, [](const CLI::App&) { return true; }},
    {"firmware-load", nullptr, [](const CLI::App& c) { return !Given(c, "--dry-run"); }},
    // Any command block may change the scanner.
    {"raw", nullptr, [](const CLI::App&) { return true; }},
};

// The option's name as written ("--records=URL" -> "--records").
std::string OptionName(const std::string& word)
{
    const size_t eq = word.find('=');
    return eq == std::string::npos ? word : word.substr(0, eq);
}

} // namespace

std::optional<RecordedRun> RecordedOperation(CLI::App& app, const std::string& command,
                                             const std::vector<std::string>& args)
{
    const RecordedCommand* rule = nullptr;
    for (const RecordedCommand& r : kRecorded)
        if (command == r.name)
            rule = &r;
    CLI::App* sub = nullptr;
    if (rule) {
        const auto found = app.get_subcommands([&command](CLI::App* c) { return c->get_name() == command; });
        sub = found.empty() ? nullptr : found.front();
    }
    if (!sub || !rule->recorded(*sub))
        return std::nullopt;
    RecordedRun run;
    run.operation = command;
    if (rule->positional) {
        const std::string value = Positional(*sub, rule->positional);
        if (!value.empty())
            run.operation += " " + value;
    }
    // The command's own words: those after its name, without the program's options
    // (which may stand after it and carry a server's address).
    auto at = args.begin();
    for (; at != args.end(); ++at) {
        if (*at == "--") {
            ++at;
            break;
        }
        if (at->size() > 1 && (*at)[0] == '-') {
            const CLI::Option* global = app.get_option_no_throw(OptionName(*at));
            if (global && at->find('=') == std::string::npos && global->get_expected_min() > 0 && at + 1 != args.end())
                ++at;
            continue;
        }
        break;
    }
    if (at != args.end())
        ++at; // the command's name
    for (; at != args.end(); ++at) {
        const std::string& word = *at;
        if (word.size() > 1 && word[0] == '-' && word != "--") {
            const std::string name = OptionName(word);
            if (!sub->get_option_no_throw(name)) {
                const CLI::Option* global = app.get_option_no_throw(name);
                if (global && word.find('=') == std::string::npos && global->get_expected_min() > 0 &&
                    at + 1 != args.end())
                    ++at; // its value
                continue;
            }
        }
        run.arguments.push_back(word);
    }
    return run;
}

} // namespace cli
