/*
 * Finds the scanners through a UsbHost and turns them into still-image devices and device events.
 * Names are built from the bus port in NameOf and taken apart again in CreateDevice, which looks
 * the port up afresh for each attempt to open it. Listing, opening and the event watcher all go
 * through Scanners, so they agree on which devices count. Each subscription runs a thread of its
 * own that compares the scanners present with those of its last look and calls back from that
 * thread. The host is shared, so a subscription may outlive the UsbStillImage that made it.
 */
#include "DeviceLink/StillImage/UsbStillImage.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "DeviceLink/StillImage/UsbProtocol.h"
#include "DeviceLink/StillImage/UsbStiDevice.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// The scanners among the devices of our vendor.
std::vector<UsbDeviceEntry> Scanners(UsbHost& host)
{
    std::vector<UsbDeviceEntry> scanners;
    for (UsbDeviceEntry& entry : host.Devices(UsbProtocol::kVendorId))
        if (UsbProtocol::ModelOfProduct(entry.productId))
            scanners.push_back(std::move(entry));
    return scanners;
}

bool FindPort(UsbHost& host, const std::string& port, UsbDeviceEntry& found)
{
    for (UsbDeviceEntry& entry : Scanners(host))
        if (entry.port == port) {
            found = std::move(entry);
            return true;
        }
    return false;
}

std::string NameOf(const UsbDeviceEntry& entry)
{
    return UsbStillImage::kNamePrefix + entry.port;
}

// Watches the scanners until it is destroyed. The callback runs on m_thread and the destructor
// joins that thread, so the callback must not destroy the subscription.
class UsbSubscription : public DeviceSubscription {
public:
    UsbSubscription(std::shared_ptr<UsbHost> host, DeviceEventCallback callback, int intervalMs)
        : m_host(std::move(host)), m_callback(std::move(callback)), m_intervalMs(intervalMs)
    {
        // The monitor opens before the first scan, so a device plugged in between the two has its
        // event waiting. The thread starts last, because from then on m_known is its alone and
        // needs no lock.
        m_monitor = m_host->Monitor();
        // Devices there now are known, not arrivals.
        for (UsbDeviceEntry& entry : Scanners(*m_host))
            m_known[entry.port] = std::move(entry);
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without the stop descriptor the thread could not be told to end, so none is started and
        // the subscription stays silent.
        if (m_stopFd < 0)
            LogPrintf("Cannot watch the USB scanners (%s); no USB device events\n", std::strerror(errno));
        else
            m_thread = std::thread([this] { Run(); });
    }

    ~UsbSubscription() override
    {
        // An eventfd takes a counter of eight bytes. The write wakes poll at once instead of after
        // the interval, and the descriptor is closed only after the join, since the thread polls
        // it until then.
        const uint64_t one = 1;
        if (m_stopFd >= 0 && ::write(m_stopFd, &one, sizeof one) < 0)
            LogPrintf("Cannot stop the USB device watcher\n");
        if (m_thread.joinable())
            m_thread.join();
        if (m_stopFd >= 0)
            ::close(m_stopFd);
    }

private:
    void Run()
    {
        for (;;) {
            pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_monitor ? m_monitor->Fd() : -1, POLLIN, 0}};
            // Returns for a stop, a udev event or the time-out; without a monitor only the first
            // entry is passed. Everything but a stop leads to a scan, even an interrupted wait,
            // which merely looks early.
            const int n = ::poll(fds, m_monitor ? 2 : 1, m_intervalMs);
            if (n < 0 && errno != EINTR)
                return;
            // Checked before the scan, so no further callback starts once the stop has been seen.
            if (fds[0].revents)
                return;
            if (n > 0 && m_monitor && fds[1].revents)
                m_monitor->Drain();
            Rescan();
        }
    }

    // A device at a port whose address changed was enumerated again: it left and came back.
    void Rescan()
    {
        std::map<std::string, UsbDeviceEntry> now;
        for (UsbDeviceEntry& entry : Scanners(*m_host))
            now[entry.port] = std::move(entry);
        // A scanner at port 1-1.4 that went from address 7 to 9 is in both maps, yet gives a
        // Removal here and an Arrival in the next loop. All removals go out first, so a name is
        // reported gone before it is reported back.
        for (const auto& [port, entry] : m_known) {
            auto found = now.find(port);
            if (found == now.end() || found->second.address != entry.address ||
                found->second.bus != entry.bus)
                m_callback({DeviceEventKind::Removal, NameOf(entry), UsbStillImage::FriendlyName(entry)});
        }
        for (const auto& [port, entry] : now) {
            auto found = m_known.find(port);
            if (found == m_known.end() || found->second.address != entry.address ||
                found->second.bus != entry.bus)
                m_callback({DeviceEventKind::Arrival, NameOf(entry), UsbStillImage::FriendlyName(entry)});
        }
        m_known = std::move(now);
    }

    std::shared_ptr<UsbHost> m_host;
    DeviceEventCallback m_callback;
    const int m_intervalMs;
    std::unique_ptr<UsbMonitor> m_monitor;
    std::map<std::string, UsbDeviceEntry> m_known;
    int m_stopFd = -1;
    std::thread m_thread;
};

} // namespace

