// Device replies parsed by the host: the scanner object talks through the still-image
// binding to a device whose every answer (result, status block, sense data, data area)
// comes from the input. It connects and runs the reading commands of the tool; whatever
// the device answers, each ends normally or with a command error (CCmdError).

#include "FuzzSupport.h"

#include "Calibration/LevelLine.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/SensorParameter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr const char* kFriendlyName = "NORVALE KV-70 USB";

// The device of the still-image layer: answers from the input, while it lasts; then it
// has left the bus.
class ReplyDevice : public IStiDevice {
public:
    explicit ReplyDevice(FuzzedDataProvider& input) : m_input(input) {}

    HRESULT LockDevice(uint32_t) override { return Result(); }
    HRESULT UnLockDevice() override { return kS_OK; }
    HRESULT Escape(uint32_t, const uint8_t*, uint32_t, uint8_t* out, uint32_t outSize,
                   uint32_t* actual) override
    {
        const HRESULT result = Result();
        const std::vector<uint8_t> bytes =
            m_input.ConsumeBytes<uint8_t>(m_input.ConsumeIntegralInRange<uint32_t>(0, outSize));
        if (out && !bytes.empty())
            std::memcpy(out, bytes.data(), bytes.size());
        if (actual)
            *actual = uint32_t(bytes.size());
        return result;
    }

private:
    HRESULT Result()
    {
        if (m_input.remaining_bytes() == 0)
            return kERROR_DEVICE_NOT_CONNECTED;
        static constexpr HRESULT kResults[] = {kS_OK, kE_FAIL, kERROR_DEVICE_NOT_CONNECTED, kERROR_TIMEOUT,
                                               kE_INVALIDARG};
        // Mostly success, so that the answers get looked at.
        const uint8_t pick = m_input.ConsumeIntegral<uint8_t>();
        return pick < 200 ? kS_OK : kResults[pick % std::size(kResults)];
    }

    FuzzedDataProvider& m_input;
};

class ReplyStillImage : public IStillImage {
public:
    explicit ReplyStillImage(FuzzedDataProvider& input) : m_input(input) {}

    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override
    {
        devices = {{"fuzz-0", kFriendlyName}};
        return kS_OK;
    }
    HRESULT CreateDevice(const std::string&, std::unique_ptr<IStiDevice>& device) override
    {
        device = std::make_unique<ReplyDevice>(m_input);
        return kS_OK;
    }
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback) override
    {
        return std::make_unique<DeviceSubscription>();
    }

private:
    FuzzedDataProvider& m_input;
};

// The SCSI binding is never found: the fuzz run must not talk to a real device.
class NoTransport : public DeviceTransport {
public:
    std::string DeviceName(int) override { return {}; }
    bool Open() override { return false; }
    void Close() override {}
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock&, uint8_t*, int32_t) override { throw CCmdError(); }
    void Write(const CommandBlock&, const uint8_t*, int32_t) override { throw CCmdError(); }
    void Execute(const CommandBlock&) override { throw CCmdError(); }
    int RescanBus() override { return 0; }
};

// Runs one command; a command error is the device's answer and ends only that command.
void Try(const std::function<void()>& command)
{
    try {
        command();
    } catch (const CCmdError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::Folder(); // settings and log in the fuzz folder
    FuzzedDataProvider input(data, size);
    SetStillImageProvider([&input](std::unique_ptr<IStillImage>& instance) {
        instance = std::make_unique<ReplyStillImage>(input);
        return kS_OK;
    });
    {
        CScanner* self = nullptr;
        auto names = [&self](int index) { return self ? self->DeviceName(index) : std::string(); };
        CScanner scanner(std::make_unique<StiTransport>(names), std::make_unique<NoTransport>());
        self = &scanner;
        scanner.LoadCalibrationSettings();
        bool connected = false;
        Try([&] { connected = scanner.Connect({std::string("STI\\") + kFriendlyName}); });
        if (connected) {
            Try([&] { scanner.TestUnitReady(); });
            Try([&] { scanner.ReadInfoPage(); });
            Try([&] { scanner.ReadStatusWord(); });
            Try([&] { scanner.ReadScannerState(); });
            Try([&] { scanner.ReadParameterPage(); });
            Try([&] { scanner.ReadTotalCount(); });
            Try([&] { scanner.ReadSerialNumber(); });
            for (int i = 0; i < 4; ++i)
                Try([&] {
                    std::string name, version;
                    scanner.ReadComponentInfo(i, name, version);
                });
            Try([&] { scanner.ReadRegistData(0); });
            Try([&] {
                ByteBuffer dfd;
                scanner.ReadDfdData(dfd);
                scanner.ReadDfdLevels(dfd);
                scanner.ReadAdValues(dfd);
            });
            Try([&] { scanner.ReadImprinterStatus(); });
            std::vector<SensorParameter> parameters;
            CScanner::AppendSensorParameters(parameters);
            for (SensorParameter& parameter : parameters)
                Try([&] { scanner.ReadSensorParameter(parameter); });
            Try([&] { scanner.ReadAnaproData(); });
            Try([&] { scanner.ReadAdjustmentData(); });
            Try([&] {
                ByteBuffer page;
                scanner.ReadModePage(page);
            });
            Try([&] {
                CMemoryBlock block(0x80000, nullptr, 64);
                scanner.ReadFlash(block);
                scanner.ReadMemoryLong(0x1000);
            });
            Try([&] {
                LevelLine line;
                scanner.CaptureLevels(line, true);
            });
            Try([&] { scanner.ReadImageBlock(); });
        }
        scanner.Close();
    }
    SetStillImageProvider(nullptr);
    return 0;
}
