#include "DeviceLink/StillImage/StiTransport.h"

#include "Base/Log.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "DeviceLink/StillImage/StiLib.h"

#include <cstring>
#include <string>

namespace {

constexpr char kStiPrefix[] = "STI\\";
constexpr size_t kStiPrefixLength = 4;
// The names are matched as at most 255 bytes, as they stood in the fixed buffers of
// the name conversion. On Linux the layer's names are UTF-8 already, so the
// conversion is a copy that cannot fail.
constexpr size_t kMaxNameBytes = 255;

std::string ToAnsi(const std::string& name)
{
    const size_t end = name.find('\0');
    std::string ansi = name.substr(0, end);
    if (ansi.size() > kMaxNameBytes)
        ansi.resize(kMaxNameBytes);
    return ansi;
}

// The candidate begins with "STI\\" and the friendly name begins with the rest of it.
bool CandidateMatches(const std::string& candidate, const std::string& friendlyName)
{
    if (candidate.compare(0, kStiPrefixLength, kStiPrefix) != 0 || candidate.size() < kStiPrefixLength)
        return false;
    const size_t restLength = candidate.size() - kStiPrefixLength;
    return friendlyName.size() >= restLength &&
           std::memcmp(friendlyName.data(), candidate.data() + kStiPrefixLength, restLength) == 0;
}

} // namespace

StiTransport::StiTransport(DeviceNameSource deviceNames) : m_deviceNames(std::move(deviceNames)) {}

StiTransport::~StiTransport()
{
    Close();
}

std::string StiTransport::DeviceName(int index)
{
    return m_deviceNames ? m_deviceNames(index) : std::string();
}

bool StiTransport::Load()
{
    if (m_pSti) {
        LogPrintf("NULL != m_pSti\n");
        return true;
    }
    LogPrintf("Now NULL == m_pSti\n");
    const HRESULT hRes = CStiLib::CreateInstance(nullptr, &m_pSti);
    if (hRes != kS_OK) {
        LogAndDebugOutput("Error ! S_OK != (hRes = CStiLib::CreateInstance(GetModuleHandle(), &m_pSti))\n");
        m_pSti = nullptr;
        return false;
    }
    if (!m_pSti) {
        LogPrintf("Error ! m_pSti == NULL\n");
        return false;
    }
    return true;
}

void StiTransport::Unload()
{
    if (m_pSti) {
        m_pSti->Release();
        m_pSti = nullptr;
    }
}

// Every step goes to the log; the lines that say why no device could be opened also go
// to standard error (the debugger output), so they are seen while the log is off.
bool StiTransport::Open()
{
    if (!Load()) {
        LogPrintf("Error ! Load() is failed\n");
    } else {
        LogPrintf("Load() is Successed\n");
        if (m_pDevice)
            return true;

        LogPrintf("Error m_pDevice is NULL NULL\n");
        LogPrintf("Start Compare Device Name_______________________\n");
        LogPrintf("Allocate the device information\n");
        std::vector<StiDeviceInfo> devices;
        HRESULT hRes = m_pSti->GetDeviceList(devices);
        if (hRes != kS_OK) {
            LogPrintf("dwStiTotal : %d\n", int(devices.size()));
            LogPrintf("Error! S_OK != (hRes = m_pSti->GetDeviceList(&dwStiTotal, &pDevInfo))\n");
            // Found but too busy to answer: the caller then says that no scanner was found.
            if (hRes == kERROR_BUSY)
                LogAndDebugOutput((std::string(kDeviceBusyMessage) + "\n").c_str());
        } else if (devices.empty()) {
            LogPrintf("Error! dwStiTotal==0 // total number of STI devices found\n");
        } else {
            for (size_t index = 0; index < devices.size(); ++index) {
                const StiDeviceInfo& info = devices[index];
                LogPrintf("pInfo is allocated.  dwStiCnt:%d\n", int(index));
                const std::string internalName = ToAnsi(info.internalName);
                LogPrintf("Device Name %s\n", internalName.c_str());
                for (int i = 0;; ++i) {
                    LogPrintf("Get Device Name is : \n");
                    const std::string candidate = DeviceName(i);
                    if (candidate.empty()) {
                        LogAndDebugOutput("That is too bad. The FusionTool could not Conected to Scanner!\n");
                        LogAndDebugOutput("Error ! The Set Device Name is NULL\n");
                        break;
                    }
                    LogPrintf("%s\n", candidate.c_str());
                    const std::string friendlyName = ToAnsi(info.friendlyName);
                    if (CandidateMatches(candidate, friendlyName)) {
                        CStiDevice* device = nullptr;
                        const HRESULT created = m_pSti->CreateDevice(info.internalName, &device);
                        if (created == kS_OK && device) {
                            m_pDevice = device;
                            LogPrintf("The FusionTool is Conected to Scanner ****************\n");
                            m_deviceName = candidate;
                        } else if (created == kERROR_BUSY) {
                            LogAndDebugOutput((std::string(kDeviceBusyMessage) + "\n").c_str());
                        }
                        break;
                    }
                    if (candidate.compare(0, kStiPrefixLength, kStiPrefix) == 0)
                        LogPrintf("That is too bad. The FusionTool could not Conected to Scanner! "
                                  "****************\n");
                }
                if (m_pDevice) {
                    LogPrintf("Connected\n");
                    break;
                }
            }
            LogPrintf("Free Device info\n");

            if (!m_pDevice) {
                LogPrintf("Error! m_pDevice == NULL\n");
            } else {
                LogPrintf("m_pDevice != NULL\n");
                hRes = m_pDevice->LockDevice(kLockTimeoutMs);
                if (hRes != kS_OK) {
                    LogPrintf("Error! S_OK != (hRes = m_pDevice->LockDevice(5 * 1000))\n");
                    // Found but not had: the caller then says that no scanner was found,
                    // which alone would send the user looking for a cable.
                    if (hRes == kWAIT_TIMEOUT)
                        LogAndDebugOutput(
                            "The scanner is in use by another program: its lock was not given within 5 s.\n");
                } else {
                    m_locked = true;
                    LogPrintf("Device Loc Flag become TRUE\n");
                    uint32_t sequence = 0;
                    if (m_pDevice->GetUsbCommandSequence(sequence) != kS_OK)
                        sequence = 2;
                    m_commandSequence = (sequence == 1);
                    if (sequence != 1)
                        return true;
                    hRes = m_pDevice->SetUsbCommandSequence(1);
                    if (hRes == kS_OK)
                        return true;
                    LogPrintf("Error! S_OK != (hRes = "
                              "m_pDevice->SetUsbCommandSequence(CommandSequenceNorvale))\n");
                }
            }
        }
    }
    LogPrintf("UnLoadDevice() is called\n");
    Close();
    return false;
}

