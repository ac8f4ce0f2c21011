#include "SimLink/EscapeServer.h"

#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// Status block of the answer to escape 1. The binding reads only the first word; the
// rest is there for whoever looks at the bytes:
//   0  u32  1 = completed without error, 0 = check condition
//   4  u32  SCSI status byte (0 good, 2 check condition)
//   8  u32  bytes of data sent to the host
//   12 18   fixed-format sense data of a check condition
constexpr uint32_t kStatusScsiStatus = 4;
constexpr uint32_t kStatusTransferred = 8;
constexpr uint32_t kStatusSense = 12;

// How often a waiting Lock looks again whether the device is still there.
constexpr auto kLockPollSlice = std::chrono::milliseconds(50);

} // namespace

EscapeServer::EscapeServer(std::shared_ptr<EscapeDevice> device) : m_device(std::move(device))
{
    // Wake waiting lockers when the device leaves or returns; they find their handle stale.
    m_listenerId = m_device->AddPresenceListener([this](bool) {
        std::lock_guard lock(m_mutex);
        m_lockReleased.notify_all();
    });
}

EscapeServer::~EscapeServer()
{
    m_device->RemovePresenceListener(m_listenerId);
    if (m_claimed)
        m_device->Release();
}

void EscapeServer::ReleaseLock(std::unique_lock<std::mutex>& lock)
{
    m_lockOwner = 0;
    m_lockReleased.notify_all();
    if (std::exchange(m_claimed, false)) {
        // The release may write the device's state: not under our mutex.
        lock.unlock();
        m_device->Release();
        lock.lock();
    }
}

bool EscapeServer::Stale(const Session& session) const
{
    return session.id == 0 || !m_device->Present() || m_device->Generation() != session.generation;
}

HRESULT EscapeServer::Open(const std::string& internalName, Session& session)
{
    session = {};
    if (!m_device->Present())
        return kERROR_DEVICE_NOT_CONNECTED;
    if (internalName != m_device->InternalName())
        return kERROR_FILE_NOT_FOUND;
    const uint64_t generation = m_device->Generation();
    std::lock_guard lock(m_mutex);
    session.id = m_nextSession++;
    session.generation = generation;
    return kS_OK;
}

void EscapeServer::Close(Session& session)
{
    if (session.id != 0) {
        std::unique_lock lock(m_mutex);
        if (m_lockOwner == session.id)
            ReleaseLock(lock);
    }
    session = {};
}

HRESULT EscapeServer::Lock(const Session& session, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The device is asked outside our mutex: its presence listener takes that mutex.
        if (Stale(session))
            return kERROR_DEVICE_NOT_CONNECTED;
        const uint64_t generation = m_device->Generation();
        std::unique_lock lock(m_mutex);
        // A lock taken before the device left the bus died with its handle.
        if (m_lockOwner != 0 && m_lockGeneration != generation)
            m_lockOwner = 0;
        if (m_lockOwner == 0 || m_lockOwner == session.id) {
            m_lockOwner = session.id;
            m_lockGeneration = generation;
            // A lock taken over from a handle that died keeps its claim.
            if (m_claimed)
                return kS_OK;
            // The claim may wait for another process: not under our mutex. Others
            // wait for the lock meanwhile, which is ours.
            lock.unlock();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const bool claimed = m_device->Claim(uint32_t(std::max<int64_t>(left.count(), 0)));
            lock.lock();
            if (claimed && m_lockOwner == session.id) {
                m_claimed = true;
                return kS_OK;
            }
            if (claimed)
                m_device->Release();
            else if (m_lockOwner == session.id)
                ReleaseLock(lock);
            return kWAIT_TIMEOUT;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return kWAIT_TIMEOUT;
        m_lockReleased.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kLockPollSlice));
    }
}

HRESULT EscapeServer::Unlock(const Session& session)
{
    if (Stale(session))
        return kERROR_DEVICE_NOT_CONNECTED;
    std::unique_lock lock(m_mutex);
    if (m_lockOwner != session.id)
        return kERROR_NOT_LOCKED;
    ReleaseLock(lock);
    return kS_OK;
}

uint32_t EscapeServer::LargestAnswer(uint32_t code, const uint8_t* in, uint32_t inSize)
{
    using namespace StiEscape;
    switch (code) {
    case kCommand: {
        if (!in || inSize < kOffsetWriteData)
            return kStatusBlockSize;
        const bool read = GetU32(in + kOffsetDirection) == kDirectionIn;
        return kStatusBlockSize + (read ? GetU32(in + kOffsetDataLength) : 0);
    }
    case kGetUsbCommandSequence:
        return kSequenceValueSize;
    default:
        return 0;
    }
}

uint32_t EscapeServer::UsbCommandSequence() const
{
    std::lock_guard lock(m_mutex);
    return m_usbCommandSequence;
}

void EscapeServer::SetUsbCommandSequence(uint32_t value)
{
    std::lock_guard lock(m_mutex);
    m_usbCommandSequence = value;
}

HRESULT EscapeServer::Execute(const Session& session, const uint8_t* cdb, uint32_t cdbLength,
                              DataDirection direction, const uint8_t* dataOut, uint32_t dataOutLength,
                              uint8_t* dataIn, uint32_t dataInLength, ScsiResult& result)
{
    result = {};
    if (Stale(session))
        return kERROR_DEVICE_NOT_CONNECTED;
    if (!cdb || cdbLength == 0 || cdbLength > StiEscape::kMaxCdbLength || (dataOutLength > 0 && !dataOut) ||
        (dataInLength > 0 && !dataIn))
        return kE_INVALIDARG;
    result = m_device->ExecuteInto(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength,
                                   dataInLength > 0 ? dataIn : nullptr);
    if (result.offBus)
        return kERROR_DEVICE_NOT_CONNECTED;
    // Everything in the caller's buffer, placed or not.
    const size_t sent = std::min<size_t>(result.DataInSize(), dataInLength);
    if (sent > result.dataInPlaced)
        std::memcpy(dataIn + result.dataInPlaced, result.dataIn.data(), sent - result.dataInPlaced);
    result.dataInPlaced = sent;
    result.dataIn.clear();
    return kS_OK;
}

