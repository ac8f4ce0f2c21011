#include "DeviceLink/Aspi/AspiRequest.h"

#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <cerrno>

namespace AspiRequest {

ByteBuffer Build(uint8_t hostAdapter, uint8_t target, uint8_t direction, uint32_t dataLength,
                 const CommandBlock& block)
{
    ByteBuffer request(kSize);
    request.SetByte(kCommand, kExecuteScsiCommand);
    request.SetByte(kStatus, kPending);
    request.SetByte(kHostAdapter, hostAdapter);
    request.SetByte(kFlags, direction | kEventNotify);
    request.SetByte(kTarget, target);
    request.SetByte(kLun, 0);
    StiEscape::PutU32(request.Data() + kDataLength, dataLength);
    request.SetByte(kSenseLength, kSenseAreaLength);
    const int32_t cdbLength = std::min<int32_t>(block.Size(), 16);
    request.SetByte(kCdbLength, uint32_t(cdbLength));
    std::copy_n(block.Data(), cdbLength, request.Data() + kCdb);
    return request;
}

uint8_t HostAdapterStatus(uint16_t hostStatus, uint16_t driverStatus)
{
    const uint16_t driver = driverStatus & SgDriver::kMask;
    switch (hostStatus) {
    case SgHost::kOk:
        break;
    case SgHost::kNoConnect:
    case SgHost::kBadTarget:
        return kHostSelectionTimeout;
    case SgHost::kTimeOut:
    case SgHost::kAbort:
        return kHostCommandTimeout;
    case SgHost::kBusBusy:
        return kHostBusFree;
    case SgHost::kParity:
        return kHostParityError;
    case SgHost::kReset:
        return kHostBusReset;
    default:
        return kHostPhaseError;
    }
    if (driver == SgDriver::kOk || driver == SgDriver::kSense)
        return kHostOk;
    return driver == SgDriver::kTimeout ? kHostCommandTimeout : kHostPhaseError;
}

void Complete(ByteBuffer& request, const SgOutcome& outcome)
{
    if (outcome.error != 0) {
        uint8_t status = kInvalidCommand;
        if (outcome.error == ENODEV || outcome.error == ENXIO || outcome.error == ENOENT)
            status = kNoDevice;
        else if (outcome.error == EINTR)
            status = kAborted;
        request.SetByte(kStatus, status);
        request.SetByte(kKernelErrno, uint32_t(std::min(outcome.error, 255)));
        return;
    }
    const uint8_t hostAdapterStatus = HostAdapterStatus(outcome.hostStatus, outcome.driverStatus);
    request.SetByte(kHostAdapterStatus, hostAdapterStatus);
    request.SetByte(kTargetStatus, outcome.scsiStatus);
    request.SetByte(kKernelHostStatus, outcome.hostStatus);
    request.SetByte(kKernelDriverStatus, outcome.driverStatus);
    const bool good = outcome.scsiStatus == kScsiStatusGood && hostAdapterStatus == kHostOk;
    request.SetByte(kStatus, good ? kCompleted : kCompletedWithError);
}

bool Succeeded(const ByteBuffer& request)
{
    return request.GetByte(kStatus) == kCompleted && request.GetByte(kHostAdapterStatus) == kHostOk;
}

bool TimedOut(const SgOutcome& outcome, uint32_t timeoutMs)
{
    if (outcome.error != 0)
        return false;
    if (outcome.hostStatus == SgHost::kTimeOut ||
        (outcome.driverStatus & SgDriver::kMask) == SgDriver::kTimeout)
        return true;
    // A command aborted or reset by the kernel's error handling after its time ran out.
    return outcome.hostStatus != SgHost::kOk && timeoutMs > 0 && outcome.durationMs >= timeoutMs;
}

} // namespace AspiRequest
