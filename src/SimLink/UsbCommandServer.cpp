#include "SimLink/UsbCommandServer.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace UsbProtocol;

namespace {

// A wrapper is one packet: a read of this size takes it whatever the packet size.
constexpr size_t kWrapperReadSize = 512;

// Marks the server busy for the length of one command.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }

private:
    std::atomic<bool>& m_busy;
};

} // namespace

UsbCommandServer::UsbCommandServer(std::shared_ptr<EscapeServer> server) : m_server(std::move(server)) {}

UsbCommandServer::~UsbCommandServer()
{
    Disable();
}

void UsbCommandServer::Enable()
{
    std::lock_guard lock(m_sessionMutex);
    m_server->Close(m_session);
    m_awaitingReset = false;
    ++m_configuration;
    m_enabled = false;
    m_hostChanged.notify_all();
    const HRESULT opened = m_server->Open(m_server->Device().InternalName(), m_session);
    if (Failed(opened)) {
        LogPrintf("The USB host configured the device, but it is not on the bus\n");
        return;
    }
    // The host has the device for itself, as a host of the socket server has it while it
    // holds the lock. A state file another process holds is not waited for: commands then
    // take the file each for themselves.
    if (Failed(m_server->Lock(m_session, 0)))
        LogPrintf("The device's state file is held by another process; commands take it one by one\n");
    m_enabled = true;
}

void UsbCommandServer::Disable()
{
    std::lock_guard lock(m_sessionMutex);
    m_server->Close(m_session);
    ++m_configuration;
    m_enabled = false;
    m_hostChanged.notify_all();
}

void UsbCommandServer::OnEvent(FunctionEvent event)
{
    switch (event) {
    case FunctionEvent::Enable:
        Enable();
        break;
    case FunctionEvent::Disable:
    case FunctionEvent::Unbind:
    case FunctionEvent::Bind:
        Disable();
        break;
    case FunctionEvent::Suspend:
    case FunctionEvent::Resume:
        break;
    }
}

void UsbCommandServer::Stop()
{
    std::lock_guard lock(m_sessionMutex);
    m_stopped = true;
    m_hostChanged.notify_all();
}

bool UsbCommandServer::WaitForHost(uint64_t& configuration)
{
    std::unique_lock lock(m_sessionMutex);
    for (;;) {
        // A configuration whose read failed is tried again after a while all the same: the
        // failure may have been no loss of the host.
        m_hostChanged.wait_for(lock, std::chrono::milliseconds(kLostHostRetryMs), [this] {
            return m_stopped || (m_enabled && m_configuration != m_lostConfiguration);
        });
        if (m_stopped)
            return false;
        if (m_enabled) {
            configuration = m_configuration;
            return true;
        }
    }
}

std::optional<std::vector<uint8_t>> UsbCommandServer::Answer(const UsbSetupRequest& setup)
{
    if (setup.requestType == kRequestTypeClassOut && setup.request == kRequestBulkOnlyReset &&
        setup.length == 0 && setup.value == 0) {
        m_awaitingReset = false;
        if (m_onReset)
            m_onReset();
        return std::vector<uint8_t>{};
    }
    if (setup.requestType == kRequestTypeVendorIn && setup.request == kRequestGetCommandSequence &&
        setup.length >= kCommandSequenceLength) {
        std::vector<uint8_t> value(kCommandSequenceLength);
        StiEscape::PutU32(value.data(), m_server->UsbCommandSequence());
        return value;
    }
    if (setup.requestType == kRequestTypeVendorOut && setup.request == kRequestSetCommandSequence &&
        setup.length == kCommandSequenceLength)
        return std::vector<uint8_t>{};
    return std::nullopt;
}

void UsbCommandServer::Complete(const UsbSetupRequest& setup, const uint8_t* data, size_t length)
{
    if (setup.requestType == kRequestTypeVendorOut && setup.request == kRequestSetCommandSequence &&
        length == kCommandSequenceLength)
        m_server->SetUsbCommandSequence(StiEscape::GetU32(data));
}

