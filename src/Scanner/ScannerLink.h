#pragma once

// The way to the scanner: the still-image binding and the SCSI (ASPI) binding, of which
// one is active. Opening tries the still-image binding first and the SCSI one after it;
// the one that opened carries every command until the next Open. The link keeps the
// candidate device names that the bindings match devices against, and the clock that
// the waits for this scanner pass on (Base/Clock.h).

#include "Base/Clock.h"
#include "DeviceLink/DeviceTransport.h"

#include <memory>
#include <string>
#include <vector>

class ScannerLink : public DeviceTransport {
public:
    // The still-image and the SCSI binding; nothing is opened.
    ScannerLink();
    // The two bindings given (tests inject recording fakes here).
    ScannerLink(std::unique_ptr<DeviceTransport> sti, std::unique_ptr<DeviceTransport> aspi);
    ~ScannerLink() override;
    ScannerLink(const ScannerLink&) = delete;
    ScannerLink& operator=(const ScannerLink&) = delete;

    void AddCandidateNames(const std::vector<std::string>& names);
    const std::vector<std::string>& CandidateNames() const { return m_candidates; }
    std::string DeviceName(int index) override; // the index-th candidate name, "" past the end

    // Still-image first, then SCSI; decides which binding is active.
    bool Open() override;
    void Close() override;
    // Between an Open that succeeded and the next Close.
    bool IsOpen() const { return m_open; }
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override;
    void Write(const CommandBlock& block, const uint8_t* data, int32_t length) override;
    void Execute(const CommandBlock& block) override;
    int RescanBus() override;

    bool UseSti() const { return m_useSti; }
    void SetUseSti(bool useSti) { m_useSti = useSti; }
    // The candidate that the active binding matched when it opened (whole for the
    // still-image binding, without its "ASPI\\" prefix for the SCSI one).
    std::string OpenedDeviceName();

    // The clock of the waits for this scanner: the process's clock when the link was made.
    HostClock& Clock() const { return *m_clock; }
    void SetClock(std::shared_ptr<HostClock> clock);

private:
    DeviceTransport& Active();

    std::unique_ptr<DeviceTransport> m_sti;
    std::unique_ptr<DeviceTransport> m_aspi;
    bool m_useSti = true;
    bool m_open = false;
    std::vector<std::string> m_candidates;
    std::shared_ptr<HostClock> m_clock;
};
