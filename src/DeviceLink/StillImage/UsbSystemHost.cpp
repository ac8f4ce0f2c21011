// The USB host of this machine: the devices from sysfs, transfers through libusb on a
// device node we open ourselves, changes from the udev monitor. The only code that calls
// libusb and libudev.
//
// libusb is told not to scan the bus: Debian builds it on udev, whose device list never
// changes where no udev daemon runs. sysfs is always up to date, and libusb takes the
// device node we opened (libusb_wrap_sys_device); that also tells a device we may not open
// (EACCES, with its node) from one that has gone.

#include "DeviceLink/StillImage/UsbLink.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/UsbProtocol.h"

#include <libudev.h>
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the first line of the file without trailing line ends and blanks. A file that cannot be
// read gives an empty string, so ScanUsbDevices passes over a device whose numbers are missing but
// keeps one that merely has no serial or product text.
std::string ReadSysfsAttribute(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Takes the text only if it is a number up to its last character: "1a2b" in base 16 gives 0x1A2B,
// while "12x" in base 10 stops at the x and is refused.
bool ParseNumber(const std::string& text, int base, unsigned long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoul reports an overflow through errno and does not clear it on success, so a value left
    // from an earlier call would look like a failure.
    errno = 0;
    value = std::strtoul(text.c_str(), &end, base);
    return errno == 0 && end && *end == '\0';
}

// LIBUSB_ERROR_PIPE stands for a halted endpoint as well as for a control request the device
// refused. Codes without a case of their own become Io.
UsbStatus FromLibusb(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbStatus::Timeout;
    case LIBUSB_ERROR_PIPE:
        return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbStatus::NoDevice;
    case LIBUSB_ERROR_BUSY:
        return UsbStatus::Busy;
    case LIBUSB_ERROR_ACCESS:
        return UsbStatus::Access;
    case LIBUSB_ERROR_OVERFLOW:
        return UsbStatus::Overflow;
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbStatus::NotFound;
    default:
        return UsbStatus::Io;
    }
}

// One libusb context for the process's USB links, made at the first open.
class LibusbContext {
public:
    // Returns the context of the links now open or makes a new one. Only a weak reference is kept
    // here, so libusb_exit runs when the last holder lets go and the next open starts libusb
    // again. Null means that libusb_init failed, with the reason in error.
    static std::shared_ptr<LibusbContext> Get(int& error)
    {
        static std::mutex mutex;
        static std::weak_ptr<LibusbContext> shared;
        // Held from the look at the weak reference until the new context is stored, so that two
        // opens at the same time cannot each make one.
        std::lock_guard lock(mutex);
        if (auto context = shared.lock())
            return context;
        // With a null context the option becomes the default for contexts made later, so it has to
        // come before libusb_init. A refusal is logged and the start goes on.
        error = libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
        if (error != LIBUSB_SUCCESS)
            LogPrintf("libusb does not take the option to skip its device scan (%s)\n",
                      libusb_error_name(error));
        libusb_context* context = nullptr;
        error = libusb_init(&context);
        if (error != LIBUSB_SUCCESS)
            return nullptr;
        auto made = std::shared_ptr<LibusbContext>(new LibusbContext(context));
        shared = made;
        return made;
    }
    ~LibusbContext() { libusb_exit(m_context); }
    libusb_context* Handle() const { return m_context; }

private:
    explicit LibusbContext(libusb_context* context) : m_context(context) {}
    libusb_context* m_context;
};

// Address 0 belongs to the control endpoint and cannot be a bulk one, so 0 in either field means
// that none was found.
struct ScannerInterface {
    int number = -1;
    uint8_t in = 0;
    uint8_t out = 0;
};

