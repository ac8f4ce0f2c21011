/*
 * Reads the SCSI hosts and sg devices of the machine out of sysfs and sends single command blocks
 * to a device through the SG_IO ioctl. A caller lists the devices, hands one entry to OpenDevice
 * and gets back an object that owns the descriptor and executes requests on it. Failures come back
 * as errno values, while the status bytes of a finished request are passed on undecoded. A second
 * layer wraps another one and narrows it to a single device name. The process-wide default layer
 * is kept behind a mutex and made on first use.
 */
#include "DeviceLink/Aspi/ScsiGeneric.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "host12" with prefix "host" -> 12; -1 for anything else.
int NumberAfter(const std::string& name, const std::string& prefix)
{
    // The size test also turns down the bare prefix, so "host" without a number gives -1 and not
    // 0.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    int value = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        // The limit is tested before multiplying: a value of at most 214748363 gives at most
        // 2147483639 with the next digit, which still fits an int.
        if (name[i] < '0' || name[i] > '9' || value > (INT_MAX - 9) / 10)
            return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// The names in a folder; a folder that does not exist has none.
int ListFolder(const std::string& path, std::vector<std::string>& names)
{
    // The names come in the order readdir yields them, which is no particular one, so callers that
    // need an order sort for themselves.
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return errno == ENOENT ? 0 : errno;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return 0;
}

// A sysfs attribute as the kernel prints it, without its line feed.
std::string ReadAttribute(const std::string& path)
{
    // A file that cannot be opened gives an empty string. Trailing blanks stay, because
    // ListDevices joins the fields and relies on their padded widths.
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Owns the descriptor from construction on and closes it when destroyed; a copy would close the
// same number twice, hence no copying.
class SystemDevice : public ScsiGenericDevice {
public:
    explicit SystemDevice(int fd) : m_fd(fd) {}
    ~SystemDevice() override { ::close(m_fd); }
    SystemDevice(const SystemDevice&) = delete;
    SystemDevice& operator=(const SystemDevice&) = delete;

    // A result without error means only that the kernel carried the request through. A check
    // condition or a host time-out also arrives that way, so the caller has to look at the status
    // fields too.
    SgOutcome Execute(const SgRequest& request) override
    {
        // Zeroed first, so that the fields not set below (flags, data pointer, lengths) reach the
        // driver as 0.
        sg_io_hdr_t io{};
        // The sg driver takes a version 3 header only with 'S' here.
        io.interface_id = 'S';
        io.cmd_len = request.cdbLength;
        io.cmdp = const_cast<unsigned char*>(request.cdb);
        io.mx_sb_len = request.senseLength;
        io.sbp = request.sense;
        io.timeout = request.timeoutMs;
        // A request without data goes out as SG_DXFER_NONE even if its direction says In or Out,
        // and its data pointer is then not used.
        if (request.dataLength == 0 || request.direction == SgDirection::None) {
            io.dxfer_direction = SG_DXFER_NONE;
        } else {
            io.dxfer_direction = request.direction == SgDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
            io.dxfer_len = request.dataLength;
            io.dxferp = request.data;
        }
        SgOutcome outcome;
        // A signal caught during SG_IO leaves the command to the driver and, with
        // SA_RESTART, would send it a second time; so signals wait for the answer (the
        // time-out bounds that wait) and reach their handlers afterwards.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
        const int result = ::ioctl(m_fd, SG_IO, &io);
        // Taken right after the ioctl, before another call can change errno.
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (result < 0) {
            outcome.error = error;
            return outcome;
        }
        outcome.scsiStatus = io.status;
        outcome.hostStatus = io.host_status;
        outcome.driverStatus = io.driver_status;
        outcome.senseWritten = io.sb_len_wr;
        outcome.residue = io.resid;
        outcome.durationMs = io.duration;
        return outcome;
    }

private:
    int m_fd;
};

class SystemScsiGeneric : public ScsiGenericLayer {
public:
    SystemScsiGeneric(std::string sysRoot, std::string devRoot)
        : m_sysRoot(std::move(sysRoot)), m_devRoot(std::move(devRoot))
    {
    }

    int ListHosts(std::vector<int>& hosts) override
    {
        hosts.clear();
        std::vector<std::string> names;
        if (const int error = ListFolder(m_sysRoot + "/class/scsi_host", names))
            return error;
        for (const std::string& name : names)
            if (const int number = NumberAfter(name, "host"); number >= 0)
                hosts.push_back(number);
        // Sorted as numbers: as text, host10 would come before host2. The position in this list
        // serves as the host adapter id.
        std::sort(hosts.begin(), hosts.end());
        return 0;
    }

    int ListDevices(std::vector<SgDeviceEntry>& devices) override
    {
        devices.clear();
        const std::string classDir = m_sysRoot + "/class/scsi_generic";
        std::vector<std::string> names;
        if (const int error = ListFolder(classDir, names))
            return error;
        for (const std::string& name : names) {
            if (NumberAfter(name, "sg") < 0)
                continue;
            // <class>/sgN/device links to the folder of the SCSI device, named H:C:T:L.
            char link[PATH_MAX];
            // readlink writes no terminating zero; one byte is held back for the one set below. An
            // entry whose link cannot be read is skipped and the listing goes on.
            const ssize_t n = ::readlink((classDir + "/" + name + "/device").c_str(), link, sizeof link - 1);
            if (n <= 0)
                continue;
            link[n] = '\0';
            const char* slash = std::strrchr(link, '/');
            SgDeviceEntry entry;
            // A link such as "../../../0:0:5:0" leaves "0:0:5:0" after its last slash. An entry
            // whose last part is no such address is left out.
            if (!ParseSgAddress(slash ? slash + 1 : link, entry.address))
                continue;
            entry.name = name;
            entry.path = m_devRoot + "/" + name;
            const std::string device = classDir + "/" + name + "/device/";
            const std::string vendor = ReadAttribute(device + "vendor");
            const std::string model = ReadAttribute(device + "model");
            const std::string revision = ReadAttribute(device + "rev");
            // Vendor, model and revision are joined without separators, so with full padding the
            // model starts at offset 8 and the revision at 24. A revision alone identifies nothing
            // and leaves the field empty.
            if (!vendor.empty() || !model.empty())
                entry.identification = vendor + model + revision;
            devices.push_back(std::move(entry));
        }
        std::sort(devices.begin(), devices.end(), [](const SgDeviceEntry& a, const SgDeviceEntry& b) {
            return NumberAfter(a.name, "sg") < NumberAfter(b.name, "sg");
        });
        return 0;
    }

    int OpenDevice(const SgDeviceEntry& entry, std::unique_ptr<ScsiGenericDevice>& device) override
    {
        // Cleared first, so that the caller holds no earlier device when opening fails.
        device.reset();
        // Non-blocking, so that another program's exclusive open gives EBUSY instead of a
        // wait; SG_IO itself waits for its command whatever the flag says.
        const int fd = ::open(entry.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return errno;
        struct stat st {};
        // Only a character device is accepted; a plain file or folder at that path gives ENODEV.
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
            ::close(fd);
            return ENODEV;
        }
        device = std::make_unique<SystemDevice>(fd);
        return 0;
    }

    int RescanHost(int host) override
    {
        const std::string path = m_sysRoot + "/class/scsi_host/host" + std::to_string(host) + "/scan";
        // O_NOFOLLOW concerns only the last part of the path, "scan"; the links that sysfs uses
        // for the host folder before it are still followed.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return errno;
        // Three wildcards, for channel, target and lun. The terminating zero is not sent, so 5
        // bytes are written.
        static const char kAll[] = "- - -";
        const ssize_t written = ::write(fd, kAll, sizeof kAll - 1);
        // errno is read before close can change it; a write of fewer than 5 bytes counts as EIO.
        const int error = written < 0 ? errno : (written == ssize_t(sizeof kAll - 1) ? 0 : EIO);
        ::close(fd);
        return error;
    }

private:
    std::string m_sysRoot;
    std::string m_devRoot;
};

// Hosts are passed through unfiltered, so the one visible device keeps the host position it has in
// the base layer. A rescan likewise covers the whole host, not just that device.
class OneDeviceLayer : public ScsiGenericLayer {
public:
    OneDeviceLayer(std::shared_ptr<ScsiGenericLayer> base, std::string name)
        : m_base(std::move(base)), m_name(std::move(name))
    {
    }
    int ListHosts(std::vector<int>& hosts) override { return m_base->ListHosts(hosts); }
    int ListDevices(std::vector<SgDeviceEntry>& devices) override
    {
        std::vector<SgDeviceEntry> all;
        // Listed into a vector of its own and then filtered; the base's error is returned
        // unchanged beside whatever matched.
        const int error = m_base->ListDevices(all);
        devices.clear();
        for (SgDeviceEntry& entry : all)
            if (entry.name == m_name)
                devices.push_back(std::move(entry));
        return error;
    }
    int OpenDevice(const SgDeviceEntry& entry, std::unique_ptr<ScsiGenericDevice>& device) override
    {
        // An entry obtained from another layer is turned down here too, without asking the base.
        if (entry.name != m_name)
            return ENOENT;
        return m_base->OpenDevice(entry, device);
    }
    int RescanHost(int host) override { return m_base->RescanHost(host); }

private:
    std::shared_ptr<ScsiGenericLayer> m_base;
    std::string m_name;
};

// Guards g_default, both its creation on first use and its replacement.
std::mutex g_defaultMutex;
std::shared_ptr<ScsiGenericLayer> g_default;

} // namespace

// The caller gets a shared reference, so its layer lives on even if the default is replaced later.
std::shared_ptr<ScsiGenericLayer> DefaultScsiGeneric()
{
    std::lock_guard lock(g_defaultMutex);
    if (!g_default)
        g_default = MakeSystemScsiGeneric();
    return g_default;
}

void SetDefaultScsiGeneric(std::shared_ptr<ScsiGenericLayer> layer)
{
    std::lock_guard lock(g_defaultMutex);
    // Takes effect for later calls of DefaultScsiGeneric only; a null pointer makes the next one
    // build the system layer again.
    g_default = std::move(layer);
}

std::shared_ptr<ScsiGenericLayer> OnlyScsiGenericDevice(std::shared_ptr<ScsiGenericLayer> base,
                                                        const std::string& name)
{
    // The base must not be null, as the listings and rescans go straight to it.
    return std::make_shared<OneDeviceLayer>(std::move(base), name);
}

std::shared_ptr<ScsiGenericLayer> MakeSystemScsiGeneric(const std::string& sysRoot,
                                                        const std::string& devRoot)
{
    return std::make_shared<SystemScsiGeneric>(sysRoot, devRoot);
}

// The address is written only once all four parts have been read, so a failure leaves it as it
// was.
bool ParseSgAddress(const std::string& text, SgAddress& address)
{
    int parts[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The last part runs to the end of the text, so in "1:2:3:4:5" it is "4:5" and fails on
        // the colon. Nine digits at most keep each part within an int.
        const size_t end = i < 3 ? text.find(':', pos) : text.size();
        if (end == std::string::npos || end == pos || end - pos > 9)
            return false;
        parts[i] = 0;
        for (size_t k = pos; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return false;
            parts[i] = parts[i] * 10 + (text[k] - '0');
        }
        pos = end + 1;
    }
    address = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}
