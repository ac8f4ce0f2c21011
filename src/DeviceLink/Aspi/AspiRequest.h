#pragma once

// The 80-byte execute-command request block of the SCSI binding. It is built for every
// request, completed from what the SCSI generic driver reported, and kept unchanged as
// the status image of a CCmdError when the request fails, so the sense area lies at
// offset 64 as for every other command error. Multi-byte fields of the block itself
// are little-endian, as in the original request structure; the command block and the
// sense data keep their own big-endian fields.

#include "Bytes/ByteBuffer.h"
#include "Bytes/CommandBlock.h"
#include "DeviceLink/Aspi/ScsiGeneric.h"

#include <cstdint>

namespace AspiRequest {

inline constexpr int32_t kSize = 80;

// offsets
inline constexpr int32_t kCommand = 0;
inline constexpr int32_t kStatus = 1;
inline constexpr int32_t kHostAdapter = 2;
inline constexpr int32_t kFlags = 3;
inline constexpr int32_t kTarget = 8;
inline constexpr int32_t kLun = 9;
inline constexpr int32_t kDataLength = 12;    // 32-bit
inline constexpr int32_t kBufferAddress = 16; // 32-bit; stays 0, a 64-bit address has no room here
inline constexpr int32_t kSenseLength = 20;
inline constexpr int32_t kCdbLength = 21;
inline constexpr int32_t kHostAdapterStatus = 22;
inline constexpr int32_t kTargetStatus = 23; // the device's SCSI status byte
inline constexpr int32_t kEvent = 24;        // 32-bit; stays 0, the request is waited for in the call
// In the reserved bytes after the event: what the kernel itself reported, so nothing of
// it is lost in the translation to host adapter status and request status.
inline constexpr int32_t kKernelHostStatus = 28;
inline constexpr int32_t kKernelDriverStatus = 29;
inline constexpr int32_t kKernelErrno = 30;
inline constexpr int32_t kCdb = 48;   // 16 bytes
inline constexpr int32_t kSense = 64; // 16 bytes

inline constexpr uint8_t kExecuteScsiCommand = 2;

// request status
inline constexpr uint8_t kPending = 0x00;
inline constexpr uint8_t kCompleted = 0x01;
inline constexpr uint8_t kAborted = 0x02;
inline constexpr uint8_t kCompletedWithError = 0x04;
inline constexpr uint8_t kInvalidCommand = 0x80;
inline constexpr uint8_t kNoDevice = 0x82;

// flags
inline constexpr uint8_t kDataIn = 0x08;
inline constexpr uint8_t kDataOut = 0x10;
inline constexpr uint8_t kEventNotify = 0x40;

// host adapter status
inline constexpr uint8_t kHostOk = 0x00;
inline constexpr uint8_t kHostCommandTimeout = 0x0B;
inline constexpr uint8_t kHostBusReset = 0x0F;
inline constexpr uint8_t kHostParityError = 0x10;
inline constexpr uint8_t kHostSelectionTimeout = 0x11;
inline constexpr uint8_t kHostBusFree = 0x13;
inline constexpr uint8_t kHostPhaseError = 0x14; // any other failure of the adapter or its driver

inline constexpr uint8_t kSenseAreaLength = 14;

// A zeroed block for one request: command 2, the address, direction | event flag, the
// data length, sense length 14 and the command block (at most 16 bytes are kept).
ByteBuffer Build(uint8_t hostAdapter, uint8_t target, uint8_t direction, uint32_t dataLength,
                 const CommandBlock& block);

// Fills request status, host adapter status, target status and the kernel's own codes
// from the outcome. The sense area was filled by the request itself.
void Complete(ByteBuffer& request, const SgOutcome& outcome);

// Status 1 and host adapter status 0.
bool Succeeded(const ByteBuffer& request);

// The host adapter status for the kernel's host and driver status.
uint8_t HostAdapterStatus(uint16_t hostStatus, uint16_t driverStatus);

// The kernel gave up waiting for the device.
bool TimedOut(const SgOutcome& outcome, uint32_t timeoutMs);

} // namespace AspiRequest