// The interface of the scanner protocol in the active configuration, with its bulk
// endpoints as the controller numbered them.
bool FindScannerInterface(libusb_device_handle* handle, ScannerInterface& found)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != LIBUSB_SUCCESS || !config)
        return false;
    bool ok = false;
    for (int i = 0; i < config->bNumInterfaces && !ok; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1)
            continue;
        // Only the first alternate setting counts, as LibusbLink never selects another.
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        if (setting.bInterfaceClass != UsbProtocol::kInterfaceClass ||
            setting.bInterfaceSubClass != UsbProtocol::kInterfaceSubClass ||
            setting.bInterfaceProtocol != UsbProtocol::kInterfaceProtocol)
            continue;
        ScannerInterface candidate;
        candidate.number = setting.bInterfaceNumber;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            // The top bit of the address is the direction: 0x81 is endpoint 1 in, 0x02 is endpoint
            // 2 out. With several bulk endpoints in one direction the last one stays.
            if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)
                candidate.in = endpoint.bEndpointAddress;
            else
                candidate.out = endpoint.bEndpointAddress;
        }
        // An interface that lacks one of the directions is passed over and the search goes on;
        // found is written only for a complete pair.
        if (candidate.in && candidate.out) {
            found = candidate;
            ok = true;
        }
    }
    // The loop has no return of its own, so the descriptor is freed whether or not an interface
    // matched.
    libusb_free_config_descriptor(config);
    return ok;
}

// One open scanner. It owns the descriptor and the libusb handle, holds the shared context, and
// sends its transfers to the interface and endpoints found at the open. libusb wants the interface
// claimed before bulk transfers on it.
class LibusbLink : public UsbDeviceLink {
public:
    LibusbLink(std::shared_ptr<LibusbContext> context, int fd, libusb_device_handle* handle,
               ScannerInterface interface)
        : m_context(std::move(context)), m_fd(fd), m_handle(handle), m_interface(interface)
    {
    }
    ~LibusbLink() override
    {
        // libusb_close leaves a wrapped descriptor open, so it is closed here, after the handle
        // that uses it. The context reference is a member and goes after this body, which keeps
        // libusb_exit behind libusb_close.
        libusb_close(m_handle);
        ::close(m_fd);
    }

    UsbStatus ClaimInterface() override
    {
        return FromLibusb(libusb_claim_interface(m_handle, m_interface.number));
    }
    UsbStatus ReleaseInterface() override
    {
        return FromLibusb(libusb_release_interface(m_handle, m_interface.number));
    }
    UsbStatus BulkOut(const uint8_t* data, size_t length, size_t& transferred, int timeoutMs) override
    {
        // libusb has one pointer type for both directions; an out transfer only reads the buffer,
        // so the const can be cast away.
        return Bulk(m_interface.out, const_cast<uint8_t*>(data), length, transferred, timeoutMs);
    }
    UsbStatus BulkIn(uint8_t* data, size_t length, size_t& transferred, int timeoutMs) override
    {
        return Bulk(m_interface.in, data, length, transferred, timeoutMs);
    }
    UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data, uint16_t length,
                      size_t& transferred, int timeoutMs) override
    {
        transferred = 0;
        // The index field carries the interface number. A result of 4 means four bytes moved and
        // gives Ok, a negative one is an error code and leaves transferred at 0. libusb takes a
        // time-out of 0 as no limit, hence the floor of 1 ms.
        const int result =
            libusb_control_transfer(m_handle, requestType, request, value, uint16_t(m_interface.number), data,
                                    length, unsigned(std::max(timeoutMs, 1)));
        if (result < 0)
            return FromLibusb(result);
        transferred = size_t(result);
        return UsbStatus::Ok;
    }
    UsbStatus ClearHalt(bool inEndpoint) override
    {
        return FromLibusb(libusb_clear_halt(m_handle, inEndpoint ? m_interface.in : m_interface.out));
    }
    bool Attached() override
    {
        // Asks for the two status bytes every USB device must supply. Only the answer that the
        // device is gone counts as detached; a stall or a time-out after one second still counts
        // as attached.
        uint8_t status[2] = {};
        return libusb_control_transfer(m_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, status,
                                       sizeof status, 1000) != LIBUSB_ERROR_NO_DEVICE;
    }

