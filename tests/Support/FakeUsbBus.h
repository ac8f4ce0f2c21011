#pragma once

// A USB bus in the test process: the host's side as the USB backend sees it (UsbHost and
// the links of the devices it opens), the device's side as the gadget's command server
// sees it (the ends of its two bulk endpoints), and between them two pipes of packets
// with the rules of bulk transfers: a transfer ends with a short packet or when its length
// is reached, a halted endpoint fails the host's transfers until the host clears it, a
// writer waits until its packets are taken. The device's commands are served on a thread
// of the bus by a UsbCommandServer over any escape device.
//
// The test can pull the cable (Unplug / Plug, which enumerates the device again under a
// new address), freeze the device, change a status wrapper on its way, refuse opens for
// want of access, and read what crossed the bus.

#include "DeviceLink/StillImage/UsbLink.h"
#include "DeviceLink/StillImage/UsbProtocol.h"
#include "SimLink/UsbCommandServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakeusb {

using Clock = std::chrono::steady_clock;

// One transfer of a writer, taken packet by packet by the reader of its pipe.
struct Transfer {
    std::vector<std::vector<uint8_t>> packets;
    size_t next = 0;   // the next packet to take
    size_t offset = 0; // bytes of it already taken (a device read smaller than the packet)
    size_t bytesTaken = 0;
    bool done = false;
    UsbStatus result = UsbStatus::Ok;
};

struct Pipe {
    std::deque<std::shared_ptr<Transfer>> queue;
    bool halted = false;
};

class Bus : public UsbHost, public UsbFunctionEndpoints, public std::enable_shared_from_this<Bus> {
public:
    static constexpr const char* kPort = "1-1";

    explicit Bus(std::shared_ptr<EscapeServer> server, uint16_t productId = 0x0070,
                 std::string product = "NORVALE KV-70 USB")
        : m_server(std::make_shared<UsbCommandServer>(std::move(server))), m_productId(productId),
          m_product(std::move(product))
    {
    }
    ~Bus() override { Stop(); }

