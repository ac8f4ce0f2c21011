#include "DeviceLink/Aspi/AspiTransport.h"

#include "Base/Log.h"
#include "Base/Profile.h"
#include "DeviceLink/Aspi/AspiRequest.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/SenseData.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr char kAspiPrefix[] = "ASPI\\";
constexpr size_t kAspiPrefixLength = 5;
constexpr int32_t kInquiryLength = 36;
constexpr size_t kInquiryNameOffset = 8;
// The sense buffer the driver fills: descriptor-format sense with its descriptors.
constexpr uint8_t kDriverSenseLength = 32;

constexpr Cdb6 kTestUnitReady{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr Cdb6 kInquiry{0x12, 0x00, 0x00, 0x00, 0x24, 0x00};

// The device of a scan position: lun 0 of the target on the position's host, the
// lowest channel first.
const SgDeviceEntry* DeviceAt(const std::vector<SgDeviceEntry>& devices, int host, int target)
{
    const SgDeviceEntry* found = nullptr;
    for (const SgDeviceEntry& entry : devices) {
        const SgAddress& a = entry.address;
        if (a.host == host && a.target == target && a.lun == 0 &&
            (!found || a.channel < found->address.channel))
            found = &entry;
    }
    return found;
}

// Printable form of the name fields of inquiry data, for the log.
std::string InquiryName(const ByteBuffer& inquiry)
{
    std::string name;
    for (int32_t i = int32_t(kInquiryNameOffset); i < inquiry.Size(); ++i) {
        const uint8_t c = inquiry.GetByte(i);
        name += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return name;
}

} // namespace

AspiTransport::AspiTransport(DeviceNameSource deviceNames, std::shared_ptr<ScsiGenericLayer> layer)
    : m_deviceNames(std::move(deviceNames)), m_layer(layer ? std::move(layer) : DefaultScsiGeneric())
{
}

AspiTransport::~AspiTransport()
{
    Close();
}

std::string AspiTransport::DeviceName(int index)
{
    return m_deviceNames ? m_deviceNames(index) : std::string();
}

bool AspiTransport::CandidateMatches(const std::string& candidate, const uint8_t* inquiry,
                                     size_t inquiryLength)
{
    if (candidate.size() <= kAspiPrefixLength || candidate.compare(0, kAspiPrefixLength, kAspiPrefix) != 0)
        return false;
    const size_t restLength = candidate.size() - kAspiPrefixLength;
    return kInquiryNameOffset + restLength <= inquiryLength &&
           std::memcmp(inquiry + kInquiryNameOffset, candidate.data() + kAspiPrefixLength, restLength) == 0;
}

bool AspiTransport::CandidateMatchesIdentification(const std::string& candidate,
                                                   const std::string& identification)
{
    uint8_t inquiry[kInquiryLength] = {};
    std::memcpy(inquiry + kInquiryNameOffset, identification.data(),
                std::min(identification.size(), size_t(kInquiryLength) - kInquiryNameOffset));
    return CandidateMatches(candidate, inquiry, sizeof inquiry);
}

bool AspiTransport::ScanPosition(const std::vector<int>& hosts, const std::vector<SgDeviceEntry>& devices,
                                 const SgDeviceEntry& device, int& hostAdapter, int& target)
{
    const auto host = std::find(hosts.begin(), hosts.end(), device.address.host);
    if (host == hosts.end() || host - hosts.begin() >= kPositions || device.address.target < 0 ||
        device.address.target >= kPositions)
        return false;
    const SgDeviceEntry* first = DeviceAt(devices, device.address.host, device.address.target);
    if (!first || first->name != device.name)
        return false;
    hostAdapter = int(host - hosts.begin());
    target = device.address.target;
    return true;
}

// The SCSI hosts stand for the host adapters; the time-out comes from the settings.
bool AspiTransport::Load()
{
    std::vector<int> hosts;
    if (const int error = m_layer->ListHosts(hosts)) {
        LogPrintf("ASPI: the SCSI hosts cannot be listed: %s\n", std::strerror(error));
        return false;
    }
    m_hosts = std::move(hosts);
    m_adapterCount = int(std::min<size_t>(m_hosts.size(), 0xFF));
    m_loaded = true;

    ProfileInt timeout;
    int32_t seconds = ReadProfileInt(timeout, "General", "ASPI Timeout", kDefaultTimeoutSeconds);
    if (seconds < 1 || seconds > kMaxTimeoutSeconds) {
        LogPrintf("ASPI: ASPI Timeout %d is not 1 to %d seconds; %d seconds are used\n", int(seconds),
                  int(kMaxTimeoutSeconds), int(kDefaultTimeoutSeconds));
        seconds = kDefaultTimeoutSeconds;
    }
    m_timeoutMs = uint32_t(seconds) * 1000u;
    return true;
}

bool AspiTransport::Open()
{
    Close();
    if (!Load())
        return false;
    std::vector<SgDeviceEntry> devices;
    if (const int error = m_layer->ListDevices(devices)) {
        LogPrintf("ASPI: the SCSI generic devices cannot be listed: %s\n", std::strerror(error));
        m_hostAdapter = m_target = -1;
        return false;
    }
    LogPrintf("ASPI: %d host adapter(s), %d SCSI generic device(s)\n", m_adapterCount, int(devices.size()));

    // The whole 7 x 7 scan, whatever the adapter count says.
    m_requestTimeoutMs = std::min(m_timeoutMs, kScanTimeoutMs);
    for (int hostAdapter = 0; hostAdapter < kPositions; ++hostAdapter) {
        for (int target = 0; target < kPositions; ++target) {
            m_hostAdapter = hostAdapter;
            m_target = target;
            if (ProbePosition(devices)) {
                m_requestTimeoutMs = m_timeoutMs;
                return true;
            }
        }
    }
    m_requestTimeoutMs = m_timeoutMs;
    m_hostAdapter = m_target = -1;
    return false;
}

bool AspiTransport::ProbePosition(const std::vector<SgDeviceEntry>& devices)
{
    if (size_t(m_hostAdapter) >= m_hosts.size())
        return false;
    const SgDeviceEntry* entry = DeviceAt(devices, m_hosts[size_t(m_hostAdapter)], m_target);
    if (!entry)
        return false;
    if (const int error = m_layer->OpenDevice(*entry, m_device)) {
        LogPrintf("ASPI %d:%d: %s cannot be opened: %s\n", m_hostAdapter, m_target, entry->path.c_str(),
                  std::strerror(error));
        m_device.reset();
        return false;
    }
    try {
        Execute(CommandBlock(kTestUnitReady));
    } catch (const CCmdError&) {
        // a unit attention or a device that is not ready still answers the inquiry
    }
    ByteBuffer inquiry(kInquiryLength);
    try {
        Read(CommandBlock(kInquiry), inquiry);
    } catch (const CCmdError& error) {
        LogPrintf("ASPI %d:%d: %s rejects the inquiry: %s\n", m_hostAdapter, m_target, entry->path.c_str(),
                  error.ErrorText().c_str());
        m_device.reset();
        return false;
    }
    LogPrintf("ASPI %d:%d: %s \"%s\"\n", m_hostAdapter, m_target, entry->path.c_str(),
              InquiryName(inquiry).c_str());
    for (int i = 0;; ++i) {
        const std::string candidate = DeviceName(i);
        if (candidate.empty())
            break;
        if (CandidateMatches(candidate, inquiry.Data(), size_t(inquiry.Size()))) {
            m_deviceName = candidate.substr(kAspiPrefixLength);
            LogPrintf("ASPI %d:%d: %s matches \"%s\"\n", m_hostAdapter, m_target, entry->path.c_str(),
                      candidate.c_str());
            return true;
        }
    }
    m_device.reset();
    return false;
}

void AspiTransport::Close()
{
    TakeBusy();
    m_device.reset();
    ReleaseBusy();
    m_deviceName.clear();
    m_loaded = false;
    m_hosts.clear();
    m_adapterCount = 0;
    m_hostAdapter = m_target = -1;
}

int AspiTransport::RescanBus()
{
    if (!m_loaded || m_adapterCount == 0)
        return 0;
    std::vector<int> hosts;
    if (const int error = m_layer->ListHosts(hosts)) {
        LogPrintf("ASPI: the SCSI hosts cannot be listed: %s\n", std::strerror(error));
        return AspiRequest::kCompletedWithError;
    }
    int result = 0;
    int rescanned = 0;
    for (size_t id = 0; id < hosts.size() && rescanned < m_adapterCount; ++id) {
        ++rescanned;
        if (const int error = m_layer->RescanHost(hosts[id])) {
            LogPrintf("ASPI: SCSI host %d cannot be scanned again: %s\n", hosts[id], std::strerror(error));
            result = AspiRequest::kCompletedWithError;
        } else {
            result = AspiRequest::kCompleted;
        }
    }
    return result;
}

void AspiTransport::Read(const CommandBlock& block, uint8_t* data, int32_t length)
{
    Request(block, AspiRequest::kDataIn, data, length);
}

void AspiTransport::Write(const CommandBlock& block, const uint8_t* data, int32_t length)
{
    // The data are only sent; the request structure has one pointer for both directions.
    Request(block, AspiRequest::kDataOut, const_cast<uint8_t*>(data), length);
}

void AspiTransport::Execute(const CommandBlock& block)
{
    Request(block, AspiRequest::kDataIn, nullptr, 0);
}

void AspiTransport::TakeBusy()
{
    while (m_busy.exchange(1) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void AspiTransport::ReleaseBusy()
{
    m_busy.store(0);
}

void AspiTransport::Request(const CommandBlock& block, uint8_t direction, uint8_t* data, int32_t length)
{
    const uint32_t dataLength = uint32_t(std::max<int32_t>(length, 0));
    ByteBuffer request =
        AspiRequest::Build(uint8_t(m_hostAdapter), uint8_t(m_target), direction, dataLength, block);
    SgRequest sg;
    sg.cdb = block.Data();
    sg.cdbLength = uint8_t(block.Size());
    // The request block keeps its direction bit even without data; the driver is told
    // that there is no data phase.
    if (dataLength > 0)
        sg.direction = direction == AspiRequest::kDataOut ? SgDirection::Out : SgDirection::In;
    sg.data = data;
    sg.dataLength = dataLength;
    // The driver gets room for descriptor-format sense with its descriptors; the request
    // block's 14-byte area then receives it in the fixed form that every reader of a
    // CCmdError expects.
    uint8_t sense[kDriverSenseLength] = {};
    sg.sense = sense;
    sg.senseLength = kDriverSenseLength;
    SgOutcome outcome;
    TakeBusy();
    if (!m_device) {
        ReleaseBusy();
        throw CCmdError::NotConnected();
    }
    sg.timeoutMs = m_requestTimeoutMs;
    outcome = m_device->Execute(sg);
    ReleaseBusy();
    // The driver may hand back the whole buffer, with whatever an earlier command left
    // in its own buffer past the bytes this device sent: those bytes are no data.
    if (direction == AspiRequest::kDataIn && data && dataLength > 0) {
        const uint32_t sent = outcome.error != 0 ? 0
                              : outcome.residue <= 0
                                  ? dataLength
                                  : dataLength - std::min(dataLength, uint32_t(outcome.residue));
        std::fill(data + sent, data + dataLength, uint8_t(0));
    }

    if (outcome.senseWritten > 0)
        SenseData::ToFixed(sense, std::min<size_t>(outcome.senseWritten, sizeof sense),
                           request.Data() + AspiRequest::kSense, AspiRequest::kSenseAreaLength);
    AspiRequest::Complete(request, outcome);
    // With the log on, every request block as it came back: a trace of the bus.
    if (!LogFileName().empty())
        LogPrintf("ASPI request %s\n", HexBytes(request).c_str());
    if (AspiRequest::Succeeded(request))
        return;
    const std::string cdb = HexBytes(block);
    if (AspiRequest::TimedOut(outcome, sg.timeoutMs)) {
        char text[160];
        std::snprintf(text, sizeof text, "The scanner did not answer command %s within %u seconds.",
                      cdb.c_str(), unsigned((sg.timeoutMs + 999) / 1000));
        LogPrintf("ASPI %d:%d: %s (host status 0x%02X, driver status 0x%02X)\n", m_hostAdapter, m_target,
                  text, outcome.hostStatus, outcome.driverStatus);
        throw CCmdError(text);
    }
    if (outcome.error != 0)
        LogPrintf("ASPI %d:%d: command %s could not be sent: %s\n", m_hostAdapter, m_target, cdb.c_str(),
                  std::strerror(outcome.error));
    // The device has left (unplugged, deleted): the still-image binding says the same.
    if (request.GetByte(AspiRequest::kStatus) == AspiRequest::kNoDevice)
        throw CCmdError::NotConnected();
    throw CCmdError::FromStatusImage(request);
}
