#pragma once

// Builds CLI11 options from their descriptions (OptionSpec.h). Only the files that build
// a command line include this: CLI11's own code costs every file that includes it a
// dozen seconds of compile time.

#include "common/OptionSpec.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Adds one option or positional argument to app, its value going to target.
inline CLI::Option* AddOption(CLI::App& app, const OptionSpec& spec, const OptionTarget& target)
{
    const auto missing = [&spec]() -> CLI::Option* {
        throw std::logic_error("no place for the value of " + spec.name);
    };
    if (spec.version)
        return app.set_version_flag(spec.name, target.versionText, spec.help);
    if (spec.IsFlag())
        return target.flag ? app.add_flag(spec.name, *target.flag, spec.help) : missing();
    CLI::Option* option = nullptr;
    if (spec.range) {
        if (!target.integer)
            return missing();
        option = app.add_option(spec.name, *target.integer, spec.help)
                     ->check(CLI::Range(spec.range->min, spec.range->max));
    } else if (spec.repeatable) {
        option = target.list ? app.add_option(spec.name, *target.list, spec.help) : missing();
    } else {
        option = target.text ? app.add_option(spec.name, *target.text, spec.help) : missing();
    }
    if (spec.required)
        option->required();
    return option->type_name(spec.valueName);
}

// Adds every option of specs in order, then the exclusions between them (which need both
// options). Returns the options by name.
inline std::map<std::string, CLI::Option*>
AddOptions(CLI::App& app, const std::vector<OptionSpec>& specs,
           const std::function<OptionTarget(const OptionSpec&)>& target)
{
    std::map<std::string, CLI::Option*> added;
    for (const OptionSpec& spec : specs)
        added[spec.name] = AddOption(app, spec, target(spec));
    for (const OptionSpec& spec : specs)
        for (const std::string& other : spec.excludes) {
            const auto it = added.find(other);
            if (it == added.end())
                throw std::logic_error(spec.name + " excludes " + other + ", which is no option here");
            added[spec.name]->excludes(it->second);
        }
    return added;
}