UsbCommandServer::Io UsbCommandServer::ServeCommand(UsbFunctionEndpoints& endpoints)
{
    uint64_t configuration = 0;
    if (!WaitForHost(configuration))
        return Io::Stopped;
    uint8_t raw[kWrapperReadSize];
    size_t received = 0;
    const Io io = endpoints.ReadOut(raw, sizeof raw, received);
    if (io == Io::Disconnected) {
        std::lock_guard lock(m_sessionMutex);
        m_lostConfiguration = configuration;
    }
    if (io != Io::Ok)
        return io;
    CommandWrapper cbw;
    if (m_awaitingReset || !DecodeCommandWrapper(raw, received, cbw)) {
        if (!m_awaitingReset.exchange(true))
            LogPrintf("The USB host sent %zu bytes that are no command wrapper; waiting for its reset\n",
                      received);
        // Out first: a host that sees the halt of the in endpoint finds both halted.
        endpoints.HaltOut();
        return endpoints.HaltIn();
    }
    BusyScope busy(m_busy);
    return RunCommand(endpoints, cbw, configuration);
}

UsbCommandServer::Io UsbCommandServer::RunCommand(UsbFunctionEndpoints& endpoints, const CommandWrapper& cbw,
                                                  uint64_t configuration)
{
    // Each transfer of the command goes to the host that sent its wrapper, or to none.
    const auto hostLost = [&] {
        if (m_configuration == configuration)
            return false;
        LogPrintf("The USB host lost the device during command %u; the rest of it is dropped\n",
                  unsigned(cbw.tag));
        return true;
    };
    const uint32_t length = cbw.dataLength;
    const bool in = cbw.dataIn && length > 0;
    const bool out = !cbw.dataIn && length > 0;
    if (cbw.blockLength == 0 || cbw.blockLength > kMaxCommandBlockLength || length > kMaxDataLength) {
        LogPrintf("A command wrapper with a command block of %u bytes and %u bytes of data: phase error\n",
                  unsigned(cbw.blockLength), unsigned(length));
        const Io io = in ? endpoints.HaltIn() : out ? endpoints.HaltOut() : Io::Ok;
        if (io != Io::Ok)
            return io;
        if (hostLost())
            return Io::Disconnected;
        return SendStatus(endpoints, cbw.tag, length, kStatusPhaseError);
    }

    if (m_buffer.size() < length)
        m_buffer.resize(length);
    // The data out, in pieces; a short packet ends them early.
    uint32_t taken = 0;
    while (out && taken < length) {
        if (hostLost())
            return Io::Disconnected;
        const size_t piece = std::min<size_t>(kChunkSize, length - taken);
        size_t got = 0;
        const Io io = endpoints.ReadOut(m_buffer.data() + taken, piece, got);
        if (io != Io::Ok)
            return io;
        taken += uint32_t(std::min(got, piece));
        if (got < piece)
            break;
    }

    EscapeServer::Session session;
    {
        std::lock_guard lock(m_sessionMutex);
        session = m_session;
    }
    const DataDirection direction = in ? DataDirection::In : out ? DataDirection::Out : DataDirection::None;
    ScsiResult result;
    const HRESULT hr =
        m_server->Execute(session, cbw.block, cbw.blockLength, direction, out ? m_buffer.data() : nullptr,
                          out ? taken : 0, in ? m_buffer.data() : nullptr, in ? length : 0, result);
    // A device that has left the bus answers nothing; the gadget takes it off the bus.
    if (hr == kERROR_DEVICE_NOT_CONNECTED || hostLost())
        return Io::Disconnected;
    if (Failed(hr))
        return SendStatus(endpoints, cbw.tag, length, kStatusPhaseError);

    uint32_t residue = out ? length - taken : 0;
    if (in) {
        const uint32_t sent = uint32_t(std::min<size_t>(result.dataInPlaced, length));
        for (uint32_t done = 0; done < sent;) {
            if (hostLost())
                return Io::Disconnected;
            const size_t piece = std::min<size_t>(kChunkSize, sent - done);
            const Io io = endpoints.WriteIn(m_buffer.data() + done, piece);
            if (io != Io::Ok)
                return io;
            done += uint32_t(piece);
        }
        // The host waits for more than came: the halt ends its data stage.
        if (sent < length) {
            const Io io = endpoints.HaltIn();
            if (io != Io::Ok)
                return io;
        }
        residue = length - sent;
    }
    if (hostLost())
        return Io::Disconnected;
    return SendStatus(endpoints, cbw.tag, residue,
                      result.checkCondition ? kStatusCheckCondition : kStatusGood);
}

UsbCommandServer::Io UsbCommandServer::SendStatus(UsbFunctionEndpoints& endpoints, uint32_t tag,
                                                  uint32_t residue, uint8_t status)
{
    StatusWrapper csw;
    csw.tag = tag;
    csw.residue = residue;
    csw.status = status;
    uint8_t raw[kCswSize];
    EncodeStatusWrapper(csw, raw);
    return endpoints.WriteIn(raw, sizeof raw);
}