    // Starts serving commands; the device is attached and configured.
    void Start()
    {
        m_server->Enable();
        m_thread = std::thread([this] {
            while (m_server->ServeCommand(*this) != Io::Stopped) {
            }
        });
    }
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_cv.notify_all();
        }
        m_server->Stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    UsbCommandServer& Server() { return *m_server; }

    // ---- the test's hands -------------------------------------------------------------
    // The device's transfers fail and the function is told that the host has gone, as the
    // gadget framework tells it.
    void Unplug()
    {
        {
            std::lock_guard lock(m_mutex);
            m_attached = false;
            FailAll(UsbStatus::NoDevice);
            m_claimedBy = 0;
            m_cv.notify_all();
        }
        m_server->Disable();
    }
    // Attached again under a new address; the device is configured afresh. Without
    // configure the endpoints carry transfers before the function is told (Configure),
    // as the gadget's endpoint files work before its control thread has read the event.
    void Plug(bool configure = true)
    {
        {
            std::lock_guard lock(m_mutex);
            m_attached = true;
            ++m_generation;
            m_in.halted = m_out.halted = false;
            m_cv.notify_all();
        }
        if (configure)
            Configure();
    }
    void Configure()
    {
        m_server->Disable();
        m_server->Enable();
    }
    // A frozen device takes and sends nothing.
    void Freeze(bool frozen)
    {
        std::lock_guard lock(m_mutex);
        m_frozen = frozen;
        m_cv.notify_all();
    }
    // The next status wrapper reaches the host with this status byte.
    void ChangeNextStatus(uint8_t status)
    {
        std::lock_guard lock(m_mutex);
        m_nextStatus = status;
    }
    // The next status wrapper reaches the host with the signature spoilt.
    void SpoilNextStatus()
    {
        std::lock_guard lock(m_mutex);
        m_spoilStatus = true;
    }
    void SetAccessible(bool accessible)
    {
        std::lock_guard lock(m_mutex);
        m_accessible = accessible;
    }
    // The next n opens are refused for want of access (udev has not set the permissions yet).
    void DenyOpens(int n)
    {
        std::lock_guard lock(m_mutex);
        m_deniedOpens = n;
    }
    // A device of the same vendor that is no scanner, listed beside it.
    void AddForeignDevice()
    {
        std::lock_guard lock(m_mutex);
        m_foreign = true;
    }
    // What crossed the bus: "out 31", "in 1024", "halt in", "clear out", "control 21 ff", ...
    std::vector<std::string> Traffic()
    {
        std::lock_guard lock(m_mutex);
        return m_traffic;
    }
    void ClearTraffic()
    {
        std::lock_guard lock(m_mutex);
        m_traffic.clear();
    }
    // The bytes of the host's bulk-out transfers, in order.
    std::vector<std::vector<uint8_t>> HostWrites()
    {
        std::lock_guard lock(m_mutex);
        return m_hostWrites;
    }
    std::vector<std::vector<uint8_t>> DeviceWrites()
    {
        std::lock_guard lock(m_mutex);
        return m_deviceWrites;
    }
    // Halts the bulk-out endpoint as the device would.
    void HaltOutFromDevice() { HaltOut(); }

    // ---- UsbHost ---------------------------------------------------------------------
    std::vector<UsbDeviceEntry> Devices(uint16_t vendorId) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<UsbDeviceEntry> devices;
        if (vendorId != UsbProtocol::kVendorId)
            return devices;
        if (m_attached)
            devices.push_back(Entry());
        if (m_foreign) {
            UsbDeviceEntry other;
            other.port = "1-2";
            other.bus = 1;
            other.address = 9;
            other.vendorId = UsbProtocol::kVendorId;
            other.productId = 0x0999;
            other.product = "NORVALE service dongle";
            other.node = "/dev/bus/usb/001/009";
            other.accessible = true;
            devices.push_back(other);
        }
        return devices;
    }

    UsbStatus Open(const UsbDeviceEntry& entry, std::unique_ptr<UsbDeviceLink>& link) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_attached || entry.address != Address())
            return UsbStatus::NoDevice;
        if (m_deniedOpens > 0) {
            --m_deniedOpens;
            return UsbStatus::Access;
        }
        if (!m_accessible)
            return UsbStatus::Access;
        ++m_opens;
        link = std::make_unique<Link>(shared_from_this(), m_generation, ++m_nextLinkId);
        return UsbStatus::Ok;
    }

    std::unique_ptr<UsbMonitor> Monitor() override { return nullptr; }

    int Opens()
    {
        std::lock_guard lock(m_mutex);
        return m_opens;
    }

    // ---- the device's endpoints ---------------------------------------------------------
    // Unplugged, they fail at once, as the gadget's non-blocking endpoint files do; a read
    // that waits when the cable is pulled fails, even when it is plugged in again before
    // the reader wakes.
    Io ReadOut(uint8_t* data, size_t length, size_t& received) override
    {
        std::unique_lock lock(m_mutex);
        received = 0;
        const uint64_t generation = m_generation;
        const auto gone = [&] { return !m_attached || m_generation != generation; };
        for (;;) {
            m_cv.wait(lock, [&] { return m_stopped || gone() || (!m_frozen && !m_out.queue.empty()); });
            if (m_stopped)
                return Io::Stopped;
            if (gone())
                return Io::Disconnected;
            Transfer& t = *m_out.queue.front();
            std::vector<uint8_t>& packet = t.packets[t.next];
            const size_t n = std::min(packet.size() - t.offset, length - received);
            std::memcpy(data + received, packet.data() + t.offset, n);
            received += n;
            t.offset += n;
            t.bytesTaken += n;
            const bool shortPacket = packet.size() < kMaxPacket;
            if (t.offset == packet.size()) {
                t.offset = 0;
                if (++t.next == t.packets.size()) {
                    t.done = true;
                    m_out.queue.pop_front();
                }
                m_cv.notify_all();
                if (shortPacket)
                    return Io::Ok;
            }
            if (received == length)
                return Io::Ok;
        }
    }

    Io WriteIn(const uint8_t* data, size_t length) override
    {
        std::unique_lock lock(m_mutex);
        if (m_stopped)
            return Io::Stopped;
        if (!m_attached)
            return Io::Disconnected;
        std::vector<uint8_t> bytes(data, data + length);
        m_deviceWrites.push_back(bytes);
        if (length == UsbProtocol::kCswSize && bytes[0] == 'U' && bytes[1] == 'S' && bytes[2] == 'B' &&
            bytes[3] == 'S') {
            if (m_nextStatus)
                bytes[12] = *std::exchange(m_nextStatus, std::nullopt);
            if (std::exchange(m_spoilStatus, false))
                bytes[0] = 'X';
        }
        auto t = Split(bytes);
        m_in.queue.push_back(t);
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return t->done || m_stopped; });
        if (m_stopped)
            return Io::Stopped;
        return t->result == UsbStatus::Ok ? Io::Ok : Io::Disconnected;
    }

    Io HaltIn() override
    {
        std::lock_guard lock(m_mutex);
        m_traffic.push_back("halt in");
        m_in.halted = true;
        m_cv.notify_all();
        return m_stopped ? Io::Stopped : Io::Ok;
    }

    Io HaltOut() override
    {
        std::lock_guard lock(m_mutex);
        m_traffic.push_back("halt out");
        m_out.halted = true;
        // What the host had not sent yet is refused.
        for (auto& t : m_out.queue) {
            t->done = true;
            t->result = UsbStatus::Stall;
        }
        m_out.queue.clear();
        m_cv.notify_all();
        return m_stopped ? Io::Stopped : Io::Ok;
    }

