#pragma once

// The scanner's USB protocol, shared by the host backend (UsbStiDevice) and the virtual
// scanner's gadget (SimLink/UsbCommandServer). UsbProtocol.md describes it in full.
//
// One vendor-specific interface with a bulk-out and a bulk-in endpoint. A command is a
// 31-byte command wrapper (the framing of the mass-storage bulk-only transport), its data
// stage, and a 13-byte status wrapper. The USB command sequence is read and set with
// vendor requests on the interface; the bulk-only reset is its class request. All fields
// are little-endian.

#include <cstddef>
#include <cstdint>
#include <string>

namespace UsbProtocol {

inline constexpr uint16_t kVendorId = 0x3F1D;

// One product id per model. The boot program presents the same ids and strings as the
// main firmware: the connection takes the same names after a boot, and the inquiry's
// revision tells the two programs apart.
struct Model {
    uint16_t productId;
    const char* model;         // as the virtual scanner's --model takes it
    const char* productString; // the product string descriptor: the friendly name
};
inline constexpr Model kModels[] = {
    {0x0030, "KV-30", "NORVALE KV-30 USB"},
    {0x0070, "KV-70", "NORVALE KV-70 USB"},
};
inline constexpr const char* kManufacturerString = "NORVALE";
inline constexpr const char* kInterfaceString = "Scanner command interface";

// null when the product id is none of ours
const Model* ModelOfProduct(uint16_t productId);
// null when the model name is none of ours
const Model* ModelNamed(const std::string& model);

// The interface: class, subclass and protocol.
inline constexpr uint8_t kInterfaceClass = 0xFF;
inline constexpr uint8_t kInterfaceSubClass = 0x4B;
inline constexpr uint8_t kInterfaceProtocol = 0x01;

// Command wrapper.
inline constexpr size_t kCbwSize = 31;
inline constexpr uint32_t kCbwSignature = 0x43425355; // "USBC"
inline constexpr uint8_t kCbwFlagDataIn = 0x80;
inline constexpr size_t kCbwMaxBlockLength = 16;     // room in the wrapper
inline constexpr size_t kMaxCommandBlockLength = 10; // what the scanner takes
// The largest data stage the scanner takes (one image read is at most 1 MiB).
inline constexpr uint32_t kMaxDataLength = 16u << 20;

struct CommandWrapper {
    uint32_t tag = 0;
    uint32_t dataLength = 0;
    bool dataIn = false;
    uint8_t lun = 0;
    uint8_t blockLength = 0;
    uint8_t block[kCbwMaxBlockLength] = {};
};
void EncodeCommandWrapper(const CommandWrapper& cbw, uint8_t out[kCbwSize]);
// False unless the bytes are exactly one wrapper with its signature.
bool DecodeCommandWrapper(const uint8_t* data, size_t size, CommandWrapper& cbw);

// Status wrapper.
inline constexpr size_t kCswSize = 13;
inline constexpr uint32_t kCswSignature = 0x53425355; // "USBS"
inline constexpr uint8_t kStatusGood = 0;
inline constexpr uint8_t kStatusCheckCondition = 1;
inline constexpr uint8_t kStatusPhaseError = 2;

struct StatusWrapper {
    uint32_t tag = 0;
    uint32_t residue = 0;
    uint8_t status = kStatusGood;
};
void EncodeStatusWrapper(const StatusWrapper& csw, uint8_t out[kCswSize]);
// False unless the bytes are exactly one wrapper with its signature.
bool DecodeStatusWrapper(const uint8_t* data, size_t size, StatusWrapper& csw);

// Control requests of the interface (wIndex = the interface number).
inline constexpr uint8_t kRequestTypeClassOut = 0x21;       // host to device, class, interface
inline constexpr uint8_t kRequestTypeVendorIn = 0xC1;       // device to host, vendor, interface
inline constexpr uint8_t kRequestTypeVendorOut = 0x41;      // host to device, vendor, interface
inline constexpr uint8_t kRequestBulkOnlyReset = 0xFF;      // class, no data
inline constexpr uint8_t kRequestGetCommandSequence = 0x02; // vendor, 4 bytes in
inline constexpr uint8_t kRequestSetCommandSequence = 0x03; // vendor, 4 bytes out
inline constexpr uint16_t kCommandSequenceLength = 4;

} // namespace UsbProtocol
