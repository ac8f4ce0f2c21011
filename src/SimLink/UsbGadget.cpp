#include "SimLink/UsbGadget.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/UsbProtocol.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The FunctionFS side of the gadget. Reads and writes of the endpoint files are single
// requests of the controller; a read or write in the wrong direction halts the endpoint.
// A blocking call is ended by a signal (SIGUSR1, whose handler does nothing), which is
// how Stop and a bulk-only reset get the bulk thread out of a transfer the host will
// never finish. The endpoint files are non-blocking: a transfer of a function that is not
// enabled fails at once (EAGAIN) instead of waiting for the next host, which must not get
// what was meant for the last one; the transfers themselves still wait for the host.

namespace {

constexpr int kInterruptSignal = SIGUSR1;
// How long the status of the command that restarted the device may take to reach the host
// before the gadget leaves the bus all the same.
constexpr int kLastStatusWaitMs = 2000;
// A controller may finish a short write once the bytes are in its FIFO, before the host has
// read them (dummy_hcd does): the gadget stays on the bus this long after the last status,
// so that the host has it before the device leaves.
constexpr int kLastStatusGraceMs = 200;

void IgnoreSignal(int) {}

bool WriteText(const std::string& path, const std::string& text, std::string* error = nullptr)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string line = text + "\n";
    const ssize_t n = ::write(fd, line.data(), line.size());
    const int saved = errno;
    ::close(fd);
    if (n != ssize_t(line.size())) {
        if (error)
            *error = "cannot write \"" + text + "\" to " + path + ": " + std::strerror(n < 0 ? saved : EIO);
        return false;
    }
    return true;
}

