#pragma once

// One scanner on a USB link, as a device of the still-image layer. The lock is the claim
// of the scanner's interface (another program's claim makes LockDevice wait and then fail
// with kWAIT_TIMEOUT); escape 1 is one bulk-only transaction (command wrapper, data
// stage, status wrapper); escapes 2 and 3 are the vendor requests of the command sequence.
//
// Every transfer waits at most the reply time-out. A stalled data stage is cleared and the
// status read as usual; a phase error, a stalled command wrapper or a status wrapper that
// makes no sense end in a reset recovery (bulk-only reset, both halts cleared) and
// kERROR_IO_DEVICE. A device that left the bus gives kERROR_DEVICE_NOT_CONNECTED, one that
// did not answer in time kERROR_TIMEOUT, and every later request the same at once.

#include "DeviceLink/StillImage/StillImage.h"
#include "DeviceLink/StillImage/UsbLink.h"

#include <memory>
#include <mutex>
#include <string>

class UsbStiDevice : public IStiDevice {
public:
    // How long a waiting LockDevice sleeps between two claims.
    static constexpr int kClaimRetryMs = 50;
    // The reset recovery waits at most this long for each of its requests.
    static constexpr int kResetTimeoutMs = 5000;

    // description names the device in the log ("NORVALE KV-70 USB on USB port 1-1").
    UsbStiDevice(std::unique_ptr<UsbDeviceLink> link, std::string description, int replyTimeoutMs);
    ~UsbStiDevice() override;

    HRESULT LockDevice(uint32_t timeoutMs) override;
    HRESULT UnLockDevice() override;
    HRESULT Escape(uint32_t code, const uint8_t* inData, uint32_t inSize, uint8_t* outData, uint32_t outSize,
                   uint32_t* outActual) override;
    HRESULT EscapeCommand(const uint8_t* inData, uint32_t inSize, uint8_t* status, uint8_t* data,
                          uint32_t dataSize, uint32_t* outActual) override;

private:
    // Escape 1: the request block in, the status block and the data area out (dataSize
    // bytes of room after the status block).
    HRESULT Command(const uint8_t* in, uint32_t inSize, uint8_t* status, uint8_t* data, uint32_t dataSize,
                    uint32_t& received);
    HRESULT Transaction(uint32_t direction, const uint8_t* cdb, uint32_t cdbLength, const uint8_t* dataOut,
                        uint8_t* dataIn, uint32_t length, uint8_t* status, uint32_t& received);
    HRESULT SequenceRequest(bool set, uint32_t& value);
    // A transfer of this stage failed with status.
    HRESULT TransferFailed(UsbStatus status, const char* stage);
    // Bulk-only reset and both halts cleared, after what went wrong.
    HRESULT Recover(const std::string& what);
    HRESULT Dead(HRESULT result);

    std::mutex m_mutex;
    std::unique_ptr<UsbDeviceLink> m_link;
    const std::string m_description;
    const int m_replyTimeoutMs;
    bool m_locked = false;
    HRESULT m_dead = kS_OK; // once failed for good: what every request answers
    uint32_t m_tag = 0;
};
