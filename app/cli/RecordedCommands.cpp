#include "cli/RecordedCommands.h"

#include <algorithm>

namespace cli {

namespace {

struct RecordedCommand {
    const char* name;
    // The positional whose value the operation's name takes ("calibrate full"), or null.
    const char* positional;
    bool (*recorded)(const Arguments& a);
};

// Every command that writes to the scanner or judges it; the others only read, or switch
// something for the moment (motors, LEDs, a restart) that the next start undoes.
const RecordedCommand kRecorded[] = {
    {"calibrate", "STAGE", [](const Arguments&) { return true; }},
    {"counters", nullptr, [](const Arguments& a) { return a.Given("--clear") || a.Given("--set"); }},
    {"serial", nullptr, [](const Arguments& a) { return a.Given("--set"); }},
    {"params", nullptr, [](const Arguments& a) { return a.Given("--set"); }},
    {"dfd-settings", nullptr, [](const Arguments& a) { return a.Given("--set"); }},
    {"imprinter", "ACTION",
     [](const Arguments& a) { return a.Text("ACTION") == "regist" && a.Given("--set"); }},
    {"write-memory", nullptr, [](const Arguments&) { return true; }},
    {"poke", nullptr, [](const Arguments&) { return true; }},
    {"write-flash", nullptr, [](const Arguments&) { return true; }},
    {"firmware-load", nullptr, [](const Arguments& a) { return !a.Given("--dry-run"); }},
    // Any command block may change the scanner.
    {"raw", nullptr, [](const Arguments&) { return true; }},
};

// The option's name as written ("--records=URL" -> "--records").
std::string OptionName(const std::string& word)
{
    const size_t eq = word.find('=');
    return eq == std::string::npos ? word : word.substr(0, eq);
}

const OptionDef* GlobalOption(const CommandSet& table, const std::string& name)
{
    for (const OptionDef& def : table.GlobalOptions())
        if (def.name == name)
            return &def;
    return nullptr;
}

} // namespace

std::optional<RecordedRun> RecordedOperation(const CommandSet& table, const Arguments& arguments,
                                             const std::vector<std::string>& args)
{
    const CommandDef& command = arguments.Command();
    const RecordedCommand* rule = nullptr;
    for (const RecordedCommand& r : kRecorded)
        if (command.name == r.name)
            rule = &r;
    if (!rule || !rule->recorded(arguments))
        return std::nullopt;
    RecordedRun run;
    run.operation = command.name;
    if (rule->positional && !arguments.Text(rule->positional).empty())
        run.operation += " " + arguments.Text(rule->positional);
    // The command's name: the first word that is neither an option nor an option's value.
    auto takesValue = [](const OptionDef* def, const std::string& word) {
        return def && !def->IsFlag() && !def->optionalValue && word.find('=') == std::string::npos;
    };
    auto at = args.begin();
    for (; at != args.end(); ++at) {
        if (*at == "--") {
            ++at;
            break;
        }
        if (at->size() > 1 && (*at)[0] == '-') {
            if (takesValue(GlobalOption(table, OptionName(*at)), *at) && at + 1 != args.end())
                ++at;
            continue;
        }
        break;
    }
    if (at != args.end())
        ++at;
    for (; at != args.end(); ++at) {
        const std::string& word = *at;
        if (word.size() > 1 && word[0] == '-' && word != "--" && !command.Find(OptionName(word))) {
            const OptionDef* global = GlobalOption(table, OptionName(word));
            if (takesValue(global, word) && at + 1 != args.end())
                ++at; // its value
            if (global)
                continue;
        }
        run.arguments.push_back(word);
    }
    return run;
}

} // namespace cli
