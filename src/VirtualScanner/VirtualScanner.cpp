#include "VirtualScanner/VirtualScanner.h"

#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/FirmwareModel.h"
#include "VirtualScanner/SheetKinds.h"
#include "VirtualScanner/StateFile.h"
#include "VirtualScanner/StateFileLock.h"
#include "VirtualScanner/TraceWriter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
// Deferred changes (flash chunks, working values) are written once this long has passed
// without another one, and at the latest this long after the first of them.
constexpr std::chrono::milliseconds kSaveDelay(200);
constexpr std::chrono::milliseconds kSaveLatest(1000);
// A state file that could not be written is tried again after this long.
constexpr std::chrono::milliseconds kSaveRetry(1000);
// How long a command, or a save at the end, waits for another process that holds the
// state file.
constexpr int kClaimTimeoutMs = 5000;
// How often the device's thread looks at a clock of the options while it is off the bus.
constexpr std::chrono::milliseconds kClockStep(2);

} // namespace

struct VirtualScanner::Impl {
    VirtualScannerOptions options;
    FaultSet faults;
    std::string internalName;

    mutable std::mutex mutex; // the device: model, trace, presence, timers
    std::unique_ptr<FirmwareModel> model;
    std::unique_ptr<TraceWriter> trace;
    bool present = true;
    uint64_t generation = 1;

    std::condition_variable wake;
    bool stopping = false;
    bool departurePending = false;
    bool arrivalPending = false;
    // When the device comes back onto the bus, on the device's clock (DeviceMs).
    std::optional<int64_t> returnAtMs;
    // The state file: whether the device holds changes that are not on disk, when the
    // worker writes the deferred ones, since when they wait, and whether flash chunks
    // are among them (their run ends with the next command of another kind) or are
    // being written just now.
    bool dirty = false;
    std::optional<Clock::time_point> saveAt;
    std::optional<Clock::time_point> pendingSince;
    bool flashRun = false;
    bool flashSaving = false;
    std::thread worker;

    std::mutex saveMutex; // one writer of the state file at a time

    // The state file shared with other processes: its lock, held while a host has the
    // device locked (claims), for each command, and while changes wait to be written.
    StateFileLock fileLock;
    std::mutex claimMutex; // one taking of the lock at a time
    int claims = 0;        // under mutex, as the three below
    bool lockHeld = false;
    StateFile::Identity known; // the version of the file the state was read from or written to
    std::string stateError;    // why the last write failed; empty after a good one

    // Held while listeners run, so that a removed listener is never called afterwards;
    // recursive so that a listener may remove itself.
    std::recursive_mutex listenerMutex;
    std::map<int, PresenceListener> listeners;
    int nextListenerId = 1;

    int ReconnectDelayMs() const { return faults.slowReconnectMs.value_or(options.reconnectDelayMs); }
    // The device's time: the clock of the options, or the steady clock.
    int64_t DeviceMs() const { return options.clockMs ? options.clockMs() : SteadyClockMs(); }
    // Under the lock: a device whose time off the bus has passed is back (announced by
    // the device's thread). Asked whenever the host looks, so that a clock that jumps
    // finds the device where its time says.
    void CatchUp();
    void Run();
    void Announce(bool present);
    // Writes the state file; with onlyIfDirty nothing happens when the file is up to date.
    // A failed write is tried again later; the error is thrown.
    void Save(bool onlyIfDirty = false);
    // Save for the device's own use: an error is reported on stderr.
    void SaveReporting();
    // Under the lock: a deferred change was made now.
    void Defer(Clock::time_point now);
    // Takes the state file for this process (counted), reading it again when another
    // process has written it since; false with a message when it is not had in time.
    bool Claim(int timeoutMs, std::string& error);
    // Ends a claim; with flush, the changes that wait are written when it was the last.
    void Release(bool flush);
    // Lets other processes have the file once nothing holds it and nothing waits.
    void UnlockIfIdle();
};

void VirtualScanner::Impl::Announce(bool nowPresent)
{
    std::lock_guard<std::recursive_mutex> guard(listenerMutex);
    // A copy: a listener may add or remove listeners while it runs.
    const std::map<int, PresenceListener> current = listeners;
    for (const auto& [id, listener] : current) {
        if (listeners.count(id)) {
            listener(nowPresent);
        }
    }
}