std::string ReadLine(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return {};
    char buffer[256] = {};
    const bool ok = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    std::string line = ok ? buffer : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Hex16(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The function's descriptors for full and high speed: the interface and its two bulk
// endpoints (in first: ep1 is the in endpoint's file, ep2 the out endpoint's). The
// controller gives the endpoints their numbers.
std::vector<uint8_t> Descriptors()
{
    std::vector<uint8_t> body;
    for (uint16_t packet : {uint16_t(64), uint16_t(512)}) {
        body.insert(body.end(),
                    {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, UsbProtocol::kInterfaceClass,
                     UsbProtocol::kInterfaceSubClass, UsbProtocol::kInterfaceProtocol, 1});
        for (uint8_t address : {uint8_t(1 | USB_DIR_IN), uint8_t(2 | USB_DIR_OUT)}) {
            body.insert(body.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
            PutLe16(body, packet);
            body.push_back(0);
        }
    }
    std::vector<uint8_t> out;
    PutLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    PutLe32(out, uint32_t(12 + 8 + body.size()));
    PutLe32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    PutLe32(out, 3); // full speed: interface and two endpoints
    PutLe32(out, 3); // high speed
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Strings()
{
    const std::string text = UsbProtocol::kInterfaceString;
    std::vector<uint8_t> out;
    PutLe32(out, FUNCTIONFS_STRINGS_MAGIC);
    PutLe32(out, uint32_t(16 + 2 + text.size() + 1));
    PutLe32(out, 1); // strings
    PutLe32(out, 1); // languages
    PutLe16(out, 0x0409);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

// The controllers of the machine, in name order.
std::vector<std::string> Controllers(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The bulk endpoint files as the command server's endpoints.
class UsbGadget::Endpoints : public UsbFunctionEndpoints {
public:
    explicit Endpoints(UsbGadget& gadget) : m_gadget(gadget) {}

    Io ReadOut(uint8_t* data, size_t length, size_t& received) override
    {
        received = 0;
        for (;;) {
            const ssize_t n = ::read(m_gadget.m_epOut, data, length);
            if (n >= 0) {
                received = size_t(n);
                return Io::Ok;
            }
            const Io io = Failure("read");
            if (io != Io::Ok)
                return io;
        }
    }

    Io WriteIn(const uint8_t* data, size_t length) override
    {
        for (;;) {
            const ssize_t n = ::write(m_gadget.m_epIn, data, length);
            if (n == ssize_t(length))
                return Io::Ok;
            if (n >= 0) {
                LogPrintf("The USB gadget sent %zd of %zu bytes\n", n, length);
                return Io::Disconnected;
            }
            const Io io = Failure("write");
            if (io != Io::Ok)
                return io;
        }
    }

    // A transfer in the wrong direction halts the endpoint (EBADMSG says it did).
    Io HaltIn() override
    {
        return Halt([this] {
            uint8_t dummy = 0;
            return ::read(m_gadget.m_epIn, &dummy, 1);
        });
    }
    Io HaltOut() override
    {
        return Halt([this] {
            const uint8_t dummy = 0;
            return ::write(m_gadget.m_epOut, &dummy, 1);
        });
    }

private:
    // The controller refuses to halt an endpoint with a transfer still queued (EAGAIN).
    template <typename Transfer> Io Halt(const Transfer& transfer)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (transfer() < 0 && errno == EBADMSG)
                return Io::Ok;
            if (errno == EAGAIN) {
                ::usleep(1000);
                continue;
            }
            const Io io = Failure("halt");
            if (io != Io::Ok)
                return io;
        }
        return Io::Disconnected;
    }

    // Ok: try again.
    Io Failure(const char* what)
    {
        if (m_gadget.m_stopping)
            return Io::Stopped;
        if (errno == EINTR)
            return m_gadget.m_abandon.exchange(false) ? Io::Disconnected : Io::Ok;
        // ESHUTDOWN: the host unconfigured the device or it left the bus during the
        // transfer; EAGAIN: it had before the transfer began.
        if (errno != ESHUTDOWN && errno != ENODEV && errno != ECONNRESET && errno != EAGAIN)
            LogPrintf("The USB gadget's %s failed: %s\n", what, std::strerror(errno));
        return Io::Disconnected;
    }

    UsbGadget& m_gadget;
};

UsbGadget::UsbGadget(std::shared_ptr<EscapeServer> server, UsbGadgetOptions options)
    : m_server(std::move(server)), m_options(std::move(options))
{
}

UsbGadget::~UsbGadget()
{
    Stop();
}

bool UsbGadget::Start(std::string& error)
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the signal ends a blocking transfer
    ::sigaction(kInterruptSignal, &action, nullptr);

    if (!Make(error)) {
        Stop();
        return false;
    }
    m_server.OnReset([this] {
        if (m_server.Busy())
            InterruptBulk();
    });
    m_stopping = false;
    m_controlThread = std::thread([this] { ControlLoop(); });
    m_bulkRunning = true;
    m_bulkThread = std::thread([this] { BulkLoop(); });
    m_listenerId = m_server.Server().Device().AddPresenceListener([this](bool) {
        std::lock_guard lock(m_mutex);
        m_presenceChanged = true;
        m_wake.notify_all();
    });
    m_busThread = std::thread([this] { BusLoop(); });
    if (m_server.Server().Device().Present()) {
        if (!Bind(error)) {
            Stop();
            return false;
        }
    } else {
        m_unboundForRestart = true;
    }
    return true;
}

bool UsbGadget::Make(std::string& error)
{
    const std::string gadgets = m_options.configfsRoot + "/usb_gadget";
    if (!IsDirectory(gadgets)) {
        error = "there is no USB gadget support under " + gadgets +
                ": load the modules libcomposite and usb_f_fs and mount configfs on " +
                m_options.configfsRoot + " (as root)";
        return false;
    }
    if (m_options.udc.empty()) {
        const std::vector<std::string> controllers = Controllers(m_options.udcClassDir);
        if (controllers.empty()) {
            error = "there is no USB device controller in " + m_options.udcClassDir +
                    " (load dummy_hcd for one on this machine)";
            return false;
        }
        m_options.udc = controllers.front();
    } else if (!IsDirectory(m_options.udcClassDir + "/" + m_options.udc)) {
        error = "there is no USB device controller " + m_options.udc + " in " + m_options.udcClassDir;
        return false;
    }

    m_gadgetDir = gadgets + "/" + m_options.name;
    if (::mkdir(m_gadgetDir.c_str(), 0755) != 0) {
        error = errno == EEXIST
                    ? "a USB gadget " + m_gadgetDir +
                          " exists already (another tovik-vscanner, or one left behind: remove it "
                          "or choose another --name)"
                    : "cannot make " + m_gadgetDir + ": " + std::strerror(errno);
        m_gadgetDir.clear();
        return false;
    }
    const std::string gadget = m_gadgetDir;
    m_undo.push_back([gadget] { ::rmdir(gadget.c_str()); });
    const auto makeDir = [this, &error](const std::string& path) {
        if (::mkdir(path.c_str(), 0755) != 0) {
            error = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
        m_undo.push_back([path] { ::rmdir(path.c_str()); });
        return true;
    };
    const std::string strings = gadget + "/strings/0x409";
    const std::string config = gadget + "/configs/c.1";
    const std::string function = gadget + "/functions/ffs." + m_options.name;
    if (!WriteText(gadget + "/idVendor", Hex16(UsbProtocol::kVendorId), &error) ||
        !WriteText(gadget + "/idProduct", Hex16(m_options.productId), &error) ||
        !WriteText(gadget + "/bcdDevice", "0x0100", &error) ||
        !WriteText(gadget + "/bcdUSB", "0x0200", &error) || !makeDir(strings) ||
        !WriteText(strings + "/manufacturer", UsbProtocol::kManufacturerString, &error) ||
        !WriteText(strings + "/product", m_options.product, &error) ||
        (!m_options.serial.empty() && !WriteText(strings + "/serialnumber", m_options.serial, &error)) ||
        !makeDir(config) || !WriteText(config + "/bmAttributes", "0xc0", &error) ||
        !WriteText(config + "/MaxPower", "2", &error) || !makeDir(config + "/strings/0x409") ||
        !WriteText(config + "/strings/0x409/configuration", "Scanner", &error) || !makeDir(function))
        return false;
    const std::string link = config + "/ffs." + m_options.name;
    if (::symlink(function.c_str(), link.c_str()) != 0) {
        error = "cannot add the function to the configuration: " + std::string(std::strerror(errno));
        return false;
    }
    m_undo.push_back([link] { ::unlink(link.c_str()); });

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovik-ffs.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error = "cannot make a folder for FunctionFS: " + std::string(std::strerror(errno));
        return false;
    }
    m_mountDir = pattern;
    const std::string mountDir = m_mountDir;
    m_undo.push_back([mountDir] { ::rmdir(mountDir.c_str()); });
    if (::mount(m_options.name.c_str(), m_mountDir.c_str(), "functionfs", 0, nullptr) != 0) {
        error =
            "cannot mount FunctionFS " + m_options.name + " on " + m_mountDir + ": " + std::strerror(errno);
        return false;
    }
    m_undo.push_back([mountDir] { ::umount2(mountDir.c_str(), MNT_DETACH); });

    m_ep0 = ::open((m_mountDir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0) {
        error = "cannot open " + m_mountDir + "/ep0: " + std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> descriptors = Descriptors();
    const std::vector<uint8_t> names = Strings();
    if (::write(m_ep0, descriptors.data(), descriptors.size()) != ssize_t(descriptors.size()) ||
        ::write(m_ep0, names.data(), names.size()) != ssize_t(names.size())) {
        error = "FunctionFS refused the descriptors: " + std::string(std::strerror(errno));
        return false;
    }
    m_epIn = ::open((m_mountDir + "/ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    m_epOut = ::open((m_mountDir + "/ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epIn < 0 || m_epOut < 0 || m_stopFd < 0) {
        error = "cannot open the endpoint files in " + m_mountDir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool UsbGadget::Bind(std::string& error)
{
    if (!WriteText(m_gadgetDir + "/UDC", m_options.udc, &error)) {
        if (errno == EBUSY)
            error = "the USB device controller " + m_options.udc + " serves another gadget";
        return false;
    }
    return true;
}

bool UsbGadget::Bound() const
{
    return !m_gadgetDir.empty() && !ReadLine(m_gadgetDir + "/UDC").empty();
}

void UsbGadget::Unbind()
{
    if (Bound())
        WriteText(m_gadgetDir + "/UDC", "");
}

void UsbGadget::InterruptBulk()
{
    m_abandon = true;
    if (m_bulkThread.joinable())
        ::pthread_kill(m_bulkThread.native_handle(), kInterruptSignal);
}

void UsbGadget::Stop()
{
    if (m_listenerId >= 0) {
        m_server.Server().Device().RemovePresenceListener(m_listenerId);
        m_listenerId = -1;
    }
    m_stopping = true;
    {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    if (m_busThread.joinable())
        m_busThread.join();
    Unbind();
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        if (::write(m_stopFd, &one, sizeof one) < 0)
            LogPrintf("Cannot stop the USB gadget's control thread\n");
    }
    if (m_controlThread.joinable())
        m_controlThread.join();
    // The bulk thread may be waiting for a host, or in a transfer: a signal ends the transfer.
    m_server.Stop();
    while (m_bulkRunning && m_bulkThread.joinable()) {
        ::pthread_kill(m_bulkThread.native_handle(), kInterruptSignal);
        ::usleep(20000);
    }
    if (m_bulkThread.joinable())
        m_bulkThread.join();
    m_server.Disable();
    for (int* fd : {&m_epIn, &m_epOut, &m_ep0, &m_stopFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    for (auto step = m_undo.rbegin(); step != m_undo.rend(); ++step)
        (*step)();
    m_undo.clear();
    m_gadgetDir.clear();
}

void UsbGadget::ControlLoop()
{
    usb_functionfs_event events[4];
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_ep0, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (!(fds[1].revents & POLLIN))
            continue;
        const ssize_t n = ::read(m_ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            LogPrintf("The USB gadget's control endpoint failed: %s\n", std::strerror(errno));
            return;
        }
        using Event = UsbCommandServer::FunctionEvent;
        for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_BIND:
                m_server.OnEvent(Event::Bind);
                break;
            case FUNCTIONFS_UNBIND:
                m_server.OnEvent(Event::Unbind);
                break;
            case FUNCTIONFS_ENABLE:
                m_server.OnEvent(Event::Enable);
                break;
            case FUNCTIONFS_DISABLE:
                m_server.OnEvent(Event::Disable);
                break;
            case FUNCTIONFS_SUSPEND:
                m_server.OnEvent(Event::Suspend);
                break;
            case FUNCTIONFS_RESUME:
                m_server.OnEvent(Event::Resume);
                break;
            case FUNCTIONFS_SETUP:
                HandleSetup(events[i].u.setup);
                break;
            default:
                break;
            }
        }
    }
}

// A request to the host is answered by a write of the control file, one from the host taken
// by a read; a transfer in the other direction stalls the request.
void UsbGadget::HandleSetup(const usb_ctrlrequest& request)
{
    UsbSetupRequest setup;
    setup.requestType = request.bRequestType;
    setup.request = request.bRequest;
    setup.value = le16toh(request.wValue);
    setup.index = le16toh(request.wIndex);
    setup.length = le16toh(request.wLength);
    const std::optional<std::vector<uint8_t>> answer = m_server.Answer(setup);
    const bool in = (setup.requestType & USB_DIR_IN) != 0;
    if (!answer) {
        uint8_t dummy = 0;
        const ssize_t ignored = in ? ::read(m_ep0, &dummy, 0) : ::write(m_ep0, &dummy, 0);
        (void)ignored;
        return;
    }
    if (in) {
        const size_t n = std::min<size_t>(answer->size(), setup.length);
        if (::write(m_ep0, answer->data(), n) < 0)
            LogPrintf("The USB gadget's answer to request %02x failed: %s\n", setup.request,
                      std::strerror(errno));
        return;
    }
    std::vector<uint8_t> data(setup.length);
    const ssize_t n = ::read(m_ep0, data.data(), data.size());
    if (n < 0) {
        LogPrintf("The USB gadget's request %02x failed: %s\n", setup.request, std::strerror(errno));
        return;
    }
    if (setup.length > 0)
        m_server.Complete(setup, data.data(), size_t(n));
}

void UsbGadget::BulkLoop()
{
    Endpoints endpoints(*this);
    while (!m_stopping && m_server.ServeCommand(endpoints) != UsbFunctionEndpoints::Io::Stopped) {
    }
    m_bulkRunning = false;
}

// Off the bus while the device restarts: unbound once the restarting command's status has
// gone, bound again when the device is back. A restart seen only once it is over (the device
// back in a new generation) takes the gadget off the bus and back all the same: the host's
// handles of the old generation are stale.
void UsbGadget::BusLoop()
{
    uint64_t boundGeneration = m_server.Server().Device().Generation();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait(lock, [this] { return m_stopping || m_presenceChanged; });
        if (m_stopping)
            break;
        m_presenceChanged = false;
        const bool present = m_server.Server().Device().Present();
        const uint64_t generation = m_server.Server().Device().Generation();
        lock.unlock();
        if (Bound() && (!present || generation != boundGeneration)) {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastStatusWaitMs);
            while (m_server.Busy() && std::chrono::steady_clock::now() < until && !m_stopping)
                ::usleep(5000);
            const auto grace =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastStatusGraceMs);
            while (std::chrono::steady_clock::now() < grace && !m_stopping)
                ::usleep(5000);
            Unbind();
            m_unboundForRestart = true;
        }
        if (present && m_unboundForRestart && !Bound()) {
            m_unboundForRestart = false;
            std::string error;
            if (Bind(error))
                boundGeneration = generation;
            else
                LogPrintf("The USB gadget cannot come back on the bus: %s\n", error.c_str());
        }
        lock.lock();
    }
}
