/*
 * Carries scanner commands over a claimed USB interface as a command wrapper, an optional data
 * stage and a status wrapper. Escape and EscapeCommand check the caller's buffers and take
 * m_mutex, Command parses the request record, and Transaction moves the bytes. LockDevice has to
 * succeed first, because Transaction and SequenceRequest refuse to run without the claim. When an
 * exchange breaks, TransferFailed and Recover either reset the link so that a later command can
 * run, or leave a lasting error in m_dead that later locks and commands return.
 */
#include "DeviceLink/StillImage/UsbStiDevice.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/StiEscape.h"
#include "DeviceLink/StillImage/UsbProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Status block of the answer to escape 1, as the other device sides fill it:
//   0 u32 1 = completed without error, 0 = check condition
//   4 u32 SCSI status byte (0 good, 2 check condition)
//   8 u32 bytes of data sent to the host
constexpr uint32_t kStatusScsiStatus = 4;
constexpr uint32_t kStatusTransferred = 8;

} // namespace

UsbStiDevice::UsbStiDevice(std::unique_ptr<UsbDeviceLink> link, std::string description, int replyTimeoutMs)
    : m_link(std::move(link)), m_description(std::move(description)), m_replyTimeoutMs(replyTimeoutMs)
{
}

// Runs without m_mutex, so no other thread may still be inside a method of this object.
UsbStiDevice::~UsbStiDevice()
{
    if (m_locked)
        m_link->ReleaseInterface();
}

// The first cause stays: once the device is marked as not connected, a later I/O error still
// returns kERROR_DEVICE_NOT_CONNECTED. Callers hold m_mutex.
HRESULT UsbStiDevice::Dead(HRESULT result)
{
    if (m_dead == kS_OK)
        m_dead = result;
    return m_dead;
}

// Claims are not counted: a second LockDevice succeeds at once, and a single UnLockDevice gives
// the interface back. m_mutex is held through the retries, so other calls on this object wait as
// long as this one does.
HRESULT UsbStiDevice::LockDevice(uint32_t timeoutMs)
{
    std::lock_guard lock(m_mutex);
    if (m_dead != kS_OK)
        return m_dead;
    if (m_locked)
        return kS_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const UsbStatus status = m_link->ClaimInterface();
        if (status == UsbStatus::Ok) {
            m_locked = true;
            return kS_OK;
        }
        if (status == UsbStatus::NoDevice)
            return Dead(kERROR_DEVICE_NOT_CONNECTED);
        if (status != UsbStatus::Busy) {
            LogPrintf("The interface of %s cannot be claimed: %s\n", m_description.c_str(),
                      UsbStatusText(status));
            return kE_FAIL;
        }
        // The deadline is tested after a claim attempt, so a timeout of 0 still tries once.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return kWAIT_TIMEOUT;
        // Sleeps no longer than the time left, which allows one more attempt at about the deadline
        // itself.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(kClaimRetryMs)));
    }
}

HRESULT UsbStiDevice::UnLockDevice()
{
    std::lock_guard lock(m_mutex);
    if (!m_locked)
        return kERROR_NOT_LOCKED;
    // Cleared before the release, so the device counts as unlocked whatever the release returns
    // and the destructor does not release again. m_dead is not consulted: a dropped device can
    // still be unlocked.
    m_locked = false;
    const UsbStatus status = m_link->ReleaseInterface();
    return status == UsbStatus::NoDevice ? kERROR_DEVICE_NOT_CONNECTED : kS_OK;
}