HRESULT EscapeServer::Escape(const Session& session, uint32_t code, const uint8_t* in, uint32_t inSize,
                             uint8_t* out, uint32_t outSize, uint32_t* actual)
{
    using namespace StiEscape;
    if (actual)
        *actual = 0;
    if (Stale(session))
        return kERROR_DEVICE_NOT_CONNECTED;
    if (inSize > 0 && !in)
        return kE_INVALIDARG;
    if (outSize > 0 && !out)
        return kE_INVALIDARG;
    uint32_t written = 0;
    HRESULT hr = kS_OK;
    switch (code) {
    case kCommand:
        if (outSize < kStatusBlockSize)
            return kE_INVALIDARG;
        hr = Command(in, inSize, out, out + kStatusBlockSize, outSize - kStatusBlockSize, &written);
        break;
    case kGetUsbCommandSequence:
        if (outSize < kSequenceValueSize)
            return kE_INVALIDARG;
        PutU32(out, UsbCommandSequence());
        written = kSequenceValueSize;
        break;
    case kSetUsbCommandSequence: {
        if (inSize < kSequenceValueSize)
            return kE_INVALIDARG;
        SetUsbCommandSequence(GetU32(in));
        break;
    }
    default:
        return kE_NOTIMPL;
    }
    if (actual)
        *actual = written;
    return hr;
}

HRESULT EscapeServer::EscapeCommand(const Session& session, const uint8_t* in, uint32_t inSize,
                                    uint8_t* status, uint8_t* data, uint32_t dataSize, uint32_t* actual)
{
    if (actual)
        *actual = 0;
    if (Stale(session))
        return kERROR_DEVICE_NOT_CONNECTED;
    if ((inSize > 0 && !in) || !status || (dataSize > 0 && !data))
        return kE_INVALIDARG;
    uint32_t written = 0;
    const HRESULT hr = Command(in, inSize, status, data, dataSize, &written);
    StiEscape::PresetDataArea(
        data, written > StiEscape::kStatusBlockSize ? written - StiEscape::kStatusBlockSize : 0, dataSize);
    if (actual)
        *actual = written;
    return hr;
}

// Escape 1: request block in, status block and data area out. The device writes the data
// of a read into the data area itself when it can.
HRESULT EscapeServer::Command(const uint8_t* in, uint32_t inSize, uint8_t* status, uint8_t* data,
                              uint32_t dataSize, uint32_t* actual)
{
    using namespace StiEscape;
    const uint64_t outSize = uint64_t(kStatusBlockSize) + dataSize;
    if (inSize < kOffsetWriteData)
        return kE_INVALIDARG;
    const uint32_t direction = GetU32(in + kOffsetDirection);
    const uint32_t cdbLength = GetU16(in + kOffsetCdbLength);
    const uint64_t length = GetU32(in + kOffsetDataLength);
    if (direction > kDirectionOut || cdbLength == 0 || cdbLength > kMaxCdbLength)
        return kE_INVALIDARG;
    // The request and out sizes must hold what the block announces.
    const uint64_t needIn = direction == kDirectionOut
                                ? std::max<uint64_t>(kMinRequestSize, kOffsetWriteData + length)
                                : kMinRequestSize;
    const uint64_t needOut = kStatusBlockSize + (direction == kDirectionIn ? length : 0);
    if (inSize < needIn || outSize < needOut)
        return kE_INVALIDARG;

    const DataDirection dataDirection = direction == kDirectionIn    ? DataDirection::In
                                        : direction == kDirectionOut ? DataDirection::Out
                                                                     : DataDirection::None;
    // The trace of the virtual scanner shows the record the block came in.
    VirtualScanner::NoteEscapeRecord(
        {kCommand, inSize, uint32_t(outSize),
         std::vector<uint8_t>(in, in + std::min<uint32_t>(inSize, kOffsetWriteData))});
    const ScsiResult result = m_device->ExecuteInto(
        in + kOffsetCdb, cdbLength, dataDirection,
        direction == kDirectionOut ? in + kOffsetWriteData : nullptr,
        direction == kDirectionOut ? size_t(length) : 0, direction == kDirectionIn ? size_t(length) : 0,
        direction == kDirectionIn && length > 0 ? data : nullptr);
    VirtualScanner::NoteEscapeRecord({});
    if (result.offBus)
        return kERROR_DEVICE_NOT_CONNECTED;

    const uint32_t transferred =
        direction == kDirectionIn ? uint32_t(std::min<uint64_t>(result.DataInSize(), length)) : 0;
    std::memset(status, 0, kStatusBlockSize);
    PutU32(status, result.checkCondition ? 0 : kStatusCompleted);
    PutU32(status + kStatusScsiStatus, result.checkCondition ? 2 : 0);
    PutU32(status + kStatusTransferred, transferred);
    if (result.checkCondition)
        std::memcpy(status + kStatusSense, result.sense.data(), result.sense.size());
    // Data placed by the device are in the area already; the rest come in dataIn.
    if (transferred > result.dataInPlaced)
        std::memcpy(data + result.dataInPlaced, result.dataIn.data(), transferred - result.dataInPlaced);
    *actual = kStatusBlockSize + transferred;
    return kS_OK;
}