private:
    UsbStatus Bulk(uint8_t endpoint, uint8_t* data, size_t length, size_t& transferred, int timeoutMs)
    {
        int actual = 0;
        const int result = libusb_bulk_transfer(m_handle, endpoint, data, int(length), &actual,
                                                unsigned(std::max(timeoutMs, 1)));
        // Set for failures too: of 512 bytes asked for, 100 may have arrived before a time-out,
        // and the caller gets that count along with Timeout.
        transferred = size_t(std::max(actual, 0));
        return FromLibusb(result);
    }

    std::shared_ptr<LibusbContext> m_context;
    int m_fd;
    libusb_device_handle* m_handle;
    ScannerInterface m_interface;
};

// Takes over one reference each to the udev context and the monitor. Its events serve only as a
// wake-up, since UsbSubscription reads the device list again after each.
class UdevMonitor : public UsbMonitor {
public:
    UdevMonitor(udev* context, udev_monitor* monitor) : m_udev(context), m_monitor(monitor) {}
    ~UdevMonitor() override
    {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    int Fd() const override { return udev_monitor_get_fd(m_monitor); }
    void Drain() override
    {
        pollfd fd = {Fd(), POLLIN, 0};
        // The zero time-out means this never waits for an event. Messages left unread would keep
        // the descriptor readable, and the subscription's poll would return at once each time.
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (!device)
                break;
            udev_device_unref(device);
        }
    }

private:
    udev* m_udev;
    udev_monitor* m_monitor;
};

class SystemHost : public UsbHost {
public:
    std::vector<UsbDeviceEntry> Devices(uint16_t vendorId) override
    {
        return ScanUsbDevices("/sys", "/dev", vendorId);
    }

    UsbStatus Open(const UsbDeviceEntry& entry, std::unique_ptr<UsbDeviceLink>& link) override
    {
        const int fd = ::open(entry.node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Access lets CreateDevice try again while udev may still be setting permissions. A
            // missing node means the scanner left after the scan, and waiting on the same node
            // would not help.
            if (errno == EACCES || errno == EPERM)
                return UsbStatus::Access;
            if (errno == ENOENT || errno == ENODEV || errno == ENXIO)
                return UsbStatus::NoDevice;
            LogPrintf("Cannot open %s: %s\n", entry.node.c_str(), std::strerror(errno));
            return UsbStatus::Io;
        }
        int error = 0;
        std::shared_ptr<LibusbContext> context = LibusbContext::Get(error);
        if (!context) {
            LogPrintf("libusb cannot start: %s\n", libusb_error_name(error));
            ::close(fd);
            return UsbStatus::Io;
        }
        libusb_device_handle* handle = nullptr;
        // The descriptor stays ours after the wrap, so each failure from here on has to close it,
        // and the handle before it if there is one, until LibusbLink takes both.
        error = libusb_wrap_sys_device(context->Handle(), intptr_t(fd), &handle);
        if (error != LIBUSB_SUCCESS || !handle) {
            LogPrintf("libusb cannot take %s: %s\n", entry.node.c_str(), libusb_error_name(error));
            ::close(fd);
            // A null handle with a success code must not come back as Ok, because the caller
            // relies on link being filled then.
            return error == LIBUSB_SUCCESS ? UsbStatus::Io : FromLibusb(error);
        }
        ScannerInterface interface;
        if (!FindScannerInterface(handle, interface)) {
            libusb_close(handle);
            ::close(fd);
            return UsbStatus::NotFound;
        }
        link = std::make_unique<LibusbLink>(std::move(context), fd, handle, interface);
        return UsbStatus::Ok;
    }