HRESULT UsbStiDevice::Escape(uint32_t code, const uint8_t* inData, uint32_t inSize, uint8_t* outData,
                             uint32_t outSize, uint32_t* outActual)
{
    using namespace StiEscape;
    if (outActual)
        *outActual = 0;
    if ((inSize > 0 && !inData) || (outSize > 0 && !outData))
        return kE_INVALIDARG;
    std::lock_guard lock(m_mutex);
    switch (code) {
    case kCommand: {
        if (outSize < kStatusBlockSize)
            return kE_INVALIDARG;
        // The caller's area is split in two: the status block at its start, the data of a read
        // right behind it. outActual therefore counts the block plus the bytes received.
        uint32_t received = 0;
        const HRESULT hr = Command(inData, inSize, outData, outData + kStatusBlockSize,
                                   outSize - kStatusBlockSize, received);
        if (!Failed(hr) && outActual)
            *outActual = kStatusBlockSize + received;
        return hr;
    }
    case kGetUsbCommandSequence: {
        if (outSize < kSequenceValueSize)
            return kE_INVALIDARG;
        uint32_t value = 0;
        const HRESULT hr = SequenceRequest(false, value);
        if (Failed(hr))
            return hr;
        PutU32(outData, value);
        if (outActual)
            *outActual = kSequenceValueSize;
        return kS_OK;
    }
    case kSetUsbCommandSequence: {
        if (inSize < kSequenceValueSize)
            return kE_INVALIDARG;
        uint32_t value = GetU32(inData);
        return SequenceRequest(true, value);
    }
    default:
        return kE_NOTIMPL;
    }
}

// The data of a read go straight into the caller's area; what the device did not send is
// preset as the binding presets the area before a read.
HRESULT UsbStiDevice::EscapeCommand(const uint8_t* inData, uint32_t inSize, uint8_t* status, uint8_t* data,
                                    uint32_t dataSize, uint32_t* outActual)
{
    using StiEscape::kStatusBlockSize;
    if (outActual)
        *outActual = 0;
    if ((inSize > 0 && !inData) || !status || (dataSize > 0 && !data))
        return kE_INVALIDARG;
    std::lock_guard lock(m_mutex);
    uint32_t received = 0;
    const HRESULT hr = Command(inData, inSize, status, data, dataSize, received);
    // Runs after a failure too. When Command refuses the record, received is 0 and the whole area
    // is preset; when a read of 1000 bytes stops after 600, the last 400 are.
    StiEscape::PresetDataArea(data, received, dataSize);
    if (!Failed(hr) && outActual)
        *outActual = kStatusBlockSize + received;
    return hr;
}

HRESULT UsbStiDevice::Command(const uint8_t* in, uint32_t inSize, uint8_t* status, uint8_t* data,
                              uint32_t dataSize, uint32_t& received)
{
    using namespace StiEscape;
    received = 0;
    // The fixed part of the record must be there before any of its fields is read.
    if (!in || inSize < kOffsetWriteData)
        return kE_INVALIDARG;
    const uint32_t direction = GetU32(in + kOffsetDirection);
    const uint32_t cdbLength = GetU16(in + kOffsetCdbLength);
    const uint32_t length = GetU32(in + kOffsetDataLength);
    if (direction > kDirectionOut || cdbLength == 0 || cdbLength > kMaxCdbLength)
        return kE_INVALIDARG;
    // A command without a data stage sends none, whatever length its record names.
    const uint32_t dataLength = direction == kDirectionNone ? 0 : length;
    // The sum is taken in 64 bits: with a data length of 0xFFFFFFFF a 32-bit sum would wrap to
    // kOffsetWriteData - 1 and could let a short record through.
    const uint64_t needIn =
        direction == kDirectionOut ? uint64_t(kOffsetWriteData) + dataLength : kMinRequestSize;
    // Write data must lie wholly inside the record, and a read needs room for the full length it
    // names, even if the device may send less.
    if (inSize < std::max<uint64_t>(needIn, kMinRequestSize) ||
        (direction == kDirectionIn && dataSize < dataLength))
        return kE_INVALIDARG;
    return Transaction(direction, in + kOffsetCdb, cdbLength,
                       direction == kDirectionOut ? in + kOffsetWriteData : nullptr,
                       direction == kDirectionIn ? data : nullptr, dataLength, status, received);
}

