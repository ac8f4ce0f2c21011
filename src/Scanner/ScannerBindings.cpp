// The scanner object with its two real bindings.
#include "Scanner/Scanner.h"

#include "DeviceLink/Aspi/AspiTransport.h"
#include "DeviceLink/StillImage/StiTransport.h"

CScanner::CScanner() : CScanner(nullptr, nullptr)
{
    // The bindings ask the scanner object for the candidate names.
    auto names = [this](int index) { return DeviceName(index); };
    m_sti = std::make_unique<StiTransport>(names);
    m_aspi = std::make_unique<AspiTransport>(names);
}

// The still-image binding keeps the whole candidate name it matched, the SCSI binding
// the name without its "ASPI\\" prefix.
std::string CScanner::CurrentDeviceName(DeviceTransport& transport)
{
    if (auto* sti = dynamic_cast<StiTransport*>(&transport))
        return sti->OpenedDeviceName();
    if (auto* aspi = dynamic_cast<AspiTransport*>(&transport))
        return aspi->OpenedDeviceName();
    return {};
}
