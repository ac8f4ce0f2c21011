#pragma once

// The scanners the tool can see, from every transport that can list them: the
// still-image devices (the socket directory and the USB scanners, or the virtual scanner
// of --simulate) and, once a transport adds its source, the devices of other bindings.

#include <memory>
#include <string>
#include <vector>

namespace cli {

struct DeviceEntry {
    std::string transport;    // "STI", "USB", "SCSI"
    std::string name;         // what --device takes: the device's internal name
    std::string description;  // its friendly name, and where it is attached
    bool matches = false;     // one of the program's device names: the connection would take it
    std::string problem = {}; // why it cannot be opened now, and what to do; empty when it can
};

// One transport's list. A binding that can see devices adds a source of its own.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // The devices seen now, matched against the connection's candidate names; false
    // with a message when the list cannot be had.
    virtual bool List(const std::vector<std::string>& candidates, std::vector<DeviceEntry>& devices,
                      std::string& error) = 0;
    // From now on the transport sees only the named device of this source (an empty
    // name: none of them).
    virtual void Restrict(const std::string& name) = 0;
    // What List leaves out with these candidates, and how to have it listed; empty when
    // nothing is left out.
    virtual std::string LeftOut(const std::vector<std::string>& /*candidates*/) { return {}; }
};

// The still-image layer's devices, as the process's still-image provider lists them.
std::unique_ptr<DeviceSource> MakeStillImageDeviceSource();
// The SCSI generic devices (ScsiDeviceSource.cpp), listed when a SCSI name is among the
// candidates; --device takes their kernel names ("sg2").
std::unique_ptr<DeviceSource> MakeScsiDeviceSource();

class DeviceCatalog {
public:
    void Add(std::unique_ptr<DeviceSource> source) { m_sources.push_back(std::move(source)); }
    // Every device of every source; CliFailure (exit 3) when a source cannot list.
    std::vector<DeviceEntry> List(const std::vector<std::string>& candidates);
    // Makes the connection see only the device it is to take: the one named (exit 3
    // when there is none of that name), or, without a name, the only device that
    // matches. Several matching devices and no name: CliFailure (exit 2) listing them.
    // No matching device: nothing changes (the connection then finds none).
    void Choose(const std::string& wanted, const std::vector<std::string>& candidates);
    // What the sources leave out (DeviceSource::LeftOut), one line each.
    std::string LeftOut(const std::vector<std::string>& candidates);
    // Why the devices that match cannot be opened (DeviceEntry::problem), one line each;
    // empty when none of them has a problem.
    std::string Problems(const std::vector<std::string>& candidates);

private:
    std::vector<std::unique_ptr<DeviceSource>> m_sources;
};

// "  NAME  (DESCRIPTION)" lines of the devices, for messages.
std::string DeviceListText(const std::vector<DeviceEntry>& devices);

} // namespace cli
