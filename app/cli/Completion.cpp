#include "cli/Completion.h"

#include "Scanner/Scanner.h"
#include "Scanner/SensorParameter.h"
#include "VirtualScanner/VirtualScanner.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <sstream>

namespace cli {

// The program's sources compile as one file: the helpers have a namespace of their own.
namespace completion {
namespace {

// What the value of an option or a positional argument completes to.
enum class ValueKind {
    None,     // a flag: no value
    Simulate, // --simulate, or --simulate=STATE_FILE
    Text,     // anything: nothing to offer
    File,
    Directory,
    Device, // the names "devices" lists
    Words,  // one of a few words; a word ending in '=' takes a value after it
};

struct Argument {
    std::string name;               // "--set", "STAGE"
    std::vector<std::string> names; // every name of an option: "-h", "--help"
    std::string description;
    std::string typeName; // "FILE", "NAME=VALUE"
    bool repeatable = false;
    ValueKind kind = ValueKind::None;
    std::vector<std::string> words;
};

struct Command {
    std::string name; // empty: the program's own options
    std::string description;
    std::vector<Argument> options;
    std::vector<Argument> positionals;
};

// The words of the arguments that take one of a few, by command and argument. The parser
// takes these as text and checks them in the command itself; the test of the completion
// finds each word in the argument's own help, so that a list that is no longer the
// command's shows.
std::vector<std::string> CounterNames()
{
    return {"total=", "p01-jam=", "p02-jam=", "p03-jam=", "replacement1=", "replacement2=", "replacement3="};
}

std::vector<std::string> ParameterNames()
{
    std::vector<SensorParameter> known;
    CScanner::AppendSensorParameters(known);
    std::vector<std::string> names;
    for (const SensorParameter& p : known)
        names.push_back(p.englishName + "=");
    return names;
}

const std::vector<std::string> kModes = {"gray100", "gray200", "gray300", "color100", "color200"};
const std::vector<std::string> kResolutions = {"100", "200", "300"};
const std::vector<std::string> kSizes = {"1", "2", "4"};

std::vector<std::string> WordsOf(const std::string& command, const std::string& argument)
{
    struct Entry {
        const char* command;
        const char* argument;
        std::vector<std::string> words;
    };
    static const std::vector<Entry> table = {
        {"counters", "--set", CounterNames()},
        {"params", "--set", ParameterNames()},
        {"dfd-settings", "--set", {"da=", "coefficient=", "thickness=", "light="}},
        {"calibrate", "STAGE", {"connect-check", "led", "anapro", "bit", "sensor", "full", "all", "regist", "dfd"}},
        {"calibrate", "--mode", kModes},
        {"capture", "--mode", kModes},
        {"motor", "MOTOR", {"main", "pick", "third", "stop"}},
        {"blink", "STATE", {"on", "off"}},
        {"imprinter", "ACTION", {"status", "discharge", "regist"}},
        {"records", "ACTION", {"list", "show", "certificate", "send"}},
        {"scan", "--resolution", kResolutions},
        {"line", "--resolution", kResolutions},
        {"peek", "--size", kSizes},
        {"poke", "--size", kSizes},
    };
    for (const Entry& entry : table)
        if (command == entry.command && argument == entry.argument)
            return entry.words;
    return {};
}

// "motor-error=CODE, no-reconnect[=reset], paper-jam, imprinter=no-head|16v-off" gives
// "motor-error=", "no-reconnect", "no-reconnect=reset", "paper-jam", "imprinter=no-head",
// "imprinter=16v-off": a value in capitals is the user's to type.
std::vector<std::string> FaultWords()
{
    std::vector<std::string> words;
    std::stringstream list(VirtualScanner::FaultKinds());
    std::string item;
    while (std::getline(list, item, ',')) {
        item.erase(0, item.find_first_not_of(' '));
        bool optional = false;
        if (const size_t bracket = item.find("[="); bracket != std::string::npos) {
            optional = true;
            item = item.substr(0, bracket) + "=" + item.substr(bracket + 2, item.find(']') - bracket - 2);
        }
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            words.push_back(item);
            continue;
        }
        const std::string kind = item.substr(0, equals + 1);
        if (optional)
            words.push_back(kind.substr(0, equals));
        const std::string values = item.substr(equals + 1);
        if (std::any_of(values.begin(), values.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            words.push_back(kind);
            continue;
        }
        std::stringstream choices(values);
        std::string choice;
        while (std::getline(choices, choice, '|'))
            words.push_back(kind + choice);
    }
    return words;
}

// The type name without the check CLI11 adds to it ("MS:INT in [0 - 600000]").
std::string TypeName(const CLI::Option& option)
{
    const std::string type = option.get_type_name();
    return type.substr(0, type.find(':'));
}

Argument Describe(const std::string& command, const CLI::Option& option)
{
    Argument a;
    a.description = option.get_description();
    a.typeName = TypeName(option);
    a.repeatable = option.get_items_expected_max() > 1;
    if (option.get_positional()) {
        a.name = option.get_name(true, false);
        if (a.typeName.empty())
            a.typeName = a.name;
    } else {
        for (const std::string& s : option.get_snames())
            a.names.push_back("-" + s);
        for (const std::string& l : option.get_lnames())
            a.names.push_back("--" + l);
        a.name = a.names.empty() ? option.get_name() : a.names.back();
        a.repeatable = a.repeatable || option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
    }
    const std::string& type = a.typeName;
    const bool takesValue = option.get_positional() || option.get_expected_max() > 0;
    a.words = WordsOf(command, a.name);
    if (a.name == "--simulate")
        a.kind = ValueKind::Simulate;
    else if (!takesValue)
        a.kind = ValueKind::None;
    else if (a.name == "--fault") {
        a.kind = ValueKind::Words;
        a.words = FaultWords();
    } else if (a.name == "--device")
        a.kind = ValueKind::Device;
    else if (!a.words.empty())
        a.kind = ValueKind::Words;
    else if (type == "DIR")
        a.kind = ValueKind::Directory;
    else if (type.rfind("FILE", 0) == 0 || (type.size() > 5 && type.compare(type.size() - 5, 5, "_FILE") == 0))
        a.kind = ValueKind::File;
    else
        a.kind = ValueKind::Text;
    return a;
}

Command Walk(const CLI::App& app, const std::string& name)
{
    Command command;
    command.name = name;
    command.description = app.get_description();
    for (const CLI::Option* option : app.get_options()) {
        Argument a = Describe(name, *option);
        (option->get_positional() ? command.positionals : command.options).push_back(std::move(a));
    }
    return command;
}

std::vector<Command> Commands(const CLI::App& app)
{
    std::vector<Command> commands;
    commands.push_back(Walk(app, ""));
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        commands.push_back(Walk(*sub, sub->get_name()));
    return commands;
}

const char* KindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::None: return "flag";
    case ValueKind::Simulate: return "simulate";
    case ValueKind::Text: return "text";
    case ValueKind::File: return "file";
    case ValueKind::Directory: return "dir";
    case ValueKind::Device: return "device";
    case ValueKind::Words: return "words";
    }
    return "text";
}

// 'text' for a shell's single quotes.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Joined(const std::vector<std::string>& words, const char* separator = " ")
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : separator) + w;
    return text;
}

