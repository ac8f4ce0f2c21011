/*
 * Asks the scanner for its components by rising index and collects the answers in that order until
 * one is refused.
 */
#include "Diagnostics/ComponentList.h"

#include "Calibration/Scanner.h"

std::vector<ComponentEntry> ReadComponentList(CScanner& scanner)
{
    std::vector<ComponentEntry> list;
    for (int index = 0; index < kMaxComponents; ++index) {
        ComponentEntry entry;
        if (!scanner.ReadComponentInfo(index, entry.name, entry.version))
            break;
        list.push_back(std::move(entry));
    }
    return list;
}
