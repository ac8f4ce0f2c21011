// The scanner object with its two real bindings.
#include "Scanner/Scanner.h"

#include "DeviceLink/AspiTransport.h"
#include "DeviceLink/StiTransport.h"

CScanner::CScanner() : CScanner(nullptr, nullptr)
{
    // The bindings ask the scanner object for the candidate names.
    auto names = [this](int index) { return DeviceName(index); };
    m_sti = std::make_unique<StiTransport>(names);
    m_aspi = std::make_unique<AspiTransport>(names);
}

// The still-image binding keeps the whole candidate name it matched. The SCSI binding
// opens no device yet, so it has no name to report.
std::string CScanner::CurrentDeviceName(DeviceTransport& transport)
{
    if (auto* sti = dynamic_cast<StiTransport*>(&transport))
        return sti->OpenedDeviceName();
    return {};
}