UsbStillImage::UsbStillImage(std::shared_ptr<UsbHost> host, Timing timing)
    : m_host(std::move(host)), m_timing(timing)
{
}

bool UsbStillImage::IsUsbName(const std::string& internalName)
{
    // A search that may match only at position 0, which makes it a test of the prefix.
    return internalName.rfind(kNamePrefix, 0) == 0;
}

std::string UsbStillImage::FriendlyName(const UsbDeviceEntry& entry)
{
    if (!entry.product.empty())
        return entry.product;
    const UsbProtocol::Model* model = UsbProtocol::ModelOfProduct(entry.productId);
    return model ? model->productString : "USB device";
}

std::string UsbStillImage::Location(const UsbDeviceEntry& entry)
{
    return "USB port " + entry.port + ", " + entry.node;
}

std::string UsbStillImage::AccessProblem(const UsbDeviceEntry& entry)
{
    return "The scanner " + FriendlyName(entry) + " on USB port " + entry.port +
           " cannot be opened: this user may not "
           "use " +
           entry.node +
           ". Install the udev rule 70-toviktool.rules (the toviktool-cli package has it, "
           "the source tree in data/udev/): sudo install -m 644 70-toviktool.rules /etc/udev/rules.d/ && "
           "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=usb, then plug the "
           "scanner in again.";
}

HRESULT UsbStillImage::GetDeviceList(std::vector<StiDeviceInfo>& devices)
{
    devices.clear();
    // A scanner this user may not open stays in the list with the reason in its last field; an
    // empty reason means it can be opened. Finding no scanner is a success with an empty list.
    for (const UsbDeviceEntry& entry : Scanners(*m_host))
        devices.push_back({NameOf(entry), FriendlyName(entry), "USB", Location(entry),
                           entry.accessible ? std::string() : AccessProblem(entry)});
    return kS_OK;
}

HRESULT UsbStillImage::CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device)
{
    if (!IsUsbName(internalName))
        return kERROR_FILE_NOT_FOUND;
    // "usb:1-1.4" leaves "1-1.4", the port that FindPort compares.
    const std::string port = internalName.substr(std::strlen(kNamePrefix));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timing.accessRetryMs);
    for (;;) {
        // Looked up again on every turn, because a scanner enumerated anew during the wait has
        // another address and device node. With the default 3000 ms and steps of 100 ms a refusal
        // is reported after about 30 attempts; any other failure ends the loop at once.
        UsbDeviceEntry entry;
        if (!FindPort(*m_host, port, entry))
            return kERROR_FILE_NOT_FOUND;
        std::unique_ptr<UsbDeviceLink> link;
        const UsbStatus status = m_host->Open(entry, link);
        if (status == UsbStatus::Ok) {
            device =
                std::make_unique<UsbStiDevice>(std::move(link), FriendlyName(entry) + " on USB port " + port,
                                               SocketStillImage::ReplyTimeoutMs());
            return kS_OK;
        }
        if (status == UsbStatus::Access && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAccessRetryStepMs));
            continue;
        }
        switch (status) {
        case UsbStatus::Access:
            // The device list carries the same text, which the programs show.
            LogPrintf("%s\n", AccessProblem(entry).c_str());
            return kE_ACCESSDENIED;
        case UsbStatus::NoDevice:
            return kERROR_DEVICE_NOT_CONNECTED;
        case UsbStatus::NotFound:
            LogPrintf("%s on USB port %s has no scanner interface\n", FriendlyName(entry).c_str(),
                      port.c_str());
            return kERROR_FILE_NOT_FOUND;
        default:
            LogPrintf("%s on USB port %s cannot be opened: %s\n", FriendlyName(entry).c_str(), port.c_str(),
                      UsbStatusText(status));
            return kE_FAIL;
        }
    }
}

std::unique_ptr<DeviceSubscription> UsbStillImage::SubscribeDeviceEvents(DeviceEventCallback callback)
{
    return std::make_unique<UsbSubscription>(m_host, std::move(callback), m_timing.eventProbeIntervalMs);
}
