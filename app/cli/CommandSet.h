#pragma once

// How the commands of toviktool-cli come to be. Each group of commands is one file
// that defines a CommandGroup; the group adds its commands to a CommandSet. A command is
// two parts:
//
//  - its preflight, run once the whole command line is parsed and before anything is
//    sent: it checks every argument, reads its input files (InputFile.h) and prepares
//    its output files (OutputFile.h), and throws UsageError for bad input (exit 2);
//  - the work that the preflight returns, run with the scanner.
//
// See README.md in this folder.

#include "cli/Context.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

using Work = std::function<void(Context&)>;
using Preflight = std::function<Work(const GlobalOptions&)>;

class CommandSet {
public:
    explicit CommandSet(CLI::App& app) : m_app(app) {}

    // Adds a command; declare its options and arguments on the returned subcommand.
    CLI::App* Add(const std::string& name, const std::string& help, Preflight preflight);

    // Storage for a command's options that lives as long as the parser:
    //   auto& a = set.Keep<Args>();  cmd->add_option("ADDR", a.address, ...);
    template <class T> T& Keep()
    {
        auto holder = std::make_shared<T>();
        m_kept.push_back(holder);
        return *holder;
    }

    CLI::App& App() { return m_app; }
    // The command given on the command line, after parsing; null before.
    const Preflight* Chosen() const { return m_chosen; }
    // Its name; empty before.
    const std::string& ChosenName() const { return m_chosenName; }
    std::vector<std::string> Names() const;

private:
    CLI::App& m_app;
    std::vector<std::shared_ptr<void>> m_kept;
    std::vector<std::pair<std::string, std::unique_ptr<Preflight>>> m_commands;
    const Preflight* m_chosen = nullptr;
    std::string m_chosenName;
};

// One group of commands, registered by a definition at namespace scope of its file:
//
//   void AddMemoryCommands(CommandSet& set) { ... }
//   const CommandGroup kMemoryCommands{20, AddMemoryCommands};
//
// The order (a small number) places the group's commands in --help.
class CommandGroup {
public:
    CommandGroup(int order, void (*add)(CommandSet&));
    // Adds the commands of every group, in order.
    static void AddAll(CommandSet& set);
};

} // namespace cli
