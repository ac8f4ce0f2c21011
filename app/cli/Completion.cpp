/*
 * Writes a completion script for bash, zsh or fish from the same command table that the parser is
 * built from. The table is first turned into shell-neutral records, one for the program's own
 * options and one per command, in which each argument has the kind of value it completes to. A
 * writer per shell then prints those records as tables or completion lines around fixed shell
 * functions. The fixed functions and the generated parts rely on each other's function names, and
 * the bash ones also on the kind names, so these change together.
 */
#include "cli/Completion.h"

#include "cli/CommandSet.h"

#include <algorithm>
#include <ostream>
#include <sstream>

namespace cli {

// The program's sources compile as one file: the helpers have a namespace of their own.
namespace completion {
namespace {

// What the value of an option or a positional argument completes to.
enum class Completes {
    None,     // a flag: no value
    Simulate, // --simulate, or --simulate=STATE_FILE
    Text,     // anything: nothing to offer
    File,
    Directory,
    Device, // the names "devices" lists
    Words,  // one of a few words; a word ending in '=' takes a value after it
};

// An option has its spellings in names; a positional argument leaves that list empty and is known
// by its place among the command's positionals. The words are filled for the kind Words.
struct Argument {
    std::string name;               // "--set", "STAGE"
    std::vector<std::string> names; // every name of an option: "-h", "--help"
    std::string description;
    std::string typeName; // "FILE", "NAME=VALUE"
    bool repeatable = false;
    Completes kind = Completes::None;
    std::vector<std::string> words;
};

struct Command {
    std::string name; // empty: the program's own options
    std::string description;
    std::vector<Argument> options;
    std::vector<Argument> positionals;
};

// The words of a Name or Assignment value, as the table gives them; an assignment's name
// takes its value after the '='.
std::vector<std::string> WordsOf(const OptionDef& def)
{
    std::vector<std::string> words;
    if (def.names == nullptr)
        return words;
    // A word such as "STAGE" of an assignment becomes "STAGE=", while one that already ends in '='
    // stays as it is. The names must not be empty, because back() needs a character.
    for (std::string word : def.names())
        words.push_back(def.kind == ::ValueKind::Assignment && word.back() != '=' ? word + "=" : word);
    return words;
}

// The first test that holds decides the kind. An optional value comes before the flag test, and a
// list of names comes before Directory and File, so an argument with names offers those even if it
// is a file. WordsOf returns an empty list when there are no names, which lets the later tests
// run.
Argument Describe(const OptionDef& def)
{
    Argument a;
    a.name = def.name;
    if (!def.Positional())
        a.names.push_back(def.name);
    a.description = def.help;
    // A positional argument without a value name shows its own name, so its type name is empty
    // only if that is too. The zsh and fish writers print it as the label of the argument.
    a.typeName = def.Positional() && def.valueName.empty() ? def.name : def.valueName;
    a.repeatable = def.repeatable;
    if (def.optionalValue)
        a.kind = Completes::Simulate;
    else if (def.IsFlag())
        a.kind = Completes::None;
    else if (def.kind == ::ValueKind::Device)
        a.kind = Completes::Device;
    else if (!(a.words = WordsOf(def)).empty())
        a.kind = Completes::Words;
    else if (def.kind == ::ValueKind::Directory)
        a.kind = Completes::Directory;
    else if (def.kind == ::ValueKind::File)
        a.kind = Completes::File;
    else
        a.kind = Completes::Text;
    return a;
}

// -h and --help, which the parser gives every command.
Argument HelpOption()
{
    Argument a;
    a.name = "--help";
    a.names = {"-h", "--help"};
    a.description = "Print this help message and exit";
    return a;
}

// Splits the descriptions into options and positionals and keeps the order of both. For "[ADDR]
// FILE", ADDR is optional and has the kind Text; when FILE follows, the kind of ADDR changes to
// File, so the shell offers files at the first place as well.
Command Walk(const std::string& name, const std::string& description, const std::vector<OptionDef>& defs)
{
    Command command;
    command.name = name;
    command.description = description;
    command.options.push_back(HelpOption());
    bool previousOptional = false; // the positional argument before may be left out
    for (const OptionDef& def : defs) {
        Argument a = Describe(def);
        if (!def.Positional()) {
            command.options.push_back(std::move(a));
            continue;
        }
        // "write-flash [ADDR] FILE": the file may come first, so the files are offered there
        // too (an address is typed).
        if (previousOptional && a.kind == Completes::File &&
            command.positionals.back().kind == Completes::Text)
            command.positionals.back().kind = Completes::File;
        // Options in between leave this alone, since the loop goes on before it reaches this line.
        // It is true only after a positional was stored, so back() above has an element to return.
        previousOptional = !def.required;
        command.positionals.push_back(std::move(a));
    }
    return command;
}

// The program's own entry comes first and has an empty name. WriteZsh takes it with front(), and
// the writers recognize it by that name when they list the commands.
std::vector<Command> Commands(const CommandSet& table)
{
    std::vector<Command> commands;
    commands.push_back(Walk("", table.Description(), table.GlobalOptions()));
    for (const CommandDef& command : table.Commands())
        commands.push_back(Walk(command.name, command.help, command.arguments));
    return commands;
}

// The bash functions compare these words literally: "flag" and "simulate" when they decide whether
// the next word is a value, the others when they offer one. A changed or new word needs its
// counterpart in the script.
const char* KindName(Completes kind)
{
    switch (kind) {
    case Completes::None:
        return "flag";
    case Completes::Simulate:
        return "simulate";
    case Completes::Text:
        return "text";
    case Completes::File:
        return "file";
    case Completes::Directory:
        return "dir";
    case Completes::Device:
        return "device";
    case Completes::Words:
        return "words";
    }
    return "text";
}

// 'text' for a shell's single quotes.
std::string Quote(const std::string& text)
{
    // Inside single quotes a shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: don't becomes 'don'\''t'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A line of the bash tables: NAME KIND [WORD...]
std::string BashEntry(const std::string& name, const Argument& a)
{
    // The script reads the entry back by splitting it at spaces, so the name, the kind and each
    // word must be free of them. The option --device gives '--device device'.
    std::string line = name + " " + KindName(a.kind);
    if (a.kind == Completes::Words)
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

// Writes the list of commands and two lookup functions, then the fixed functions that call them.
// Each lookup function is a case over the command name, with '' as the pattern for the program's
// own entry. The script asks for the options of the command first and for the program's own after
// them, so the command's entry wins when both have the name.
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
        // The shell's printf repeats its format for each argument, so one call prints one line per
        // entry. The doubled backslash leaves \n in the script for printf to interpret.
        out << "    " << Quote(c.name) << ")\n        printf '%s\\n'";
        // Each spelling gets its own line because the lookup compares the first word of a line:
        // --help gives one entry for -h and one for --help.
        for (const Argument& a : c.options)
            for (const std::string& n : a.names)
                out << " \\\n            " << BashEntry(n, a);
        out << "\n        ;;\n";
    }
    out << "    esac\n}\n\n";
    out << "# NAME KIND [WORD...] of each positional argument of the command $1, in order\n"
           "__toviktool_cli_positionals() {\n    case $1 in\n";
    for (const Command& c : commands) {
        // Without arguments printf would still print an empty line. With the branch left out the
        // function prints nothing, and the script offers nothing.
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
    // Only the first line is used, because a specification is printed on one line and split at
    // line ends again. Without a line end find returns npos, and substr then takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    std::string escaped;
    for (char c : line) {
        // "under [General]" becomes "under \[General\]". A bare bracket or colon would end the
        // description or the field early. Callers put the result through Quote, so the backslashes
        // reach _arguments unchanged.
        if (c == '[' || c == ']' || c == ':' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string ZshAction(const Argument& a)
{
    switch (a.kind) {
    case Completes::File:
    case Completes::Simulate:
        return "_files";
    case Completes::Directory:
        return "_files -/";
    case Completes::Device:
        return "__toviktool_cli_devices";
    case Completes::Words:
        // Braces make _arguments evaluate the text as a command, which passes the words to the
        // helper at the top of the script.
        return "{__toviktool_cli_words " + Joined(a.words) + "}";
    default:
        // A single space is the _arguments action for a value that has no matches to offer: the
        // label is shown and nothing is completed.
        return " ";
    }
}

// Returns one quoted specification per spelling, each on its own line, and nothing for a
// positional argument, which has no spellings. --json gives '--json[Print one JSON object instead
// of text]', and --device gives '--device=[...]:NAME:__toviktool_cli_devices'.
std::string ZshArgument(const Argument& a)
{
    const std::string what = ZshText(a.typeName.empty() ? a.name : a.typeName);
    std::string defs;
    for (const std::string& n : a.names) {
        // A leading star tells _arguments that the option may be given again; without it zsh stops
        // offering an option that is already on the line.
        std::string def = a.repeatable ? "*" : "";
        // "=-" accepts the value only in the same word after the '=', and the double colon makes
        // it optional. A plain "=" in the last case accepts it after the '=' or in the next word.
        if (a.kind == Completes::Simulate)
            def += n + "=-[" + ZshText(a.description) + "]::STATE_FILE:_files";
        else if (a.kind == Completes::None)
            def += n + "[" + ZshText(a.description) + "]";
        else
            def += n + "=[" + ZshText(a.description) + "]:" + what + ":" + ZshAction(a);
        defs += "        " + Quote(def) + "\n";
    }
    return defs;
}

// The generated function works in two steps. The first _arguments call completes the global
// options and the command name; once a command is typed, a case over that name makes a second call
// with the command's own specifications. The global array goes into both calls, so global options
// are offered before and after the command.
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
        out << ZshArgument(a);
    out << "    )\n    commands=(\n";
    // _describe takes entries of the form name:description and splits them at the first colon, so
    // a command name must not contain one.
    for (const Command& c : commands)
        if (!c.name.empty())
            out << "        " << Quote(c.name + ":" + c.description.substr(0, c.description.find('\n')))
                << "\n";
    // The "*::" form cuts $words down to the words from the command on, which is why $words[1]
    // below is the command's name.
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
            std::string defs = ZshArgument(a);
            // ZshArgument returns several lines for an option with several spellings. They are
            // taken apart here because each needs its own backslash to continue the _arguments
            // call.
            std::stringstream lines(defs);
            std::string def;
            while (std::getline(lines, def))
                out << "        " << def << " \\\n";
        }
        for (const Argument& a : c.positionals) {
            // An empty first field marks a positional argument, and the order of these
            // specifications is the order of the places. A FILE argument becomes ':FILE:_files'.
            const std::string def = ":" + ZshText(a.typeName) + ":" + ZshAction(a);
            out << "                " << Quote(def) << " \\\n";
        }
        // Each line before this one ends in a backslash, so the call needs this last line even for
        // a command without positionals.
        out << "                && ret=0\n            ;;\n";
    }
    out << "        esac\n"
           "        ;;\n"
           "    esac\n"
           "    return ret\n"
           "}\n\n"
           "_toviktool_cli \"$@\"\n";
}

// The condition of a fish completion line: the command (empty: any, for the program's own
// options) and, for a positional argument, its place.
std::string FishCondition(const Command& c, int place = -1)
{
    // Without a condition fish offers the line whatever command is typed, so the program's own
    // options complete before and after a command.
    if (c.name.empty())
        return "";
    if (place < 0)
        return " -n " + Quote("__toviktool_cli_using " + c.name);
    // Place 1 of write-flash gives " -n '__toviktool_cli_at write-flash 1'". The fish function
    // compares that number with the count of positionals before the cursor, so places start at 0.
    return " -n " + Quote("__toviktool_cli_at " + c.name + " " + std::to_string(place));
}

// What fish offers for a value of the kind: -F files, -x -a the words or what a function gives.
std::string FishValue(const Argument& a)
{
    switch (a.kind) {
    case Completes::None:
        return "";
    case Completes::Simulate:
        // No -r here: the value may be left out, and -r would make fish expect one. -F brings back
        // the file names that the general "complete -f" turns off.
        return " -F";
    case Completes::File:
        return " -r -F";
    case Completes::Directory:
        // -x stands for -r and -f together: a value is needed, and plain file names are not
        // offered beside the list given with -a.
        return " -x -a " + Quote("(__fish_complete_directories)");
    case Completes::Device:
        return " -x -a " + Quote("(__toviktool_cli_devices)");
    case Completes::Words:
        return " -x -a " + Quote(Joined(a.words));
    case Completes::Text:
        return " -x";
    }
    return " -x";
}

std::string FishLine(const Command& c, const Argument& a)
{
    std::string line = "complete -c toviktool-cli" + FishCondition(c);
    // Fish takes names without their dashes: "--json" becomes " -l json" and "-h" becomes " -s h".
    // All spellings of an option share one line, unlike in the other two scripts.
    for (const std::string& n : a.names)
        line += n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
    line += FishValue(a);
    return line + " -d " + Quote(a.description.substr(0, a.description.find('\n'))) + "\n";
}

// A positional argument at its place; a text offers nothing (fish offers no files unless
// told, "complete -f" below).
std::string FishPositional(const Command& c, const Argument& a, int place)
{
    // These values carry no -r or -x, because a positional argument belongs to no option; the
    // condition alone ties the line to its place.
    std::string value;
    switch (a.kind) {
    case Completes::File:
        value = " -F";
        break;
    case Completes::Directory:
        value = " -a " + Quote("(__fish_complete_directories)");
        break;
    case Completes::Device:
        value = " -a " + Quote("(__toviktool_cli_devices)");
        break;
    case Completes::Words:
        value = " -a " + Quote(Joined(a.words));
        break;
    default:
        // An empty string adds no line to the script. The place is still counted, because
        // WriteFish numbers the arguments by their index.
        return "";
    }
    return "complete -c toviktool-cli" + FishCondition(c, place) + value + " -d " + Quote(a.typeName) + "\n";
}

// The part of the fish script that reads the command line typed so far; the tables above
// and the lines below it come from the parser.
const char* const kFishFunctions = R"FISH(
# The command typed before the cursor ("-" for none) and how many of its positional
# arguments are given, on two lines. The value of an option is no command.
function __toviktool_cli_state
    set -l tokens (commandline -opc)
    set -l command -
    set -l given 0
    set -l value 0
    for token in $tokens[2..-1]
        if test $value = 1
            set value 0
        else if string match -q -- '-*=*' $token
            continue
        else if string match -q -- '-*' $token
            __toviktool_cli_takes_value $command $token; and set value 1
        else if test $command = -
            set command $token
        else
            set given (math $given + 1)
        end
    end
    printf '%s\n' $command $given
end

function __toviktool_cli_needs_command
    set -l state (__toviktool_cli_state)
    test "$state[1]" = -
end

# The command typed is $argv[1]
function __toviktool_cli_using
    set -l state (__toviktool_cli_state)
    test "$state[1]" = $argv[1]
end

# The command typed is $argv[1], and the word at the cursor its positional argument $argv[2] (0: the first)
function __toviktool_cli_at
    set -l state (__toviktool_cli_state)
    test "$state[1]" = $argv[1]; and test "$state[2]" = $argv[2]
end

# The names that "devices" lists, asked with the device options of the command line.
function __toviktool_cli_devices
    set -l tokens (commandline -opc)
    set -l args
    for i in (seq 2 (count $tokens))
        switch $tokens[$i]
            case --simulate '--simulate=*' '--device-dir=*' '--aspi-name=*'
                set -a args $tokens[$i]
            case --device-dir --aspi-name
                set -a args $tokens[$i] $tokens[(math $i + 1)]
        end
    end
    timeout 5 $tokens[1] $args --json devices 2>/dev/null | string match -ra '"name":"[^"]*"' |
        string replace -r '"name":"([^"]*)"' '$1'
end

complete -c toviktool-cli -f
)FISH";

// Whether an option takes its value in the next word.
bool TakesValue(const Argument& a)
{
    // --simulate has its value only after a '=', so the word that follows it can be the command.
    // The bash functions make the same distinction with the kinds "flag" and "simulate".
    return a.kind != Completes::None && a.kind != Completes::Simulate;
}

// Writes __toviktool_cli_takes_value first, then the fixed functions that call it, then the
// completion lines. The fixed part ends with "complete -f", which turns file names off in general;
// the lines after it turn them on again where a file is expected.
void WriteFish(const std::vector<Command>& commands, std::ostream& out)
{
    out << "# fish completion of toviktool-cli, written by \"toviktool-cli --completion fish\" from the\n"
           "# program's own commands and options.\n\n"
           "# Whether the option $argv[2] of the command $argv[1] (\"-\": none yet) takes its value in the\n"
           "# next word.\n"
           "function __toviktool_cli_takes_value\n"
           "    switch \"$argv[1] $argv[2]\"\n";
    for (const Command& c : commands) {
        std::string patterns;
        // A pattern is the command and the option in one string. The program's own options use a
        // star, so '* --device' matches "- --device" before a command is typed and also after one.
        for (const Argument& a : c.options)
            if (TakesValue(a))
                for (const std::string& n : a.names)
                    patterns += " " + Quote((c.name.empty() ? std::string("*") : c.name) + " " + n);
        // A command whose options take no value in the next word gets no case line, since one
        // without patterns would match nothing. Its options reach the final "return 1".
        if (!patterns.empty())
            out << "        case" << patterns << "\n            return 0\n";
    }
    out << "    end\n    return 1\nend\n" << kFishFunctions;
    for (const Command& c : commands) {
        if (c.name.empty())
            continue;
        // The condition holds while no command is typed, so the command names are no longer
        // offered once one is there.
        out << "complete -c toviktool-cli -n __toviktool_cli_needs_command -a " << Quote(c.name) << " -d "
            << Quote(c.description.substr(0, c.description.find('\n'))) << "\n";
    }
    for (const Command& c : commands) {
        for (const Argument& a : c.options)
            out << FishLine(c, a);
        // The index counts all positionals, text ones too, so it agrees with the number of
        // arguments that the fish functions count before the cursor.
        for (size_t i = 0; i < c.positionals.size(); ++i)
            out << FishPositional(c, c.positionals[i], int(i));
    }
}

} // namespace
} // namespace completion

// Expects two words, of which the second names the shell; the first is not looked at. Another
// number of words gives an empty name and ends in the same message as an unknown shell, with
// status 2 and nothing written to out. Messages go to error, so they do not mix with a script that
// is redirected to a file.
int WriteCompletionScript(const CommandSet& table, const std::vector<std::string>& words, std::ostream& out,
                          std::ostream& error)
{
    const std::string shell = words.size() == 2 ? words[1] : std::string();
    using namespace completion;
    const std::vector<Command> commands = Commands(table);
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
    // Buffered output can fail as late as the flush, for example on a full disk, so the stream is
    // tested after it. A failed write ends with status 1.
    out.flush();
    if (!out) {
        error << "toviktool-cli: cannot write the completion script\n";
        return 1;
    }
    return 0;
}

} // namespace cli