private:
    static constexpr size_t kMaxPacket = 512;

    class Link : public UsbDeviceLink {
    public:
        Link(std::shared_ptr<Bus> bus, uint64_t generation, int id)
            : m_bus(std::move(bus)), m_generation(generation), m_id(id)
        {
        }
        ~Link() override { ReleaseInterface(); }

        UsbStatus ClaimInterface() override
        {
            std::lock_guard lock(m_bus->m_mutex);
            if (!Live())
                return UsbStatus::NoDevice;
            if (m_bus->m_claimedBy != 0 && m_bus->m_claimedBy != m_id)
                return UsbStatus::Busy;
            m_bus->m_claimedBy = m_id;
            return UsbStatus::Ok;
        }
        UsbStatus ReleaseInterface() override
        {
            std::lock_guard lock(m_bus->m_mutex);
            if (m_bus->m_claimedBy == m_id)
                m_bus->m_claimedBy = 0;
            return Live() ? UsbStatus::Ok : UsbStatus::NoDevice;
        }
        UsbStatus BulkOut(const uint8_t* data, size_t length, size_t& transferred, int timeoutMs) override
        {
            return m_bus->HostWrite(*this, data, length, transferred, timeoutMs);
        }
        UsbStatus BulkIn(uint8_t* data, size_t length, size_t& transferred, int timeoutMs) override
        {
            return m_bus->HostRead(*this, data, length, transferred, timeoutMs);
        }
        UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data,
                          uint16_t length, size_t& transferred, int) override
        {
            return m_bus->HostControl(*this, requestType, request, value, data, length, transferred);
        }
        UsbStatus ClearHalt(bool in) override
        {
            std::lock_guard lock(m_bus->m_mutex);
            if (!Live())
                return UsbStatus::NoDevice;
            m_bus->m_traffic.push_back(in ? "clear in" : "clear out");
            (in ? m_bus->m_in : m_bus->m_out).halted = false;
            m_bus->m_cv.notify_all();
            return UsbStatus::Ok;
        }
        bool Attached() override
        {
            std::lock_guard lock(m_bus->m_mutex);
            return Live();
        }
        // under the bus's mutex
        bool Live() const { return m_bus->m_attached && m_bus->m_generation == m_generation; }

    private:
        std::shared_ptr<Bus> m_bus;
        const uint64_t m_generation;
        const int m_id;
    };

    int Address() const { return 2 + int(m_generation); }

    UsbDeviceEntry Entry() const
    {
        UsbDeviceEntry entry;
        entry.port = kPort;
        entry.bus = 1;
        entry.address = Address();
        entry.vendorId = UsbProtocol::kVendorId;
        entry.productId = m_productId;
        entry.manufacturer = "NORVALE";
        entry.product = m_product;
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", entry.address);
        entry.node = node;
        entry.accessible = m_accessible;
        return entry;
    }

    std::shared_ptr<Transfer> Split(const std::vector<uint8_t>& bytes)
    {
        auto t = std::make_shared<Transfer>();
        for (size_t at = 0; at < bytes.size(); at += kMaxPacket)
            t->packets.emplace_back(bytes.begin() + at,
                                    bytes.begin() + std::min(bytes.size(), at + kMaxPacket));
        if (bytes.empty())
            t->packets.emplace_back();
        return t;
    }

    void FailAll(UsbStatus status)
    {
        for (Pipe* pipe : {&m_in, &m_out}) {
            for (auto& t : pipe->queue) {
                t->done = true;
                t->result = status;
            }
            pipe->queue.clear();
        }
    }

    UsbStatus HostWrite(Link& link, const uint8_t* data, size_t length, size_t& transferred, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        transferred = 0;
        if (!link.Live())
            return UsbStatus::NoDevice;
        if (m_out.halted)
            return UsbStatus::Stall;
        m_traffic.push_back("out " + std::to_string(length));
        m_hostWrites.emplace_back(data, data + length);
        auto t = Split(m_hostWrites.back());
        m_out.queue.push_back(t);
        m_cv.notify_all();
        const bool finished = m_cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs),
                                              [&] { return t->done; });
        transferred = t->bytesTaken;
        if (!finished) {
            m_out.queue.erase(std::remove(m_out.queue.begin(), m_out.queue.end(), t), m_out.queue.end());
            return UsbStatus::Timeout;
        }
        return t->result;
    }

    UsbStatus HostRead(Link& link, uint8_t* data, size_t length, size_t& transferred, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        transferred = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const bool ready = m_cv.wait_until(lock, deadline, [&] {
                return !link.Live() || m_in.halted || (!m_in.queue.empty() && !m_frozen);
            });
            if (!link.Live())
                return UsbStatus::NoDevice;
            if (m_in.halted) {
                m_traffic.push_back("in " + std::to_string(transferred) + " stalled");
                return UsbStatus::Stall;
            }
            if (!ready)
                return UsbStatus::Timeout;
            Transfer& t = *m_in.queue.front();
            const std::vector<uint8_t>& packet = t.packets[t.next];
            if (packet.size() > length - transferred) {
                m_traffic.push_back("in overflow");
                return UsbStatus::Overflow;
            }
            std::memcpy(data + transferred, packet.data(), packet.size());
            transferred += packet.size();
            t.bytesTaken += packet.size();
            if (++t.next == t.packets.size()) {
                t.done = true;
                m_in.queue.pop_front();
            }
            m_cv.notify_all();
            if (packet.size() < kMaxPacket || transferred == length) {
                m_traffic.push_back("in " + std::to_string(transferred));
                return UsbStatus::Ok;
            }
        }
    }

    UsbStatus HostControl(Link& link, uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data,
                          uint16_t length, size_t& transferred)
    {
        transferred = 0;
        {
            std::lock_guard lock(m_mutex);
            if (!link.Live())
                return UsbStatus::NoDevice;
            char text[32];
            std::snprintf(text, sizeof text, "control %02x %02x", requestType, request);
            m_traffic.push_back(text);
        }
        UsbSetupRequest setup{requestType, request, value, 0, length};
        std::optional<std::vector<uint8_t>> answer = m_server->Answer(setup);
        if (!answer)
            return UsbStatus::Stall;
        if (requestType & 0x80) {
            transferred = std::min<size_t>(answer->size(), length);
            std::memcpy(data, answer->data(), transferred);
        } else if (length > 0) {
            m_server->Complete(setup, data, length);
            transferred = length;
        }
        return UsbStatus::Ok;
    }

    std::shared_ptr<UsbCommandServer> m_server;
    const uint16_t m_productId;
    const std::string m_product;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Pipe m_in;
    Pipe m_out;
    bool m_attached = true;
    bool m_frozen = false;
    bool m_stopped = false;
    bool m_accessible = true;
    bool m_foreign = false;
    int m_deniedOpens = 0;
    int m_opens = 0;
    uint64_t m_generation = 1;
    int m_claimedBy = 0;
    int m_nextLinkId = 0;
    std::optional<uint8_t> m_nextStatus;
    bool m_spoilStatus = false;
    std::vector<std::string> m_traffic;
    std::vector<std::vector<uint8_t>> m_hostWrites;
    std::vector<std::vector<uint8_t>> m_deviceWrites;
    std::thread m_thread;
};

} // namespace fakeusb