void VirtualScanner::Impl::Save(bool onlyIfDirty)
{
    if (options.stateFile.empty()) {
        return;
    }
    // The snapshot is taken under the writer's lock, so files are written in the order of
    // their snapshots and the last one written holds the latest state.
    std::lock_guard<std::mutex> saving(saveMutex);
    DeviceState snapshot;
    bool withFlash = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (onlyIfDirty && !dirty) {
            return;
        }
        snapshot = model->State();
        withFlash = flashRun;
        dirty = false;
        saveAt.reset();
        pendingSince.reset();
        flashRun = false;
        flashSaving = withFlash;
    }
    StateFile::Identity written;
    try {
        StateFile::Save(options.stateFile, snapshot, &written);
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Said once, not on every retry.
            if (stateError != e.what() && options.reportStateErrors) {
                std::cerr << e.what() << '\n';
            }
            stateError = e.what();
            dirty = true;
            flashRun = flashRun || withFlash;
            flashSaving = false;
            if (!saveAt) {
                saveAt = Clock::now() + kSaveRetry;
            }
        }
        wake.notify_all();
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex);
    flashSaving = false;
    known = written;
    stateError.clear();
}

bool VirtualScanner::Impl::Claim(int timeoutMs, std::string& error)
{
    if (options.stateFile.empty()) {
        return true;
    }
    std::lock_guard<std::mutex> taking(claimMutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lockHeld) {
            ++claims;
            return true;
        }
    }
    if (!fileLock.Lock(timeoutMs)) {
        error = "virtual scanner: the state file \"" + options.stateFile +
                "\" is in use by another process (waited " + std::to_string(timeoutMs) + " ms)";
        return false;
    }
    // Nothing waits to be written while the lock is not held, so the file's state is
    // taken whole when another process has written it meanwhile.
    const StateFile::Identity now = StateFile::Stat(options.stateFile);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed = now.size >= 0 && !(now == known);
    }
    if (changed) {
        DeviceState state;
        StateFile::Identity identity;
        try {
            StateFile::Load(options.stateFile, state, &identity);
        } catch (const std::exception& e) {
            fileLock.Unlock();
            error = e.what();
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        model->SetState(std::move(state));
        known = identity;
    }
    std::lock_guard<std::mutex> lock(mutex);
    lockHeld = true;
    ++claims;
    return true;
}

void VirtualScanner::Impl::Release(bool flush)
{
    if (options.stateFile.empty()) {
        return;
    }
    bool save = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (claims > 0) {
            --claims;
        }
        save = flush && claims == 0 && dirty;
    }
    if (save) {
        SaveReporting();
    }
    UnlockIfIdle();
}

void VirtualScanner::Impl::UnlockIfIdle()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (lockHeld && claims == 0 && !dirty && !flashSaving) {
        fileLock.Unlock();
        lockHeld = false;
    }
}

void VirtualScanner::Impl::SaveReporting()
{
    try {
        Save(true);
    } catch (const std::exception&) {
        // reported by Save; tried again
    }
}

void VirtualScanner::Impl::Defer(Clock::time_point now)
{
    dirty = true;
    if (!pendingSince) {
        pendingSince = now;
    }
    saveAt = std::min(now + kSaveDelay, *pendingSince + kSaveLatest);
}

void VirtualScanner::Impl::CatchUp()
{
    if (!returnAtMs || DeviceMs() < *returnAtMs)
        return;
    returnAtMs.reset();
    present = true;
    ++generation;
    arrivalPending = true;
    wake.notify_all();
}

// The device's own thread: announces departures and returns, and writes the state file.
void VirtualScanner::Impl::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (departurePending) {
            departurePending = false;
            lock.unlock();
            Announce(false);
            lock.lock();
            continue;
        }
        CatchUp();
        if (arrivalPending) {
            arrivalPending = false;
            lock.unlock();
            Announce(true);
            lock.lock();
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (saveAt && now >= *saveAt) {
            saveAt.reset(); // a failed write arms its own retry
            lock.unlock();
            SaveReporting();
            UnlockIfIdle();
            lock.lock();
            continue;
        }
        std::optional<Clock::time_point> next = saveAt;
        if (returnAtMs) {
            // A clock of the options is followed in short steps; the steady one is waited for.
            const Clock::time_point back = options.clockMs
                                               ? now + kClockStep
                                               : Clock::time_point(std::chrono::milliseconds(*returnAtMs));
            if (!next || back < *next)
                next = back;
        }
        if (next) {
            wake.wait_until(lock, *next);
        } else {
            wake.wait(lock);
        }
    }
}