    // Only a running udev daemon sends events: without one the monitor would stay silent.
    std::unique_ptr<UsbMonitor> Monitor() override
    {
        // A null monitor is a normal answer: the subscription then goes by its timer alone.
        if (::access("/run/udev/control", F_OK) != 0)
            return nullptr;
        udev* context = udev_new();
        if (!context)
            return nullptr;
        // The "udev" source delivers events after the daemon has applied its rules, unlike the
        // kernel's own. The filter goes in before receiving starts and leaves out the events of
        // single interfaces.
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor)
                udev_monitor_unref(monitor);
            udev_unref(context);
            LogPrintf("The udev monitor cannot be had; USB scanners are looked for every second\n");
            return nullptr;
        }
        return std::make_unique<UdevMonitor>(context, monitor);
    }
};

} // namespace

// The texts are literals, so the pointer stays valid. Io and any value without a case share the
// last text.
const char* UsbStatusText(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok:
        return "success";
    case UsbStatus::Timeout:
        return "timed out";
    case UsbStatus::Stall:
        return "endpoint halted";
    case UsbStatus::NoDevice:
        return "device gone";
    case UsbStatus::Busy:
        return "interface claimed by another program";
    case UsbStatus::Access:
        return "no permission";
    case UsbStatus::Overflow:
        return "more data than asked for";
    case UsbStatus::NotFound:
        return "not found";
    case UsbStatus::Io:
        break;
    }
    return "transfer failed";
}

// Builds one entry for each device of the vendor from the sysfs attributes, without opening any
// device. A directory that cannot be opened gives an empty list, and a device that leaves during
// the scan reads as empty attributes and is passed over.
std::vector<UsbDeviceEntry> ScanUsbDevices(const std::string& sysRoot, const std::string& devRoot,
                                           uint16_t vendorId)
{
    std::vector<UsbDeviceEntry> devices;
    const std::string base = sysRoot + "/bus/usb/devices";
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return devices;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        // Devices are "B-P[.P...]"; interfaces have a colon, root hubs are "usbB".
        if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos ||
            name.rfind("usb", 0) == 0)
            continue;
        const std::string path = base + "/" + name + "/";
        unsigned long vendor = 0, product = 0, bus = 0, address = 0;
        if (!ParseNumber(ReadSysfsAttribute(path + "idVendor"), 16, vendor) || vendor != vendorId)
            continue;
        // The limits keep the casts below exact and the bus and address within the three digits of
        // the node name.
        if (!ParseNumber(ReadSysfsAttribute(path + "idProduct"), 16, product) ||
            !ParseNumber(ReadSysfsAttribute(path + "busnum"), 10, bus) ||
            !ParseNumber(ReadSysfsAttribute(path + "devnum"), 10, address) || product > 0xFFFF || bus > 999 ||
            address > 999)
            continue;
        UsbDeviceEntry entry;
        entry.port = name;
        entry.bus = int(bus);
        entry.address = int(address);
        entry.vendorId = uint16_t(vendor);
        entry.productId = uint16_t(product);
        entry.manufacturer = ReadSysfsAttribute(path + "manufacturer");
        entry.product = ReadSysfsAttribute(path + "product");
        entry.serial = ReadSysfsAttribute(path + "serial");
        char node[32];
        // Bus 1 and address 7 give "/bus/usb/001/007", which the device root then precedes.
        std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", entry.bus, entry.address);
        entry.node = devRoot + node;
        // A snapshot for the device list; CreateDevice goes by the result of the open itself, as
        // permissions may change after the scan.
        entry.accessible = ::access(entry.node.c_str(), R_OK | W_OK) == 0;
        devices.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir promises no order, so sorting keeps the list steady between scans. It is text order:
    // "1-10" comes before "1-2".
    std::sort(devices.begin(), devices.end(),
              [](const UsbDeviceEntry& a, const UsbDeviceEntry& b) { return a.port < b.port; });
    return devices;
}

// Each call makes a new host, which costs little: SystemHost has no fields, and the libusb context
// is shared through LibusbContext.
std::shared_ptr<UsbHost> SystemUsbHost()
{
    return std::make_shared<SystemHost>();
}