void StiTransport::Close()
{
    if (m_pDevice) {
        if (m_locked)
            m_pDevice->UnLockDevice();
        m_locked = false;
        m_pDevice->Release();
        m_pDevice = nullptr;
        m_commandSequence = false;
        m_deviceName.clear();
    }
    Unload();
}

int StiTransport::RescanBus()
{
    Close();
    return Open() ? 1 : 0;
}

// The sense bytes are those of this command's own sense request, copied by the device
// object before another thread's command can run.
void StiTransport::Read(const CommandBlock& block, uint8_t* data, int32_t length)
{
    if (!m_pDevice)
        throw CCmdError::NotConnected();
    uint8_t sense[CStiDevice::kSenseLength] = {};
    CheckResult(m_pDevice->ReadCommand(block.Data(), block.Size(), data, length, sense), sense);
}

void StiTransport::Write(const CommandBlock& block, const uint8_t* data, int32_t length)
{
    if (!m_pDevice)
        throw CCmdError::NotConnected();
    uint8_t sense[CStiDevice::kSenseLength] = {};
    CheckResult(m_pDevice->WriteCommand(block.Data(), block.Size(), data, length, sense), sense);
}

void StiTransport::Execute(const CommandBlock& block)
{
    if (!m_pDevice)
        throw CCmdError::NotConnected();
    uint8_t sense[CStiDevice::kSenseLength] = {};
    CheckResult(m_pDevice->ExecuteCommand(block.Data(), block.Size(), sense), sense);
}

void StiTransport::CheckResult(int32_t result, const uint8_t* sense)
{
    // The request never reached the device: there is no sense data to report, and
    // "Unknown error." would hide that the scanner has gone.
    if (result == kERROR_DEVICE_NOT_CONNECTED)
        throw CCmdError::NotConnected();
    // The device link dropped a device that fell silent; its later requests fail at once.
    if (result == kERROR_TIMEOUT)
        throw CCmdError("The scanner did not answer within " +
                        std::to_string(SocketStillImage::ReplyTimeoutMs() / 1000) +
                        " s; it is treated as disconnected.");
    // The link to the device failed in the middle of the command and was reset (a USB
    // phase error, say): the device's sense data say nothing about it.
    if (result == kERROR_IO_DEVICE)
        throw CCmdError(
            "The transfer to the scanner failed and its link was reset; the command did not complete.");
    if (result < 0)
        throw CCmdError::FromSense(sense, CStiDevice::kSenseLength);
}