VirtualScanner::VirtualScanner(VirtualScannerOptions options) : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    if (options.model != "KV-70" && options.model != "KV-30") {
        throw std::runtime_error("virtual scanner: unknown model \"" + options.model + "\" (KV-70 or KV-30)");
    }
    if (options.bootRevision.empty() || options.bootRevision[0] != 'B') {
        throw std::runtime_error("virtual scanner: the boot revision \"" + options.bootRevision +
                                 "\" must begin with \"B\"");
    }
    if (!MakePageGenerator(options.sheet)) {
        throw std::runtime_error("virtual scanner: unknown sheet \"" + options.sheet + "\" (chart or white)");
    }
    if (options.reconnectDelayMs < 0) {
        throw std::runtime_error("virtual scanner: the reconnect delay must not be negative");
    }
    d.faults = FaultSet::Parse(options.faults);
    DeviceState state = DeviceState::Factory();
    bool loaded = false;
    if (!options.stateFile.empty()) {
        // Read without the lock: every writer replaces the file whole, so it is always
        // one complete version. The lock file must be usable before any command runs.
        loaded = StateFile::Load(options.stateFile, state, &d.known);
        std::string error;
        if (!d.fileLock.Open(options.stateFile, error)) {
            throw std::runtime_error(error);
        }
    }
    state.bootProgram = options.startInBootProgram || (loaded && state.bootProgram);
    const char* serial = reinterpret_cast<const char*>(state.parameterPage.data() + 108);
    d.internalName = "vscanner-" + options.model + "-" + std::string(serial, strnlen(serial, 16));
    d.options = std::move(options);
    d.model = std::make_unique<FirmwareModel>(d.options, d.faults, std::move(state));
    if (!d.options.traceFile.empty()) {
        d.trace = std::make_unique<TraceWriter>(d.options.traceFile);
        if (!d.options.traceRun.program.empty())
            d.trace->RecordRun(d.options.traceRun.program, d.options.traceRun.version,
                               d.options.traceRun.arguments);
    }
    d.worker = std::thread([&d] { d.Run(); });
}

VirtualScanner::~VirtualScanner()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    m_impl->worker.join();
    // What waits is written; a new device writes its first file.
    Impl& d = *m_impl;
    bool needed = false;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        needed = d.dirty || d.known.size < 0;
    }
    if (d.options.stateFile.empty() || !needed) {
        return;
    }
    std::string error;
    if (!d.Claim(kClaimTimeoutMs, error)) {
        std::cerr << error << '\n';
        return;
    }
    // Nobody reads StateError() after this: a new error is said here.
    d.options.reportStateErrors = true;
    try {
        d.Save();
    } catch (const std::exception&) {
        // reported by Save
    }
    d.Release(false);
}

bool VirtualScanner::ValidateFault(const std::string& fault, std::string& error)
{
    FaultSet faults;
    return faults.Add(fault, error);
}

// The list is the one the message for an unknown kind gives, so the two never differ.
std::string VirtualScanner::FaultKinds()
{
    std::string error;
    ValidateFault("", error);
    const size_t begin = error.find("known: ");
    const size_t end = error.rfind(')');
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "see the virtual scanner's README";
    return error.substr(begin + 7, end - begin - 7);
}

namespace {
thread_local EscapeRecordNote t_escapeNote;
}

void VirtualScanner::NoteEscapeRecord(EscapeRecordNote note)
{
    t_escapeNote = std::move(note);
}

