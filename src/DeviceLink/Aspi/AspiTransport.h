#pragma once

#include "DeviceLink/Aspi/ScsiGeneric.h"
#include "DeviceLink/DeviceTransport.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The SCSI binding, tried when no still-image device matches. It scans host adapters
// 0..6 and targets 0..6 of the SCSI generic driver, asks each device for its inquiry
// data and compares the vendor and product fields with the owner's "ASPI\\" candidate
// names. Every request travels in an 80-byte request block (AspiRequest.h); when it
// fails, that block is the status image of the CCmdError. A request that the device
// does not answer in time is abandoned by the kernel and raises CCmdError with a text
// that says so.
//
// Host adapter ids are the SCSI hosts of the machine counted from 0 in the order of
// their numbers, so a host added by a later hot plug keeps a low id; target ids are the
// targets of the devices on it (lun 0, the lowest channel first).
class AspiTransport : public DeviceTransport {
public:
    static constexpr int kPositions = 7; // host adapters 0..6, targets 0..6
    static constexpr int32_t kDefaultTimeoutSeconds = 120;
    static constexpr int32_t kMaxTimeoutSeconds = 86400;
    // TEST UNIT READY and INQUIRY of the scan answer at once on any working device; a
    // device that does not is left behind after this long.
    static constexpr uint32_t kScanTimeoutMs = 10000;

    // Without a layer the binding uses the process's (DefaultScsiGeneric).
    explicit AspiTransport(DeviceNameSource deviceNames, std::shared_ptr<ScsiGenericLayer> layer = nullptr);
    ~AspiTransport() override;
    AspiTransport(const AspiTransport&) = delete;
    AspiTransport& operator=(const AspiTransport&) = delete;

    std::string DeviceName(int index) override;
    bool Open() override;
    void Close() override;
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override;
    void Write(const CommandBlock& block, const uint8_t* data, int32_t length) override;
    void Execute(const CommandBlock& block) override;
    // Asks the kernel to scan each SCSI host again (root only); 1 when the last scan
    // was accepted, 4 when it was refused, 0 when nothing was loaded.
    int RescanBus() override;

    bool IsOpen() const { return m_device != nullptr; }
    // The candidate that matched, without its "ASPI\\" prefix.
    const std::string& OpenedDeviceName() const { return m_deviceName; }
    int HostAdapterId() const { return m_hostAdapter; }
    int TargetId() const { return m_target; }
    int AdapterCount() const { return m_adapterCount; }
    // The time-out of every request: the setting "ASPI Timeout" of [General], in seconds,
    // read at each Open.
    uint32_t TimeoutMs() const { return m_timeoutMs; }

    // The candidate is "ASPI\\" and a name that the inquiry data carry from byte 8 on,
    // trailing blanks included. A bare "ASPI\\" names no device.
    static bool CandidateMatches(const std::string& candidate, const uint8_t* inquiry, size_t inquiryLength);
    // The same for the kernel's copy of the name fields (SgDeviceEntry::identification).
    static bool CandidateMatchesIdentification(const std::string& candidate,
                                               const std::string& identification);
    // Where the search meets the device: false when it lies outside the 7 x 7 positions
    // (a lun other than 0, a host adapter or target past 6) or a device on a lower
    // channel takes its position.
    static bool ScanPosition(const std::vector<int>& hosts, const std::vector<SgDeviceEntry>& devices,
                             const SgDeviceEntry& device, int& hostAdapter, int& target);

private:
    bool Load();
    bool ProbePosition(const std::vector<SgDeviceEntry>& devices);
    void Request(const CommandBlock& block, uint8_t direction, uint8_t* data, int32_t length);
    void TakeBusy();
    void ReleaseBusy();

    DeviceNameSource m_deviceNames;
    std::shared_ptr<ScsiGenericLayer> m_layer;
    std::string m_deviceName;
    bool m_loaded = false;
    int m_adapterCount = 0;
    std::vector<int> m_hosts; // host adapter id -> SCSI host number
    int m_hostAdapter = -1;
    int m_target = -1;
    std::unique_ptr<ScsiGenericDevice> m_device;
    uint32_t m_timeoutMs = kDefaultTimeoutSeconds * 1000u;
    uint32_t m_requestTimeoutMs = kDefaultTimeoutSeconds * 1000u; // lower while scanning
    std::atomic<uint32_t> m_busy{0};
};
