#pragma once

// A command line as data: each option and positional argument with its name, its help
// text, the name of its value in --help, what kind of value it takes and the checks the
// parser makes. The files that build a parser from these descriptions (OptionDefCli.h,
// the only ones that include CLI11) read them, and so can anything else that wants to
// know the command line: completion scripts, manual pages.
//
//   Option("--out", "FILE", "The file (- for standard output)").Writes(FileUse::Write).Required()
//   Positional("ADDR", "Address, hexadecimal").Kind(ValueKind::Address).Required()
//   Flag("--binary", "Write the file's bytes unchanged at ADDR")

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a value is, for whoever completes or documents it; the parser itself takes every
// value as text, or as an integer where a range is given.
enum class ValueKind {
    None,       // a flag: no value
    Text,       // any text
    File,       // a file name (OptionDef::file says whether it is read or written)
    Directory,  // a folder
    Address,    // a hexadecimal address
    Number,     // a number: decimal, or hexadecimal with 0x
    HexBytes,   // bytes in hexadecimal ("12 00 00 00 24 00")
    Name,       // one of the names that OptionDef::names gives
    Assignment, // NAME=VALUE (or NAME[=VALUE]), NAME one of OptionDef::names
    Device,     // a device name, as the program lists its devices
};

// What a program does with the file that a File value names.
enum class FileUse {
    None,
    Read,                   // read whole before anything else is done
    Write,                  // written; "-" is standard output
    WriteNotStandardOutput, // written; "-" is refused (standard output carries the report)
    WriteByName,            // written by a writer that opens it by name: a regular file only
};

// An integer in [min, max], checked by the parser.
struct IntegerRange {
    int min = 0;
    int max = 0;
};

struct OptionDef {
    std::string name;      // "--out", or "ADDR" for a positional argument
    std::string valueName; // what --help shows after the name ("FILE"); "" shows nothing
    std::string help;
    ValueKind kind = ValueKind::Text;
    FileUse file = FileUse::None;
    bool required = false;
    // Given more than once, or with several values (--set A=1 B=2): a list.
    bool repeatable = false;
    // A flag that also takes a value glued on with "=" (--simulate=STATE_FILE), which the
    // program takes out of the command line before it is parsed.
    bool optionalValue = false;
    // Prints the program's version and ends it.
    bool version = false;
    std::optional<IntegerRange> range;
    std::vector<std::string> excludes; // options that cannot come with this one (both ways)
    // The names that a Name or Assignment value takes.
    std::vector<std::string> (*names)() = nullptr;
    // The value when the command line leaves the option out (--help does not show it).
    std::string defaultValue;

    bool Positional() const { return !name.empty() && name[0] != '-'; }
    bool IsFlag() const { return kind == ValueKind::None; }

    OptionDef Kind(ValueKind k) const
    {
        return With([k](OptionDef& s) { s.kind = k; });
    }
    OptionDef Writes(FileUse use) const
    {
        return With([use](OptionDef& s) {
            s.kind = ValueKind::File;
            s.file = use;
        });
    }
    OptionDef Reads() const { return Writes(FileUse::Read); }
    OptionDef Required() const
    {
        return With([](OptionDef& s) { s.required = true; });
    }
    OptionDef Repeatable() const
    {
        return With([](OptionDef& s) { s.repeatable = true; });
    }
    OptionDef Range(int min, int max) const
    {
        return With([min, max](OptionDef& s) {
            s.kind = ValueKind::Number;
            s.range = IntegerRange{min, max};
        });
    }
    OptionDef Excludes(const std::string& other) const
    {
        return With([&other](OptionDef& s) { s.excludes.push_back(other); });
    }
    OptionDef Names(ValueKind k, std::vector<std::string> (*list)()) const
    {
        return With([k, list](OptionDef& s) {
            s.kind = k;
            s.names = list;
        });
    }
    OptionDef Default(const std::string& value) const
    {
        return With([&value](OptionDef& s) { s.defaultValue = value; });
    }

private:
    template <class F> OptionDef With(F change) const
    {
        OptionDef copy = *this;
        change(copy);
        return copy;
    }
};

// An option that takes a value: "--out", "FILE", help.
inline OptionDef Option(const std::string& name, const std::string& valueName, const std::string& help)
{
    OptionDef def;
    def.name = name;
    def.valueName = valueName;
    def.help = help;
    return def;
}

// A positional argument; its name is also what --help shows for it.
inline OptionDef Positional(const std::string& name, const std::string& help)
{
    return Option(name, "", help);
}

inline OptionDef Flag(const std::string& name, const std::string& help)
{
    return Option(name, "", help).Kind(ValueKind::None);
}

// Where a parser puts the value of one option: the member that fits the description (a
// flag's bool, a range's integer, a list, or text) must be set.
struct OptionTarget {
    bool* flag = nullptr;
    int64_t* integer = nullptr;
    std::vector<std::string>* list = nullptr;
    std::string* text = nullptr;
    std::string versionText; // what a version option prints
};