ScsiResult VirtualScanner::Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                   const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                                   uint8_t* dataInBuffer)
{
    const EscapeRecordNote escape = std::exchange(t_escapeNote, EscapeRecordNote{});
    Impl& d = *m_impl;
    // Every command runs with the state file held (a host's claim covers its session).
    std::string claimError;
    if (!d.Claim(kClaimTimeoutMs, claimError)) {
        std::cerr << claimError << '\n';
        ScsiResult busy;
        busy.checkCondition = true;
        busy.sense = FirmwareModel::Sense(2, 0x04, 0x00);
        return busy;
    }
    struct ReleaseClaim {
        Impl& d;
        ~ReleaseClaim() { d.Release(false); }
    } releaseClaim{d};
    std::unique_lock<std::mutex> lock(d.mutex);
    d.CatchUp();
    if (!d.present) {
        ScsiResult gone;
        gone.offBus = true;
        gone.checkCondition = true;
        gone.sense = FirmwareModel::Sense(2, 0x04, 0x00);
        return gone;
    }
    FirmwareModel::Outcome outcome =
        d.model->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength, dataInBuffer);
    auto recordTrace = [&] {
        if (d.trace) {
            d.trace->Record(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength, outcome.result,
                            &escape);
        }
    };
    bool wake = false;
    bool saveNow = false;
    const Clock::time_point now = Clock::now();
    if (!d.options.stateFile.empty()) {
        using Persistence = FirmwareModel::Persistence;
        // Stored values are on disk before the host sees the status. Flash chunks come in
        // runs of many commands; they are written when the run ends (the next command of
        // another kind, or a pause), so a run costs one write, not one per chunk. Working
        // values follow a pause too.
        if (outcome.persist == Persistence::Now || outcome.leaveBus) {
            d.dirty = true;
            saveNow = true;
        } else if (outcome.persist == Persistence::Flash || outcome.persist == Persistence::Working) {
            d.Defer(now);
            d.flashRun = d.flashRun || outcome.persist == Persistence::Flash;
            wake = true;
        }
        // The run has ended; if the worker is writing it just now, saving waits for that.
        if ((d.flashRun || d.flashSaving) && outcome.persist != Persistence::Flash) {
            saveNow = true;
        }
    }
    if (!saveNow) {
        recordTrace();
    }
    if (outcome.leaveBus) {
        d.present = false;
        d.departurePending = true;
        // no-reconnect=reset: back after the boot command, gone after a reset.
        if (!d.faults.noReconnect && !(d.faults.noReconnectAfterReset && !d.model->BootProgram())) {
            d.returnAtMs = d.DeviceMs() + d.ReconnectDelayMs();
        }
        wake = true;
    }
    lock.unlock();
    if (wake) {
        d.wake.notify_all();
    }
    if (saveNow) {
        // A change that cannot be stored fails the command that made it (or that ended
        // the run of flash chunks): a write error, as a device whose non-volatile memory
        // fails to take a write reports it.
        bool stored = true;
        try {
            d.Save(true);
        } catch (const std::exception&) {
            stored = false; // reported by Save
        }
        lock.lock();
        if (!stored) {
            outcome.result.checkCondition = true;
            outcome.result.sense = FirmwareModel::Sense(3, 0x0C, 0x00);
            outcome.result.dataIn.clear();
            outcome.result.dataInPlaced = 0;
            d.model->KeepSense(outcome.result.sense);
        }
        recordTrace();
        lock.unlock();
    }
    return std::move(outcome.result);
}

bool VirtualScanner::Present() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->CatchUp();
    return m_impl->present;
}

uint64_t VirtualScanner::Generation() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->CatchUp();
    return m_impl->generation;
}

bool VirtualScanner::BootProgramRunning() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->model->BootProgram();
}

std::string VirtualScanner::FriendlyName() const
{
    return "NORVALE " + m_impl->options.model + " USB";
}

std::string VirtualScanner::InternalName() const
{
    return m_impl->internalName;
}

int VirtualScanner::AddPresenceListener(PresenceListener listener)
{
    std::lock_guard<std::recursive_mutex> guard(m_impl->listenerMutex);
    const int id = m_impl->nextListenerId++;
    m_impl->listeners.emplace(id, std::move(listener));
    return id;
}

void VirtualScanner::RemovePresenceListener(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_impl->listenerMutex);
    m_impl->listeners.erase(id);
}

void VirtualScanner::SaveState()
{
    Impl& d = *m_impl;
    std::string error;
    if (!d.Claim(kClaimTimeoutMs, error)) {
        throw std::runtime_error(error);
    }
    struct ReleaseClaim {
        Impl& d;
        ~ReleaseClaim() { d.Release(false); }
    } releaseClaim{d};
    d.Save();
}

bool VirtualScanner::ClaimState(int timeoutMs, std::string* error)
{
    std::string message;
    const bool claimed = m_impl->Claim(timeoutMs, message);
    if (!claimed && error) {
        *error = message;
    }
    return claimed;
}

void VirtualScanner::ReleaseState()
{
    m_impl->Release(true);
}

std::string VirtualScanner::StateError() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->stateError;
}

int VirtualScanner::FeederSheets() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->model->FeederSheets();
}

void VirtualScanner::SetFeederSheets(int sheets)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->model->SetFeederSheets(sheets);
}

void VirtualScanner::SetSheetLength(double mm)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->model->Paper().SetSheetLength(mm);
}

void VirtualScanner::SetDoorOpen(bool open)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->model->SetDoorOpen(open);
}

void VirtualScanner::SetCoverOpen(bool open)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->model->SetCoverOpen(open);
}

VirtualScanner::PaperView VirtualScanner::Paper() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    PaperPath& paper = m_impl->model->Paper();
    PaperView view;
    view.traySheets = paper.TraySheets();
    view.sheetInPath = paper.SheetInPath();
    view.leadingEdgeMm = paper.LeadingEdge();
    view.sheetsOut = paper.SheetsOut();
    view.doorOpen = paper.DoorOpen();
    view.coverOpen = paper.CoverOpen();
    return view;
}
