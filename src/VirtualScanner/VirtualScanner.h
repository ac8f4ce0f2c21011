#pragma once

// A firmware model of the KV-30/KV-70 scanner: it decodes command blocks and answers
// them as the device would, with check conditions carrying fixed-format sense data.
// The still-image layer (in-process, or tovik-vscanner over a socket) carries the
// command blocks to it. Thread-safe: every call takes the device's own lock.

#include "VirtualScanner/ScsiResult.h"
#include "VirtualScanner/VirtualScannerOptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VirtualScanner {
public:
    // The still-image layer notes the escape record on the calling thread just before
    // it calls Execute; that Execute shows it in its trace line. An empty note clears it.
    static void NoteEscapeRecord(EscapeRecordNote note);

    explicit VirtualScanner(VirtualScannerOptions options = {});
    ~VirtualScanner();
    VirtualScanner(const VirtualScanner&) = delete;
    VirtualScanner& operator=(const VirtualScanner&) = delete;

    // Checks a fault ("motor-error=0E30"); false with a message when it is unknown
    // or its value is malformed.
    static bool ValidateFault(const std::string& fault, std::string& error);
    // The fault kinds with their values, for a program's help ("motor-error=CODE, ...").
    static std::string FaultKinds();

    // One command block with its data phase. dataInLength is the allocation the host
    // offers for a data-in command. With dataInBuffer (room for dataInLength bytes), the
    // image data of a read are written there as they are made (dataInPlaced counts
    // them); other data in still come in dataIn.
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength, uint8_t* dataInBuffer = nullptr);

    // On the bus? After boot and reset the device leaves for reconnectDelayMs of its clock.
    bool Present() const;
    // Counts the times the device has come onto the bus; a handle opened in an earlier
    // generation is stale.
    uint64_t Generation() const;
    bool BootProgramRunning() const;

    std::string FriendlyName() const; // "NORVALE KV-70 USB"
    std::string InternalName() const; // stable name of this device

    // Called (on a thread of the device) whenever the device leaves or joins the bus.
    using PresenceListener = std::function<void(bool present)>;
    int AddPresenceListener(PresenceListener listener);
    void RemovePresenceListener(int id);

    // Writes the state file now. It is also written by Execute before it returns the
    // status of a command that changed a stored value or restarted the device, when a run
    // of flash commands ends (or pauses for 200 ms), 200 ms after the last change of a
    // working value, when the last claim ends, and at destruction when changes wait or
    // there is no file yet. Throws std::runtime_error when the file cannot be written.
    // A command whose change cannot be written fails with sense 3/0x0C/0x00.
    void SaveState();

    // Several processes may share one state file. A host holds it from the lock of the
    // device to its unlock: the claim takes an advisory lock (waiting up to timeoutMs
    // for another process), reads the file again when another process has written it
    // since, and keeps it until ReleaseState, which writes what waits. Commands outside
    // a claim take the file each for themselves. Claims nest; true without a state file.
    bool ClaimState(int timeoutMs, std::string* error = nullptr);
    void ReleaseState();
    // Why the last write of the state file failed; empty once a write has succeeded.
    std::string StateError() const;

    // The operator's side of the feeder: sheets waiting in the input tray.
    int FeederSheets() const;
    void SetFeederSheets(int sheets);
    // Length of the sheets in the tray, in millimetres (letter paper at start).
    void SetSheetLength(double mm);
    // The door and the cover. Opening either stops the motors; the door-open and
    // cover-open faults keep theirs open.
    void SetDoorOpen(bool open);
    void SetCoverOpen(bool open);

    // What the paper path holds now, as the operator would see it.
    struct PaperView {
        int traySheets = 0;
        bool sheetInPath = false;
        double leadingEdgeMm = 0; // of the sheet in the path
        int sheetsOut = 0;        // delivered to the output tray
        bool doorOpen = false;
        bool coverOpen = false;
    };
    PaperView Paper() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