// Needs m_mutex held and a cdbLength that fits the 16 bytes of cbw.block; Command sees to both the
// lock's scope and the length limit. The status block is written only on success, and a check
// condition counts as success here: the caller learns of it from the block, not from the HRESULT.
HRESULT UsbStiDevice::Transaction(uint32_t direction, const uint8_t* cdb, uint32_t cdbLength,
                                  const uint8_t* dataOut, uint8_t* dataIn, uint32_t length, uint8_t* status,
                                  uint32_t& received)
{
    using namespace UsbProtocol;
    received = 0;
    if (m_dead != kS_OK)
        return m_dead;
    if (!m_locked)
        return kERROR_NOT_LOCKED;
    if (length > kMaxDataLength)
        return kE_INVALIDARG;

    CommandWrapper cbw;
    // A new tag for each command lets the check below tell this command's status wrapper from one
    // left over from an earlier command.
    cbw.tag = ++m_tag;
    cbw.dataLength = length;
    cbw.dataIn = direction == StiEscape::kDirectionIn;
    cbw.blockLength = uint8_t(cdbLength);
    std::memcpy(cbw.block, cdb, cdbLength);
    uint8_t wrapper[kCbwSize];
    EncodeCommandWrapper(cbw, wrapper);
    size_t done = 0;
    UsbStatus result = m_link->BulkOut(wrapper, kCbwSize, done, m_replyTimeoutMs);
    // With the wrapper refused there is no command whose status could be read, so the link is
    // reset at once instead of going on to the status stage.
    if (result == UsbStatus::Stall)
        return Recover("refused the command wrapper");
    if (result != UsbStatus::Ok)
        return TransferFailed(result, "command wrapper");

    // The data stage. A stall ends it early: the halt is cleared and the status wrapper
    // says how the command went.
    if (length > 0) {
        const bool in = direction == StiEscape::kDirectionIn;
        result = in ? m_link->BulkIn(dataIn, length, done, m_replyTimeoutMs)
                    : m_link->BulkOut(dataOut, length, done, m_replyTimeoutMs);
        // Set before the result is judged, so the bytes that came ahead of a stall or failure
        // still count: 600 of 1000 bytes and then a stall gives 600.
        if (in)
            received = uint32_t(std::min<size_t>(done, length));
        if (result == UsbStatus::Stall) {
            // The halt has to go before the next transfer: after a stalled read the status wrapper
            // comes through the same bulk-in endpoint.
            result = m_link->ClearHalt(in);
            if (result != UsbStatus::Ok)
                return TransferFailed(result, "halt of the data stage");
        } else if (result == UsbStatus::Overflow) {
            return Recover("sent more data than the command asked for");
        } else if (result != UsbStatus::Ok) {
            return TransferFailed(result, "data stage");
        }
    }

    // The status wrapper; a halted endpoint is cleared and the wrapper read once more.
    uint8_t raw[kCswSize] = {};
    result = m_link->BulkIn(raw, kCswSize, done, m_replyTimeoutMs);
    if (result == UsbStatus::Stall) {
        result = m_link->ClearHalt(true);
        if (result == UsbStatus::Ok)
            result = m_link->BulkIn(raw, kCswSize, done, m_replyTimeoutMs);
        if (result == UsbStatus::Stall)
            return Recover("stalled the status wrapper twice");
    }
    if (result == UsbStatus::Overflow)
        return Recover("sent a status wrapper longer than 13 bytes");
    if (result != UsbStatus::Ok)
        return TransferFailed(result, "status wrapper");
    StatusWrapper csw;
    // done is passed as the size, so a short wrapper fails here even though raw always has 13
    // bytes.
    if (!DecodeStatusWrapper(raw, done, csw))
        return Recover("sent a status wrapper of " + std::to_string(done) + " bytes without its signature");
    if (csw.tag != cbw.tag)
        return Recover("answered command " + std::to_string(cbw.tag) + " with the status of " +
                       std::to_string(csw.tag));
    // After a phase error the two sides no longer agree on the exchange, so the link is reset
    // rather than the status passed on.
    if (csw.status == kStatusPhaseError)
        return Recover("reported a phase error");
    if (csw.status != kStatusGood && csw.status != kStatusCheckCondition)
        return Recover("reported the unknown status " + std::to_string(csw.status));

    const bool good = csw.status == kStatusGood;
    // A read that ended in a check condition after 600 bytes gives the words 0, 2 and 600; a good
    // write gives kStatusCompleted, 0 and 0, since received counts incoming data alone.
    std::memset(status, 0, StiEscape::kStatusBlockSize);
    StiEscape::PutU32(status, good ? StiEscape::kStatusCompleted : 0);
    StiEscape::PutU32(status + kStatusScsiStatus, good ? 0 : 2);
    StiEscape::PutU32(status + kStatusTransferred, received);
    return kS_OK;
}

