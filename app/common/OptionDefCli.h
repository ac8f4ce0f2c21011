#pragma once

// Builds CLI11 options from their descriptions (OptionDef.h). Only the files that build
// a command line include this: CLI11's own code costs every file that includes it a
// dozen seconds of compile time.

#include "common/OptionDef.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Adds one option or positional argument to app, its value going to target.
inline CLI::Option* AddOption(CLI::App& app, const OptionDef& def, const OptionTarget& target)
{
    const auto missing = [&def]() -> CLI::Option* {
        throw std::logic_error("no place for the value of " + def.name);
    };
    if (def.version)
        return app.set_version_flag(def.name, target.versionText, def.help);
    if (def.IsFlag())
        return target.flag ? app.add_flag(def.name, *target.flag, def.help) : missing();
    CLI::Option* option = nullptr;
    if (def.range) {
        if (!target.integer)
            return missing();
        option = app.add_option(def.name, *target.integer, def.help)
                     ->check(CLI::Range(def.range->min, def.range->max));
    } else if (def.repeatable) {
        option = target.list ? app.add_option(def.name, *target.list, def.help) : missing();
    } else {
        option = target.text ? app.add_option(def.name, *target.text, def.help) : missing();
    }
    if (def.required)
        option->required();
    return option->type_name(def.valueName);
}

// Adds every option of defs in order, then the exclusions between them (which need both
// options). Returns the options by name.
inline std::map<std::string, CLI::Option*>
AddOptions(CLI::App& app, const std::vector<OptionDef>& defs,
           const std::function<OptionTarget(const OptionDef&)>& target)
{
    std::map<std::string, CLI::Option*> added;
    for (const OptionDef& def : defs)
        added[def.name] = AddOption(app, def, target(def));
    for (const OptionDef& def : defs)
        for (const std::string& other : def.excludes) {
            const auto it = added.find(other);
            if (it == added.end())
                throw std::logic_error(def.name + " excludes " + other + ", which is no option here");
            added[def.name]->excludes(it->second);
        }
    return added;
}
