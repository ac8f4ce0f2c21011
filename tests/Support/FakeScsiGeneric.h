/*
 * Stands in for the operating system's SCSI generic layer, so that the binding above it can be
 * driven by scripts. A test adds targets to a ScsiBus, each with a handler; OpenDevice finds the
 * target by name and hands out a device that records a request and then passes it to that handler.
 * The free functions build ready-made handlers and replies. Opened devices refer back to the bus
 * and its target, so the bus must outlive them. The error members make single layer calls fail on
 * demand.
 */
#pragma once

// A scripted SCSI generic layer for the tests of the SCSI binding: SCSI hosts, sg
// devices at addresses, each answering through a handler (the virtual scanner, or a
// script), and a record of every request.

#include "DeviceLink/Aspi/ScsiGeneric.h"
#include "VirtualScanner/VirtualScanner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

struct SgCall {
    std::string device; // "sg0"
    std::vector<uint8_t> cdb;
    SgDirection direction = SgDirection::None;
    uint32_t dataLength = 0;
    std::vector<uint8_t> dataOut;
    uint8_t senseLength = 0;
    uint32_t timeoutMs = 0;
};

using SgHandler = std::function<SgOutcome(const SgRequest& request)>;

// A check condition with fixed-format sense data.
inline SgOutcome CheckCondition(const SgRequest& request, uint8_t key, uint8_t asc, uint8_t ascq)
{
    // Byte 7 counts the bytes that follow it, 10, so the sense is 18 bytes long; those not listed
    // are zero.
    uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq};
    SgOutcome outcome;
    outcome.scsiStatus = kScsiStatusCheckCondition;
    outcome.driverStatus = SgDriver::kSense;
    // Cut to the caller's sense buffer: with room for 14 bytes, 14 are written, which still
    // include asc and ascq at offsets 12 and 13.
    outcome.senseWritten = std::min<uint8_t>(request.senseLength, sizeof sense);
    std::memcpy(request.sense, sense, outcome.senseWritten);
    // The whole length is left over, since a refused command moves no data.
    outcome.residue = int32_t(request.dataLength);
    return outcome;
}

// Answers TEST UNIT READY and INQUIRY with the given name fields (bytes 8..35, blank
// padded); every other command gets 5/0x20/0x00.
inline SgHandler InquiryOnly(const std::string& name, uint8_t peripheralType = 6)
{
    return [name, peripheralType](const SgRequest& request) {
        if (request.cdb[0] == 0x00)
            return SgOutcome{};
        if (request.cdb[0] != 0x12)
            return CheckCondition(request, 5, 0x20, 0x00);
        uint8_t inquiry[36];
        std::memset(inquiry, ' ', sizeof inquiry);
        inquiry[0] = peripheralType;
        inquiry[1] = inquiry[2] = inquiry[3] = 0;
        // Additional length, counted from byte 5: 36 - 5 = 31.
        inquiry[4] = 31;
        inquiry[5] = inquiry[6] = inquiry[7] = 0;
        std::memcpy(inquiry + 8, name.data(), std::min<size_t>(name.size(), 28));
        SgOutcome outcome;
        // Bounded by the caller's buffer, the allocation length in the command and the 36 bytes
        // there are. A 64-byte buffer with an allocation length of 36 gets 36 bytes and a residue
        // of 28.
        const uint32_t n = std::min<uint32_t>(request.dataLength, std::min<uint32_t>(request.cdb[4], 36));
        std::memcpy(request.data, inquiry, n);
        outcome.residue = int32_t(request.dataLength - n);
        return outcome;
    };
}

// The virtual scanner as a SCSI device: its sense data come back as the driver's
// automatic sense, a device off the bus is a device that has gone away.
inline SgHandler FromVirtualScanner(VirtualScanner& scanner)
{
    // Holds a reference, so the scanner must outlive the handler and each bus it was added to.
    return [&scanner](const SgRequest& request) {
        const DataDirection direction = request.direction == SgDirection::In    ? DataDirection::In
                                        : request.direction == SgDirection::Out ? DataDirection::Out
                                                                                : DataDirection::None;
        const bool out = direction == DataDirection::Out;
        const bool in = direction == DataDirection::In;
        const ScsiResult result =
            scanner.Execute(request.cdb, request.cdbLength, direction, out ? request.data : nullptr,
                            out ? request.dataLength : 0, in ? request.dataLength : 0);
        SgOutcome outcome;
        // Reported as a failed system call and not as a SCSI status, so neither data nor sense is
        // filled in.
        if (result.offBus) {
            outcome.error = ENODEV;
            return outcome;
        }
        uint32_t copied = 0;
        if (in) {
            copied = std::min<uint32_t>(request.dataLength, uint32_t(result.dataIn.size()));
            std::copy_n(result.dataIn.data(), copied, request.data);
        }
        // Data out counts as fully taken, even when the command ends in a check condition. For
        // data in, the residue is what the scanner left unfilled; a command without data gives its
        // dataLength, as nothing is copied.
        outcome.residue = out ? 0 : int32_t(request.dataLength - copied);
        if (result.checkCondition) {
            outcome.scsiStatus = kScsiStatusCheckCondition;
            outcome.driverStatus = SgDriver::kSense;
            outcome.senseWritten = std::min<uint8_t>(request.senseLength, uint8_t(result.sense.size()));
            std::memcpy(request.sense, result.sense.data(), outcome.senseWritten);
        }
        return outcome;
    };
}

