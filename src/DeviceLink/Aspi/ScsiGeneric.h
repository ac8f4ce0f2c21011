#pragma once

// Our SCSI generic layer: the SCSI hosts and the sg devices of the machine with their
// addresses, and one command block executed on a device. The system implementation is
// the only code of the program that opens /dev/sg* or calls ioctl. It reports what the
// kernel said (errno values, the status bytes of the request) and leaves the wording
// to its caller; tests put a fake in its place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SgAddress {
    int host = -1;
    int channel = -1;
    int target = -1;
    int lun = -1;
    bool operator==(const SgAddress&) const = default;
};

struct SgDeviceEntry {
    std::string name; // "sg0"
    std::string path; // "/dev/sg0"
    SgAddress address;
    // What the kernel keeps of the device's inquiry data: vendor (8 characters), product
    // (16) and revision (4), blanks included; empty when it does not say.
    std::string identification;
};

enum class SgDirection { None, In, Out };

struct SgRequest {
    const uint8_t* cdb = nullptr;
    uint8_t cdbLength = 0;
    SgDirection direction = SgDirection::None;
    uint8_t* data = nullptr; // read into (In) or sent from (Out)
    uint32_t dataLength = 0;
    uint8_t* sense = nullptr; // filled with the sense data of a check condition
    uint8_t senseLength = 0;
    uint32_t timeoutMs = 0;
};

// The kernel's host status codes that the callers look at.
namespace SgHost {
inline constexpr uint16_t kOk = 0x00;
inline constexpr uint16_t kNoConnect = 0x01;
inline constexpr uint16_t kBusBusy = 0x02;
inline constexpr uint16_t kTimeOut = 0x03;
inline constexpr uint16_t kBadTarget = 0x04;
inline constexpr uint16_t kAbort = 0x05;
inline constexpr uint16_t kParity = 0x06;
inline constexpr uint16_t kError = 0x07;
inline constexpr uint16_t kReset = 0x08;
} // namespace SgHost

// The low nibble of the driver status.
namespace SgDriver {
inline constexpr uint16_t kOk = 0x00;
inline constexpr uint16_t kTimeout = 0x06;
inline constexpr uint16_t kSense = 0x08;
inline constexpr uint16_t kMask = 0x0F;
} // namespace SgDriver

inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;

// What one request came to.
struct SgOutcome {
    int error = 0;           // errno when the request could not be issued; then nothing else is set
    uint8_t scsiStatus = 0;  // the status byte of the device
    uint16_t hostStatus = 0; // SgHost
    uint16_t driverStatus = 0;
    uint8_t senseWritten = 0; // bytes of the sense area filled
    int32_t residue = 0;      // bytes asked for but not transferred
    uint32_t durationMs = 0;
};

class ScsiGenericDevice {
public:
    virtual ~ScsiGenericDevice() = default;
    virtual SgOutcome Execute(const SgRequest& request) = 0;
};

class ScsiGenericLayer {
public:
    virtual ~ScsiGenericLayer() = default;
    // The numbers of the SCSI hosts, ascending; 0 or an errno.
    virtual int ListHosts(std::vector<int>& hosts) = 0;
    // The sg devices with their addresses, in the order of their numbers; 0 or an errno.
    // A machine without SCSI hosts or without the sg driver has none, which is no error.
    virtual int ListDevices(std::vector<SgDeviceEntry>& devices) = 0;
    // Opens a device of the list for reading and writing; 0 or an errno.
    virtual int OpenDevice(const SgDeviceEntry& entry, std::unique_ptr<ScsiGenericDevice>& device) = 0;
    // Asks the kernel to scan every channel, target and lun of a host (needs root);
    // 0 or an errno.
    virtual int RescanHost(int host) = 0;
};

// The layer over the running kernel. sysRoot and devRoot stand for /sys and /dev
// (tests point them at folders of their own).
std::shared_ptr<ScsiGenericLayer> MakeSystemScsiGeneric(const std::string& sysRoot = "/sys",
                                                        const std::string& devRoot = "/dev");

// The layer that SCSI bindings made without one of their own use: the running kernel's,
// unless the program chose another (a layer that shows one device only, or a test's).
std::shared_ptr<ScsiGenericLayer> DefaultScsiGeneric();
// nullptr returns to the running kernel's layer.
void SetDefaultScsiGeneric(std::shared_ptr<ScsiGenericLayer> layer);
// A layer that shows only the named device of base ("sg2"); an empty name shows none.
std::shared_ptr<ScsiGenericLayer> OnlyScsiGenericDevice(std::shared_ptr<ScsiGenericLayer> base,
                                                        const std::string& name);

// "0:0:5:0" -> the address; false for anything else.
bool ParseSgAddress(const std::string& text, SgAddress& address);
