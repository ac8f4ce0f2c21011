// The SCSI generic devices as a device source of the command line.
#include "cli/DeviceCatalog.h"

#include "DeviceLink/Aspi/AspiTransport.h"
#include "DeviceLink/Aspi/ScsiGeneric.h"
#include "Shell/AspiNames.h"

#include <cstring>

namespace cli {

namespace {

// The prefix must stand at the very start and in the same case. A candidate shorter than the
// prefix is no match, since compare then sees only the characters there are.
bool HasAspiCandidate(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates)
        if (candidate.compare(0, std::strlen(AspiNames::kPrefix), AspiNames::kPrefix) == 0)
            return true;
    return false;
}

std::string Trimmed(const std::string& text)
{
    // Only spaces at the end go: for "AB  " the last other character is at index 1, so substr
    // keeps 2 characters. Text of nothing but spaces gives npos and becomes empty.
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

class ScsiDeviceSource : public DeviceSource {
public:
    // Without a SCSI name among the candidates the search can take no SCSI device, and
    // the machine's disks would only crowd the list: then there is nothing to show.
    bool List(const std::vector<std::string>& candidates, std::vector<DeviceEntry>& devices,
              std::string& error) override
    {
        if (!HasAspiCandidate(candidates))
            return true;
        const std::shared_ptr<ScsiGenericLayer> layer = DefaultScsiGeneric();
        std::vector<int> hosts;
        std::vector<SgDeviceEntry> entries;
        int code = layer->ListHosts(hosts);
        // The devices are asked for only once the hosts are known, so code holds the first
        // failure, an errno value that strerror can put into words.
        if (code == 0)
            code = layer->ListDevices(entries);
        if (code != 0) {
            error = std::string("the SCSI generic devices cannot be listed: ") + std::strerror(code);
            return false;
        }
        for (const SgDeviceEntry& entry : entries) {
            int hostAdapter = -1, target = -1;
            // The position is worked out from the complete host and device lists, so both must be
            // filled before this loop. Only the yes or no is used here.
            const bool reachable = AspiTransport::ScanPosition(hosts, entries, entry, hostAdapter, target);
            bool matches = false;
            // One fitting candidate is enough; once matches is true, the || skips the remaining
            // comparisons.
            for (const std::string& candidate : candidates)
                matches =
                    matches || AspiTransport::CandidateMatchesIdentification(candidate, entry.identification);
            const SgAddress& a = entry.address;
            std::string where = entry.path + ", SCSI address " + std::to_string(a.host) + ":" +
                                std::to_string(a.channel) + ":" + std::to_string(a.target) + ":" +
                                std::to_string(a.lun);
            if (!reachable)
                where += ", outside the search of host adapters and targets 0 to 6, lun 0";
            const std::string name =
                entry.identification.empty() ? "(no identification)" : Trimmed(entry.identification);
            // A device out of reach is still listed, with the reason in its text, but its last
            // field stays false even when a name fits.
            devices.push_back({"SCSI", entry.name, name + " (" + where + ")", matches && reachable});
        }
        return true;
    }

    void Restrict(const std::string& name) override
    {
        // List and LeftOut fetch the default layer anew on each call, so the restriction holds for
        // calls made after this one. A second Restrict builds on the already restricted layer.
        SetDefaultScsiGeneric(OnlyScsiGenericDevice(DefaultScsiGeneric(), name));
    }

    // Said only where SCSI generic devices exist, so a machine without any hears nothing.
    std::string LeftOut(const std::vector<std::string>& candidates) override
    {
        std::vector<SgDeviceEntry> entries;
        // The candidates are tested first, so no device is queried when a SCSI name is given. A
        // failed listing only drops the hint; it is not reported as an error.
        if (HasAspiCandidate(candidates) || DefaultScsiGeneric()->ListDevices(entries) != 0 ||
            entries.empty())
            return {};
        std::string names;
        for (const SgDeviceEntry& entry : entries)
            names += (names.empty() ? "" : ", ") + entry.name;
        return "SCSI generic devices (here " + names +
               ") are looked at only when a SCSI name is given: --aspi-name NAME, or \"ASPI Names\" in the "
               "settings.";
    }
};

} // namespace

std::unique_ptr<DeviceSource> MakeScsiDeviceSource()
{
    return std::make_unique<ScsiDeviceSource>();
}

} // namespace cli
