/*
 * Keeps the table of commands and gives checked access to the values parsed for one of them.
 * Command groups register themselves in a shared list while static objects are initialized; the
 * first call of CommandSet::Program sorts that list and lets each group add its commands. Add
 * rejects an inconsistent description with a logic_error, so a mistake in the table shows when the
 * table is built. Arguments then looks a value up by name and compares the form asked for with the
 * one described.
 */
#include "cli/CommandSet.h"

#include <algorithm>
#include <stdexcept>

namespace cli {

namespace {

struct GroupEntry {
    int order;
    void (*add)(CommandSet&);
};

// A function-local static is created at its first use. Groups in different files register in an
// unspecified order, so a plain global list might not exist yet when the first of them does.
std::vector<GroupEntry>& Groups()
{
    static std::vector<GroupEntry> groups;
    return groups;
}

const char* const kDescription =
    "TovikTool command line: the service operations of the KV-30/KV-70 scanners.\n"
    "--simulate[=STATE_FILE] uses the in-process virtual scanner (the state file keeps\n"
    "its flash, counters and settings across runs); without it the tool uses the\n"
    "still-image devices of the socket directory.";

const char* const kFooter =
    "Exit status: 0 done; 1 the scanner reported an error, or the work failed after it began;\n"
    "2 bad input (nothing was sent); 3 no scanner found; 4 done, but its station record could\n"
    "not be stored; 130 stopped by Ctrl-C.\n"
    "Run \"toviktool-cli COMMAND --help\" for the options of a command.";

// The device options come first, then the program's own. A name added here also needs its branch
// in GlobalOptionTarget, which says where the value is stored.
std::vector<OptionDef> CommandLineOptions()
{
    std::vector<OptionDef> options = DeviceOptions::OptionDefs();
    options.push_back(
        Option("--device", "NAME", "The device to use when several are attached (see \"devices\")")
            .Kind(ValueKind::Device));
    options.push_back(Flag("--json", "Print one JSON object instead of text"));
    options.push_back(Flag("--verbose", "Show the sense key, ASC and ASCQ of a scanner error"));
    options.push_back(
        Option("--aspi-name", "NAME",
               "Also look for this SCSI device: vendor and product as its inquiry data give them, "
               "e.g. \"NORVALE KV-70\" (repeatable)")
            .Repeatable());
    options.push_back(
        Option("--records", "URL",
               "The records server of the line: a PostgreSQL connection string or URI (default: "
               "\"Records URL\" under [General]); the password from ~/.pgpass"));
    return options;
}

// Tests in the same order as the parser's TargetOf, so the form named in a message is the one that
// was filled.
const char* FormName(const OptionDef& def)
{
    return def.IsFlag() ? "a flag" : def.range ? "a number" : def.repeatable ? "a list" : "a text";
}

} // namespace

// The device options are asked first; a name of the program's own then sets the pointer that fits
// its form. For other names the answer of the device options is returned as it is.
OptionTarget GlobalOptionTarget(GlobalOptions& options, const std::string& name)
{
    OptionTarget target = options.device.Target(name);
    if (name == "--device")
        target.text = &options.deviceName;
    else if (name == "--json")
        target.flag = &options.json;
    else if (name == "--verbose")
        target.flag = &options.verbose;
    else if (name == "--aspi-name")
        target.list = &options.aspiNames;
    else if (name == "--records")
        target.text = &options.recordsUrl;
    return target;
}

const ArgumentValue& Arguments::Value(const std::string& name, Form form) const
{
    const OptionDef* def = m_command.Find(name);
    const auto it = m_values.find(name);
    if (!def || it == m_values.end())
        throw std::logic_error(m_command.name + " has no argument " + name);
    // Text is what remains when an option is no flag, has no range and is not repeatable.
    // Text("--wait") on an option made by RestartWaitOption therefore throws "... --wait is a
    // number", though its default is stored as text as well.
    const bool fits = form == Form::Flag     ? def->IsFlag()
                      : form == Form::Number ? def->range.has_value()
                      : form == Form::List   ? def->repeatable
                      : form == Form::Text   ? !def->IsFlag() && !def->range && !def->repeatable
                                             : true;
    if (!fits)
        throw std::logic_error(m_command.name + " " + name + " is " + FormName(*def));
    return it->second;
}

const std::string& Arguments::Text(const std::string& name) const
{
    return Value(name, Form::Text).text;
}

int64_t Arguments::Number(const std::string& name) const
{
    return Value(name, Form::Number).integer;
}

bool Arguments::Flag(const std::string& name) const
{
    return Value(name, Form::Flag).flag;
}

const std::vector<std::string>& Arguments::List(const std::string& name) const
{
    return Value(name, Form::List).list;
}

bool Arguments::Given(const std::string& name) const
{
    // The count is the number of times the option was on the command line, so a default does not
    // make it given: a --wait that is left out reads as 4000 and still returns false here.
    return Value(name, Form::Any).count > 0;
}

OutputFile Arguments::PrepareOutput(const std::string& name, bool json) const
{
    const std::string& path = Text(name);
    // Text has already thrown for a name that the command does not declare, so Find returns no
    // null here.
    const OptionDef& def = *m_command.Find(name);
    switch (def.file) {
    case FileUse::Write:
        return OutputFile::Prepare(path, name, json, OutputTarget::AnyStream);
    case FileUse::WriteNotStandardOutput:
        return OutputFile::Prepare(path, name, json, OutputTarget::NoStandardOutput);
    case FileUse::WriteByName:
        return OutputFile::Prepare(path, name, json, OutputTarget::RegularFile);
    case FileUse::None:
    case FileUse::Read:
        break;
    }
    throw std::logic_error(m_command.name + " " + name + " is no file that the command writes");
}

const OptionDef* CommandDef::Find(const std::string& argument) const
{
    for (const OptionDef& def : arguments)
        if (def.name == argument)
            return &def;
    return nullptr;
}

CommandSet::CommandSet()
    : m_description(kDescription), m_footer(kFooter), m_globalOptions(CommandLineOptions())
{
}

const CommandSet& CommandSet::Program()
{
    // Built once, at the first call. Groups registered after that call are not picked up, so it
    // must not be called while static objects are still being initialized.
    static const CommandSet program = [] {
        CommandSet set;
        CommandGroup::AddAll(set);
        return set;
    }();
    return program;
}

namespace {

// What the readers of the table rely on: a value of a fixed set says which names it takes,
// a file whether it is read or written, and an exclusion names an argument of the command.
void CheckArgumentDescription(const CommandDef& command, const OptionDef& argument)
{
    const std::string what = command.name + " " + argument.name;
    if ((argument.kind == ValueKind::Name || argument.kind == ValueKind::Assignment) && !argument.names)
        throw std::logic_error(what + ": a name of a fixed set, but no names");
    if (argument.kind == ValueKind::File && argument.file == FileUse::None)
        throw std::logic_error(what + ": a file, but neither read nor written");
    for (const std::string& other : argument.excludes)
        if (!command.Find(other))
            throw std::logic_error(what + " excludes " + other + ", which it does not have");
    // Find returns the first argument of that name. A second "--wait" would get the address of the
    // first one, which differs from its own, and so be reported.
    if (command.Find(argument.name) != &argument)
        throw std::logic_error(what + ": two arguments of that name");
}

} // namespace

// The checks come before the insertion, so a rejected command leaves the table as it was. Adding
// may move the stored commands, so a pointer from Find holds only until the next Add.
void CommandSet::Add(CommandDef command)
{
    if (Find(command.name))
        throw std::logic_error("two commands are called " + command.name);
    if (!command.handler)
        throw std::logic_error("the command " + command.name + " has no handler");
    for (const OptionDef& argument : command.arguments)
        CheckArgumentDescription(command, argument);
    m_commands.push_back(std::move(command));
}

const CommandDef* CommandSet::Find(const std::string& name) const
{
    for (const CommandDef& command : m_commands)
        if (command.name == name)
            return &command;
    return nullptr;
}

std::vector<std::string> CommandSet::Names() const
{
    std::vector<std::string> names;
    for (const CommandDef& command : m_commands)
        names.push_back(command.name);
    return names;
}

CommandGroup::CommandGroup(int order, void (*add)(CommandSet&))
{
    Groups().push_back({order, add});
}

void CommandGroup::AddAll(CommandSet& set)
{
    std::vector<GroupEntry> groups = Groups();
    // A group of order 10 comes before one of order 20. Groups with equal numbers keep their order
    // of registration, which between files follows the order of initialization; distinct numbers
    // keep --help predictable.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupEntry& a, const GroupEntry& b) { return a.order < b.order; });
    for (const GroupEntry& group : groups)
        group.add(set);
}

} // namespace cli