class ScsiBus : public ScsiGenericLayer {
public:
    struct Target {
        SgDeviceEntry entry;
        SgHandler handler;
        int openError = 0;
    };

    std::vector<int> hosts;
    int listHostsError = 0;
    int listDevicesError = 0;
    int rescanError = 0;

    // A device sgN at host:channel:target:lun.
    void Add(int host, int channel, int target, int lun, SgHandler handler, int openError = 0,
             std::string identification = "")
    {
        // Numbered in the order of adding, from sg0, whatever the SCSI address. Targets are never
        // removed, so names stay unique.
        const std::string name = "sg" + std::to_string(m_targets.size());
        SgDeviceEntry entry{name, "/dev/" + name, {host, channel, target, lun}, std::move(identification)};
        m_targets.push_back({std::move(entry), std::move(handler), openError});
    }

    std::vector<SgCall> Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<int> Rescanned()
    {
        std::lock_guard lock(m_mutex);
        return m_rescanned;
    }
    int OpenCount() const { return m_opens; }
    int LiveDevices() const { return m_live; }

    int ListHosts(std::vector<int>& out) override
    {
        // The list is filled in even when an error is returned, so a test can check that the
        // caller goes by the error.
        out = hosts;
        return listHostsError;
    }
    int ListDevices(std::vector<SgDeviceEntry>& out) override
    {
        out.clear();
        for (const Target& t : m_targets)
            out.push_back(t.entry);
        return listDevicesError;
    }
    int OpenDevice(const SgDeviceEntry& entry, std::unique_ptr<ScsiGenericDevice>& device) override
    {
        for (Target& t : m_targets) {
            if (t.entry.name != entry.name)
                continue;
            // A refused open is not counted and creates no device, so OpenCount tells successful
            // opens.
            if (t.openError)
                return t.openError;
            ++m_opens;
            device = std::make_unique<Device>(*this, t);
            return 0;
        }
        // An entry whose name matches no target fails as a device node that does not exist would.
        return ENOENT;
    }
    int RescanHost(int host) override
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the result is given, so failed rescans show up too.
        m_rescanned.push_back(host);
        return rescanError;
    }

private:
    class Device : public ScsiGenericDevice {
    public:
        // Construction and destruction keep the live count, which lets a test prove that the code
        // under test closed what it opened.
        Device(ScsiBus& bus, Target& target) : m_bus(bus), m_target(target) { ++m_bus.m_live; }
        ~Device() override { --m_bus.m_live; }
        SgOutcome Execute(const SgRequest& request) override
        {
            SgCall call;
            call.device = m_target.entry.name;
            call.cdb.assign(request.cdb, request.cdb + request.cdbLength);
            call.direction = request.direction;
            call.dataLength = request.dataLength;
            // Copied now, because the data belongs to the caller and may change after the call.
            if (request.direction == SgDirection::Out && request.data)
                call.dataOut.assign(request.data, request.data + request.dataLength);
            call.senseLength = request.senseLength;
            call.timeoutMs = request.timeoutMs;
            {
                // Released before the handler runs, so a handler may call Calls() and will find
                // the present request already in it.
                std::lock_guard lock(m_bus.m_mutex);
                m_bus.m_calls.push_back(call);
            }
            return m_target.handler(request);
        }

    private:
        ScsiBus& m_bus;
        Target& m_target;
    };

    // A vector would move its elements when it grows and leave those references dangling; a deque
    // keeps them in place when adding at the end.
    std::deque<Target> m_targets; // devices keep references to their entries
    std::mutex m_mutex;
    std::vector<SgCall> m_calls;
    std::vector<int> m_rescanned;
    std::atomic<int> m_opens{0};
    std::atomic<int> m_live{0};
};

} // namespace fake
