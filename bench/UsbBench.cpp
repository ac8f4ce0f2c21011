// One 1 KiB flash read over USB: the whole path of the tool (StiTransport, the still-image
// library's worker, the USB backend, libusb) against a bare round trip of the same bytes
// on the same device, written with libusb directly (the command wrapper out, 1 KiB in, the
// status wrapper in). Both wait the same way: synchronous libusb transfers. Wall and
// processor time per command, the median of several batches, the two taken in turn.
//
// Run where a scanner (or tovik-vscanner --usb-gadget) is attached:
//   tovik_usb_bench [--rounds N]      (tests/kernel/run-usb-gadget.sh --bench runs it in the guest)

#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "DeviceLink/StillImage/UsbProtocol.h"
#include "DeviceLink/StillImage/UsbStillImage.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Also the floor for --rounds in main, so a batch has at least one command. Being odd, it gives
// Median a true middle value.
constexpr int kBatches = 5;
// read flash, 1 KiB at 0x10000
constexpr uint8_t kReadFlash[10] = {0x2E, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0};
// Must agree with the length in kReadFlash: bytes 6 to 8 are 00 04 00, that is 0x400 or 1024.
// RoundTrip fails on any other count of bytes received.
constexpr int kLength = 1024;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts the processor time of all threads of the process, so work done on a library's worker
// thread is included, not just the calling thread's.
double ProcessCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Sorts its own copy, so the caller's order is kept. Five values give index 2, the middle one; an
// even count gives the upper of the two middle values. The list must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each entry is the mean cost of one command in one batch, in seconds; main turns the medians into
// microseconds.
struct Figure {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Ends the process through std::exit, so destructors of the callers' local objects do not run.
// Callers rely on it not returning and go on without a check of their own.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "tovik_usb_bench: %s\n", what.c_str());
    std::exit(1);
}

// The scanner opened with libusb alone.
class BareLink {
public:
    BareLink()
    {
        if (libusb_init(&m_context) != 0)
            Fail("libusb cannot start");
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_context, &list);
        // The first matching device that opens ends the search. A failed open resets the handle to
        // null, so the loop moves on to the next device.
        for (ssize_t i = 0; i < n && !m_handle; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == UsbProtocol::kVendorId &&
                UsbProtocol::ModelOfProduct(d.idProduct) && libusb_open(list[i], &m_handle) != 0)
                m_handle = nullptr;
        }
        // The 1 drops the list's references to the devices; the open handle holds its own, so the
        // chosen device stays valid.
        libusb_free_device_list(list, 1);
        if (!m_handle)
            Fail("no scanner on USB that this user may open");
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config) != 0)
            Fail("no configuration descriptor");
        // This refers into the descriptor's memory, so the interface number and endpoint addresses
        // are copied to members before the descriptor is freed.
        const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
        m_interface = setting.bInterfaceNumber;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            // The direction bit (0x80) picks the member: 0x81 would go to m_in, 0x02 to m_out.
            // With several endpoints of one direction, the last one wins.
            const uint8_t address = setting.endpoint[e].bEndpointAddress;
            (address & LIBUSB_ENDPOINT_IN ? m_in : m_out) = address;
        }
        libusb_free_config_descriptor(config);
    }
    ~BareLink()
    {
        libusb_close(m_handle);
        libusb_exit(m_context);
    }
    // An interface can be claimed by one holder at a time, so main pairs this with Release around
    // each bare batch, before the transport opens the same device.
    void Claim()
    {
        if (libusb_claim_interface(m_handle, m_interface) != 0)
            Fail("the interface cannot be claimed");
    }
    void Release() { libusb_release_interface(m_handle, m_interface); }

    void RoundTrip(uint32_t tag)
    {
        uint8_t cbw[UsbProtocol::kCbwSize] = {};
        UsbProtocol::CommandWrapper wrapper;
        wrapper.tag = tag;
        wrapper.dataLength = kLength;
        wrapper.dataIn = true;
        wrapper.blockLength = sizeof kReadFlash;
        std::memcpy(wrapper.block, kReadFlash, sizeof kReadFlash);
        UsbProtocol::EncodeCommandWrapper(wrapper, cbw);
        int done = 0;
        uint8_t data[kLength];
        uint8_t csw[UsbProtocol::kCswSize];
        UsbProtocol::StatusWrapper status;
        // The order is fixed: command, data, status; the first failure skips the rest. `done` is
        // reused, holding the data count for the kLength check, then the status length for
        // decoding. The tag must come back unchanged, which ties the status to this command. Each
        // transfer may wait 5000 ms.
        if (libusb_bulk_transfer(m_handle, m_out, cbw, sizeof cbw, &done, 5000) != 0 ||
            libusb_bulk_transfer(m_handle, m_in, data, sizeof data, &done, 5000) != 0 || done != kLength ||
            libusb_bulk_transfer(m_handle, m_in, csw, sizeof csw, &done, 5000) != 0 ||
            !UsbProtocol::DecodeStatusWrapper(csw, size_t(done), status) || status.tag != tag ||
            status.status != UsbProtocol::kStatusGood)
            Fail("the bare round trip failed");
    }