// A line of the bash tables: NAME KIND [WORD...]
std::string BashEntry(const std::string& name, const Argument& a)
{
    std::string line = name + " " + KindName(a.kind);
    if (a.kind == ValueKind::Words)
        line += " " + Joined(a.words);
    return Quote(line);
}

// The part of the bash script that walks the words typed so far; the tables above it come
// from the parser.
const char* const kBashFunctions = R"BASH(
# The arguments of a command line up to the cursor: NAME KIND [WORD...] of the option $2 of
# the command $1, or of the program's own option $2.
__toviktool_cli_option() {
    local line
    while read -r line; do
        [[ ${line%% *} == "$2" ]] && { printf '%s\n' "$line"; return 0; }
    done < <(__toviktool_cli_options "$1"; [[ -n $1 ]] && __toviktool_cli_options "")
    return 1
}

# The names that "devices" lists, asked with the device options of the command line.
__toviktool_cli_devices() {
    local -a args=()
    local i w
    for ((i = 1; i < ${#words[@]}; i++)); do
        w=${words[i]}
        case $w in
        --simulate | --simulate=*) args+=("$w") ;;
        --device-dir=* | --aspi-name=*) args+=("$w") ;;
        --device-dir | --aspi-name) args+=("$w" "${words[i + 1]}") ;;
        esac
    done
    local program=${words[0]/#\~/$HOME}
    timeout 5 "$program" "${args[@]}" --json devices 2>/dev/null |
        grep -o '"name":"[^"]*"' | cut -d'"' -f4
}

# Offers the value of an argument: its KIND and WORDs as the tables give them.
__toviktool_cli_value() {
    local kind=$1
    shift
    case $kind in
    file | simulate) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
    dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")) ;;
    device) COMPREPLY=($(compgen -W "$(__toviktool_cli_devices)" -- "$cur")) ;;
    words) COMPREPLY=($(compgen -W "$*" -- "$cur")) ;;
    esac
}