// One routine for both directions: a set sends value, a get replaces it, and only after all four
// bytes have come. Like Transaction, it expects m_mutex to be held.
HRESULT UsbStiDevice::SequenceRequest(bool set, uint32_t& value)
{
    using namespace UsbProtocol;
    if (m_dead != kS_OK)
        return m_dead;
    if (!m_locked)
        return kERROR_NOT_LOCKED;
    uint8_t bytes[kCommandSequenceLength] = {};
    StiEscape::PutU32(bytes, value);
    size_t done = 0;
    const UsbStatus result = m_link->Control(set ? kRequestTypeVendorOut : kRequestTypeVendorIn,
                                             set ? kRequestSetCommandSequence : kRequestGetCommandSequence, 0,
                                             bytes, kCommandSequenceLength, done, m_replyTimeoutMs);
    // A refused request is the device's answer, not a broken link.
    if (result == UsbStatus::Stall)
        return kE_FAIL;
    if (result != UsbStatus::Ok)
        return TransferFailed(result, set ? "set-sequence request" : "get-sequence request");
    // A short answer would leave some of the preset bytes in place, and the mixture would pass for
    // a sequence value.
    if (done != kCommandSequenceLength)
        return kE_FAIL;
    if (!set)
        value = StiEscape::GetU32(bytes);
    return kS_OK;
}

HRESULT UsbStiDevice::TransferFailed(UsbStatus status, const char* stage)
{
    // A general I/O error can also be how an unplugged device shows itself, so the bus is asked
    // before a reset is tried.
    if (status == UsbStatus::Io && !m_link->Attached())
        status = UsbStatus::NoDevice;
    switch (status) {
    case UsbStatus::NoDevice:
        LogPrintf("%s left the bus during the %s\n", m_description.c_str(), stage);
        return Dead(kERROR_DEVICE_NOT_CONNECTED);
    case UsbStatus::Timeout: {
        LogPrintf("%s gave no answer within %d ms (%s); it is dropped\n", m_description.c_str(),
                  m_replyTimeoutMs, stage);
        // The device is left ready for the next program, if it still listens.
        Recover(std::string("timed out in the ") + stage);
        // A timeout drops the device even when the reset worked. The assignment bypasses Dead,
        // which would keep the kERROR_IO_DEVICE a failed reset has just stored; a device found to
        // have left the bus keeps that more exact code.
        if (m_dead != kERROR_DEVICE_NOT_CONNECTED)
            m_dead = kERROR_TIMEOUT;
        return m_dead;
    }
    default:
        return Recover(std::string("failed the ") + stage + " (" + UsbStatusText(status) + ")");
    }
}

// Follows the reset recovery of the bulk-only transport: the class reset first, then the halts of
// bulk-in and bulk-out, each step only if the one before it worked. The command at hand is lost in
// any case, so even a successful reset returns an error; m_dead then stays as it was and the next
// command may run.
HRESULT UsbStiDevice::Recover(const std::string& what)
{
    using namespace UsbProtocol;
    LogPrintf("%s %s; resetting its USB link\n", m_description.c_str(), what.c_str());
    size_t done = 0;
    UsbStatus result =
        m_link->Control(kRequestTypeClassOut, kRequestBulkOnlyReset, 0, nullptr, 0, done, kResetTimeoutMs);
    if (result == UsbStatus::Ok)
        result = m_link->ClearHalt(true);
    if (result == UsbStatus::Ok)
        result = m_link->ClearHalt(false);
    // A failed step may just mean that the device is gone, which is reported as such and not as a
    // failed reset.
    if (result == UsbStatus::NoDevice || (result != UsbStatus::Ok && !m_link->Attached()))
        return Dead(kERROR_DEVICE_NOT_CONNECTED);
    if (result != UsbStatus::Ok) {
        LogPrintf("The reset of %s failed (%s); the device is dropped\n", m_description.c_str(),
                  UsbStatusText(result));
        return Dead(kERROR_IO_DEVICE);
    }
    return kERROR_IO_DEVICE;
}
