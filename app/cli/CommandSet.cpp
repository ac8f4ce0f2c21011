#include "cli/CommandSet.h"

#include <algorithm>

namespace cli {

namespace {

struct GroupEntry {
    int order;
    void (*add)(CommandSet&);
};

std::vector<GroupEntry>& Groups()
{
    static std::vector<GroupEntry> groups;
    return groups;
}

} // namespace

CLI::App* CommandSet::Add(const std::string& name, const std::string& help, Preflight preflight)
{
    CLI::App* command = m_app.add_subcommand(name, help);
    auto stored = std::make_unique<Preflight>(std::move(preflight));
    const Preflight* chosen = stored.get();
    m_commands.emplace_back(name, std::move(stored));
    command->callback([this, chosen, name] {
        m_chosen = chosen;
        m_chosenName = name;
    });
    return command;
}

std::vector<std::string> CommandSet::Names() const
{
    std::vector<std::string> names;
    for (const auto& command : m_commands)
        names.push_back(command.first);
    return names;
}

CommandGroup::CommandGroup(int order, void (*add)(CommandSet&))
{
    Groups().push_back({order, add});
}

void CommandGroup::AddAll(CommandSet& set)
{
    std::vector<GroupEntry> groups = Groups();
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupEntry& a, const GroupEntry& b) { return a.order < b.order; });
    for (const GroupEntry& group : groups)
        group.add(set);
}

} // namespace cli