# COMPREPLY holds whole words; bash replaces only the part of the word after its last
# '=' (a word break), so that part is what it gets. A word ending in '=' takes its value
# right after it.
__toviktool_cli_reply() {
    local word=$1
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
    if [[ $word == *=* && $COMP_WORDBREAKS == *=* ]]; then
        local prefix=${word%"${word##*=}"}
        COMPREPLY=("${COMPREPLY[@]#"$prefix"}")
    fi
    return 0
}

_toviktool_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =: || return
    else
        # the words, with those that bash split at '=' put together again
        words=()
        local j glue=0
        for ((j = 0; j <= COMP_CWORD; j++)); do
            if [[ ${COMP_WORDS[j]} == "=" || $glue == 1 ]] && ((${#words[@]} > 1)); then
                words[-1]+=${COMP_WORDS[j]}
                [[ ${COMP_WORDS[j]} == "=" ]] && glue=1 || glue=0
            else
                words+=("${COMP_WORDS[j]}")
            fi
        done
        cword=$((${#words[@]} - 1))
        cur=${words[cword]}
    fi
    COMPREPLY=()
    local word=$cur

    # The command, and how many of its positional arguments are given.
    local command="" positional=0 i w entry
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        case $w in
        -*=*) ;;
        -*)
            entry=$(__toviktool_cli_option "$command" "$w") || continue
            set -- $entry
            [[ $2 == flag || $2 == simulate ]] || ((i++))
            ;;
        *) if [[ -z $command ]]; then command=$w; else ((positional++)); fi ;;
        esac
    done

    prev=${words[cword - 1]}
    if ((cword > 1)) && [[ $prev == -* && $prev != *=* ]] && entry=$(__toviktool_cli_option "$command" "$prev"); then
        set -- $entry
        if [[ $2 != flag && $2 != simulate ]]; then
            shift
            __toviktool_cli_value "$@"
            __toviktool_cli_reply "$word"
            return 0
        fi
    fi
    if [[ $cur == -*=* ]]; then
        local option=${cur%%=*}
        entry=$(__toviktool_cli_option "$command" "$option") || return 0
        set -- $entry
        shift
        cur=${cur#*=}
        __toviktool_cli_value "$@"
        COMPREPLY=("${COMPREPLY[@]/#/$option=}")
        __toviktool_cli_reply "$word"
        return 0
    fi
    if [[ $cur == -* ]]; then
        local names=""
        while read -r entry; do
            set -- $entry
            names+=" $1"
            [[ $2 == simulate ]] && names+=" $1="
        done < <(__toviktool_cli_options "$command"; [[ -n $command ]] && __toviktool_cli_options "")
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        __toviktool_cli_reply "$word"
        return 0
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$__toviktool_cli_commands" -- "$cur"))
        return 0
    fi
    entry=$(__toviktool_cli_positionals "$command" | sed -n "$((positional + 1))p")
    [[ -n $entry ]] || return 0
    set -- $entry
    shift
    __toviktool_cli_value "$@"
    __toviktool_cli_reply "$word"
}

complete -F _toviktool_cli toviktool-cli
)BASH";

void WriteBash(const std::vector<Command>& commands, std::ostream& out)
{
    out << "# bash completion of toviktool-cli, written by \"toviktool-cli --completion bash\" from the\n"
           "# program's own commands and options.\n\n";
    std::vector<std::string> names;
    for (const Command& c : commands)
        if (!c.name.empty())
            names.push_back(c.name);
    out << "__toviktool_cli_commands=" << Quote(Joined(names)) << "\n\n";
    out << "# NAME KIND [WORD...] of each option of the command $1 (empty: of the program); KIND is\n"
           "# flag, simulate, text, file, dir, device or words\n"
           "__toviktool_cli_options() {\n    case $1 in\n";
    for (const Command& c : commands) {
        out << "    " << Quote(c.name) << ")\n        printf '%s\\n'";
        for (const Argument& a : c.options)
            for (const std::string& n : a.names)
                out << " \\\n            " << BashEntry(n, a);
        out << "\n        ;;\n";
    }
    out << "    esac\n}\n\n";
    out << "# NAME KIND [WORD...] of each positional argument of the command $1, in order\n"
           "__toviktool_cli_positionals() {\n    case $1 in\n";
    for (const Command& c : commands) {
        if (c.positionals.empty())
            continue;
        out << "    " << Quote(c.name) << ")\n        printf '%s\\n'";
        for (const Argument& a : c.positionals)
            out << " \\\n            " << BashEntry(a.name, a);
        out << "\n        ;;\n";
    }
    out << "    esac\n}\n" << kBashFunctions;
}

// Text inside a zsh _arguments description: [ ] : \ are special there.
std::string ZshText(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    std::string escaped;
    for (char c : line) {
        if (c == '[' || c == ']' || c == ':' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string ZshAction(const Argument& a)
{
    switch (a.kind) {
    case ValueKind::File:
    case ValueKind::Simulate: return "_files";
    case ValueKind::Directory: return "_files -/";
    case ValueKind::Device: return "__toviktool_cli_devices";
    case ValueKind::Words: return "{__toviktool_cli_words " + Joined(a.words) + "}";
    default: return " ";
    }
}

std::string ZshSpec(const Argument& a)
{
    const std::string what = ZshText(a.typeName.empty() ? a.name : a.typeName);
    std::string specs;
    for (const std::string& n : a.names) {
        std::string spec = a.repeatable ? "*" : "";
        if (a.kind == ValueKind::Simulate)
            spec += n + "=-[" + ZshText(a.description) + "]::STATE_FILE:_files";
        else if (a.kind == ValueKind::None)
            spec += n + "[" + ZshText(a.description) + "]";
        else
            spec += n + "=[" + ZshText(a.description) + "]:" + what + ":" + ZshAction(a);
        specs += "        " + Quote(spec) + "\n";
    }
    return specs;
}

void WriteZsh(const std::vector<Command>& commands, std::ostream& out)
{
    out << "#compdef toviktool-cli\n"
           "# zsh completion of toviktool-cli, written by \"toviktool-cli --completion zsh\" from the\n"
           "# program's own commands and options.\n\n"
           "# Words; one that ends in '=' takes its value right after it.\n"
           "__toviktool_cli_words() {\n"
           "    local w\n"
           "    for w in \"$@\"; do\n"
           "        if [[ $w == *= ]]; then compadd -S '' -- \"$w\"; else compadd -- \"$w\"; fi\n"
           "    done\n"
           "}\n\n"
           "# The names that \"devices\" lists, asked with the device options of the command line.\n"
           "__toviktool_cli_devices() {\n"
           "    local -a args names\n"
           "    local i\n"
           "    for ((i = 2; i <= $#words; i++)); do\n"
           "        case $words[i] in\n"
           "        --simulate | --simulate=* | --device-dir=* | --aspi-name=*) args+=($words[i]) ;;\n"
           "        --device-dir | --aspi-name) args+=($words[i] $words[i+1]) ;;\n"
           "        esac\n"
           "    done\n"
           "    names=(${(f)\"$(timeout 5 ${~words[1]} $args --json devices 2>/dev/null |\n"
           "        grep -o '\"name\":\"[^\"]*\"' | cut -d'\"' -f4)\"})\n"
           "    compadd -a names\n"
           "}\n\n"
           "_toviktool_cli() {\n"
           "    local curcontext=$curcontext state line ret=1\n"
           "    local -a global commands\n"
           "    global=(\n";
    const Command& program = commands.front();
    for (const Argument& a : program.options)
        out << ZshSpec(a);
    out << "    )\n    commands=(\n";
    for (const Command& c : commands)
        if (!c.name.empty())
            out << "        " << Quote(c.name + ":" + c.description.substr(0, c.description.find('\n'))) << "\n";
    out << "    )\n"
           "    _arguments -C $global ': :->command' '*:: :->arguments' && ret=0\n"
           "    case $state in\n"
           "    command) _describe -t commands 'toviktool-cli command' commands && ret=0 ;;\n"
           "    arguments)\n"
           "        curcontext=${curcontext%:*:*}:toviktool-cli-$words[1]:\n"
           "        case $words[1] in\n";
    for (const Command& c : commands) {
        if (c.name.empty())
            continue;
        out << "        " << c.name << ")\n            _arguments $global \\\n";
        for (const Argument& a : c.options) {
            std::string specs = ZshSpec(a);
            std::stringstream lines(specs);
            std::string spec;
            while (std::getline(lines, spec))
                out << "        " << spec << " \\\n";
        }
        for (const Argument& a : c.positionals) {
            const std::string spec = ":" + ZshText(a.typeName) + ":" + ZshAction(a);
            out << "                " << Quote(spec) << " \\\n";
        }
        out << "                && ret=0\n            ;;\n";
    }
    out << "        esac\n"
           "        ;;\n"
           "    esac\n"
           "    return ret\n"
           "}\n\n"
           "_toviktool_cli \"$@\"\n";
}

std::string FishLine(const Command& c, const Argument& a)
{
    std::string line = "complete -c toviktool-cli";
    if (!c.name.empty())
        line += " -n " + Quote("__fish_seen_subcommand_from " + c.name);
    for (const std::string& n : a.names)
        line += n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
    switch (a.kind) {
    case ValueKind::None: break;
    case ValueKind::Simulate: line += " -F"; break;
    case ValueKind::File: line += " -r -F"; break;
    case ValueKind::Directory: line += " -x -a " + Quote("(__fish_complete_directories)"); break;
    case ValueKind::Device: line += " -x -a " + Quote("(__toviktool_cli_devices)"); break;
    case ValueKind::Words: line += " -x -a " + Quote(Joined(a.words)); break;
    case ValueKind::Text: line += " -x"; break;
    }
    return line + " -d " + Quote(a.description.substr(0, a.description.find('\n'))) + "\n";
}

void WriteFish(const std::vector<Command>& commands, std::ostream& out)
{
    out << "# fish completion of toviktool-cli, written by \"toviktool-cli --completion fish\" from the\n"
           "# program's own commands and options.\n\n"
           "# The names that \"devices\" lists, asked with the device options of the command line.\n"
           "function __toviktool_cli_devices\n"
           "    set -l tokens (commandline -opc)\n"
           "    set -l args\n"
           "    for i in (seq 2 (count $tokens))\n"
           "        switch $tokens[$i]\n"
           "            case --simulate '--simulate=*' '--device-dir=*' '--aspi-name=*'\n"
           "                set -a args $tokens[$i]\n"
           "            case --device-dir --aspi-name\n"
           "                set -a args $tokens[$i] $tokens[(math $i + 1)]\n"
           "        end\n"
           "    end\n"
           "    timeout 5 $tokens[1] $args --json devices 2>/dev/null | string match -ra '\"name\":\"[^\"]*\"' |\n"
           "        string replace -r '\"name\":\"([^\"]*)\"' '$1'\n"
           "end\n\n"
           "complete -c toviktool-cli -f\n";
    for (const Command& c : commands) {
        if (c.name.empty())
            continue;
        out << "complete -c toviktool-cli -n __fish_use_subcommand -a " << Quote(c.name) << " -d "
            << Quote(c.description.substr(0, c.description.find('\n'))) << "\n";
    }
    for (const Command& c : commands) {
        for (const Argument& a : c.options)
            out << FishLine(c, a);
        for (const Argument& a : c.positionals) {
            if (a.kind == ValueKind::File)
                out << "complete -c toviktool-cli -n " << Quote("__fish_seen_subcommand_from " + c.name) << " -F\n";
            else if (a.kind == ValueKind::Words)
                out << "complete -c toviktool-cli -n " << Quote("__fish_seen_subcommand_from " + c.name) << " -a "
                    << Quote(Joined(a.words)) << " -d " << Quote(a.name) << "\n";
        }
    }
}

} // namespace
} // namespace completion

int WriteCompletionScript(const CLI::App& app, const std::vector<std::string>& words, std::ostream& out,
                          std::ostream& error)
{
    const std::string shell = words.size() == 2 ? words[1] : std::string();
    using namespace completion;
    const std::vector<Command> commands = Commands(app);
    if (shell == "bash")
        WriteBash(commands, out);
    else if (shell == "zsh")
        WriteZsh(commands, out);
    else if (shell == "fish")
        WriteFish(commands, out);
    else {
        error << "toviktool-cli: --completion takes one of bash, zsh, fish\n";
        return 2;
    }
    out.flush();
    if (!out) {
        error << "toviktool-cli: cannot write the completion script\n";
        return 1;
    }
    return 0;
}

} // namespace cli