private:
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    int m_interface = 0;
    uint8_t m_in = 0;
    uint8_t m_out = 0;
};

// Handed to StiTransport as a function; an index outside 0 to 2 gives an empty string.
std::string DeviceName(int index)
{
    static const char* names[] = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                  "STI\\NORVALE KV-30 USB"};
    return index >= 0 && index < 3 ? names[index] : std::string();
}

// Reads the clocks once around the whole batch and divides by its size, so their own cost is
// spread over many commands. `rounds` must be above zero.
template <typename Work> void Measure(Figure& figure, int rounds, const Work& work)
{
    const double wall = Now();
    const double cpu = ProcessCpu();
    for (int i = 0; i < rounds; ++i)
        work(i);
    figure.wall.push_back((Now() - wall) / rounds);
    figure.cpu.push_back((ProcessCpu() - cpu) / rounds);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 2000;
    // A value that is not a number reads as 0 and is raised to kBatches; --rounds with nothing
    // after it is refused as unknown.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(kBatches, std::atoi(argv[++i]));
        else
            Fail(std::string("unknown argument ") + argv[i] + " (--rounds N)");
    }
    // Whole division: 2003 rounds make five batches of 400, and the remaining 3 are not run.
    const int batch = rounds / kBatches;

    // The USB layer alone: the socket devices are not measured here.
    std::shared_ptr<UsbHost> host = SystemUsbHost();
    // Set before the transport is first opened. The lambda keeps its own share of the host, so
    // each instance it makes uses the same one.
    SetStillImageProvider([host](std::unique_ptr<IStillImage>& instance) {
        instance = std::make_unique<UsbStillImage>(host);
        return kS_OK;
    });
    BareLink bare;
    StiTransport transport(DeviceName);
    Figure bareFigure, pathFigure;
    // Incremented before each use, so every bare command carries a new tag, starting at 1048577.
    uint32_t tag = 1u << 20;
    std::vector<uint8_t> data(kLength);
    const CommandBlock block(Cdb10{kReadFlash[0], kReadFlash[1], kReadFlash[2], kReadFlash[3], kReadFlash[4],
                                   kReadFlash[5], kReadFlash[6], kReadFlash[7], kReadFlash[8],
                                   kReadFlash[9]});
    // Alternating the two paths lets slow drift in the machine or device affect both alike.
    // Claiming, opening and closing stay outside Measure, so only the commands are timed.
    for (int b = 0; b < kBatches; ++b) {
        bare.Claim();
        Measure(bareFigure, batch, [&](int) { bare.RoundTrip(++tag); });
        bare.Release();
        if (!transport.Open())
            Fail("the scanner cannot be opened through the still-image layer");
        try {
            Measure(pathFigure, batch, [&](int) { transport.Read(block, data.data(), kLength); });
        } catch (const CCmdError& e) {
            Fail("the read failed: " + e.ErrorText());
        }
        transport.Close();
    }

    const double bareWall = Median(bareFigure.wall) * 1e6, bareCpu = Median(bareFigure.cpu) * 1e6;
    const double pathWall = Median(pathFigure.wall) * 1e6, pathCpu = Median(pathFigure.cpu) * 1e6;
    std::printf("1 KiB flash read, one command; median of %d batches of %d, taken in turn:\n", kBatches,
                batch);
    std::printf("  bare libusb round trip (31 B out, 1 KiB in, 13 B in)  wall %7.1f us  cpu %6.1f us  (the "
                "reference)\n",
                bareWall, bareCpu);
    std::printf("  whole USB path (StiTransport ... UsbStiDevice, libusb) wall %7.1f us  cpu %6.1f us\n",
                pathWall, pathCpu);
    // Uses the two medians: 130 us against 100 us would print 1.30, just at the goal.
    std::printf("  ratio: wall %.2f (the goal: at most 1.3), cpu %.2f\n", pathWall / bareWall,
                pathCpu / bareCpu);
    return 0;
}
