/*
 * Sends reads, writes, plain commands, bus rescans and the close to one of two owned bindings,
 * picked by m_useSti. Open sets that flag by trying the first binding and falling back to the
 * second, so the flag must stay as it is from an open to its close. Bindings made by the default
 * constructor call back into the link for candidate names.
 */
#include "Scanner/ScannerLink.h"

#include "DeviceLink/Aspi/AspiTransport.h"
#include "DeviceLink/StillImage/StiTransport.h"

// Delegating first sets up m_clock and the other members. The lambda keeps this, so the link must
// outlive its bindings.
ScannerLink::ScannerLink() : ScannerLink(nullptr, nullptr)
{
    // The bindings ask the link for the candidate names.
    auto names = [this](int index) { return DeviceName(index); };
    m_sti = std::make_unique<StiTransport>(names);
    m_aspi = std::make_unique<AspiTransport>(names);
}

ScannerLink::ScannerLink(std::unique_ptr<DeviceTransport> sti, std::unique_ptr<DeviceTransport> aspi)
    : m_sti(std::move(sti)), m_aspi(std::move(aspi)), m_clock(ProcessClockShared())
{
}

ScannerLink::~ScannerLink() = default;

void ScannerLink::SetClock(std::shared_ptr<HostClock> clock)
{
    // A null clock selects the process clock, so Clock() can dereference m_clock unchecked.
    m_clock = clock ? std::move(clock) : ProcessClockShared();
}

DeviceTransport& ScannerLink::Active()
{
    return m_useSti ? *m_sti : *m_aspi;
}

void ScannerLink::AddCandidateNames(const std::vector<std::string>& names)
{
    m_candidates.insert(m_candidates.end(), names.begin(), names.end());
}

std::string ScannerLink::DeviceName(int index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || size_t(index) >= m_candidates.size())
        return {};
    return m_candidates[size_t(index)];
}

bool ScannerLink::Open()
{
    m_useSti = true;
    m_open = m_sti->Open();
    if (!m_open) {
        // The flag stays false when both fail, so later calls go to the SCSI binding.
        m_useSti = false;
        m_open = m_aspi->Open();
    }
    return m_open;
}

void ScannerLink::Close()
{
    m_open = false;
    Active().Close();
}

void ScannerLink::Read(const CommandBlock& block, uint8_t* data, int32_t length)
{
    Active().Read(block, data, length);
}

void ScannerLink::Write(const CommandBlock& block, const uint8_t* data, int32_t length)
{
    Active().Write(block, data, length);
}

void ScannerLink::Execute(const CommandBlock& block)
{
    Active().Execute(block);
}

int ScannerLink::RescanBus()
{
    return Active().RescanBus();
}

// The still-image binding keeps the whole candidate name it matched, the SCSI binding
// the name without its "ASPI\\" prefix.
std::string ScannerLink::OpenedDeviceName()
{
    DeviceTransport& transport = Active();
    if (auto* sti = dynamic_cast<StiTransport*>(&transport))
        return sti->OpenedDeviceName();
    if (auto* aspi = dynamic_cast<AspiTransport*>(&transport))
        return aspi->OpenedDeviceName();
    // An injected binding of another type has no name to give.
    return {};
}
