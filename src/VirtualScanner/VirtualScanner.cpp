#include "VirtualScanner/VirtualScanner.h"

#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/FirmwareModel.h"
#include "VirtualScanner/StateFile.h"
#include "VirtualScanner/TraceWriter.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Deferred changes (flash chunks, working values) are written once this long has passed
// without another one, and at the latest this long after the first of them.
constexpr std::chrono::milliseconds kSaveDelay(200);
constexpr std::chrono::milliseconds kSaveLatest(1000);
// A state file that could not be written is tried again after this long.
constexpr std::chrono::milliseconds kSaveRetry(1000);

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
    std::optional<Clock::time_point> returnAt;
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

    // Held while listeners run, so that a removed listener is never called afterwards;
    // recursive so that a listener may remove itself.
    std::recursive_mutex listenerMutex;
    std::map<int, PresenceListener> listeners;
    int nextListenerId = 1;

    int ReconnectDelayMs() const { return faults.slowReconnectMs.value_or(options.reconnectDelayMs); }
    void Run();
    void Announce(bool present);
    // Writes the state file; with onlyIfDirty nothing happens when the file is up to date.
    // A failed write is tried again later; the error is thrown.
    void Save(bool onlyIfDirty = false);
    // Save for the device's own use: an error is reported on stderr.
    void SaveReporting();
    // Under the lock: a deferred change was made now.
    void Defer(Clock::time_point now);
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
    try {
        StateFile::Save(options.stateFile, snapshot);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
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
}

void VirtualScanner::Impl::SaveReporting()
{
    try {
        Save(true);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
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
        const Clock::time_point now = Clock::now();
        if (returnAt && now >= *returnAt) {
            returnAt.reset();
            present = true;
            ++generation;
            lock.unlock();
            Announce(true);
            lock.lock();
            continue;
        }
        if (saveAt && now >= *saveAt) {
            saveAt.reset(); // a failed write arms its own retry
            lock.unlock();
            SaveReporting();
            lock.lock();
            continue;
        }
        std::optional<Clock::time_point> next = returnAt;
        if (saveAt && (!next || *saveAt < *next)) {
            next = saveAt;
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
    if (options.reconnectDelayMs < 0) {
        throw std::runtime_error("virtual scanner: the reconnect delay must not be negative");
    }
    d.faults = FaultSet::Parse(options.faults);
    DeviceState state = DeviceState::Factory();
    bool loaded = false;
    if (!options.stateFile.empty()) {
        loaded = StateFile::Load(options.stateFile, state);
    }
    state.bootProgram = options.startInBootProgram || (loaded && state.bootProgram);
    const char* serial = reinterpret_cast<const char*>(state.parameterPage.data() + 108);
    d.internalName = "vscanner-" + options.model + "-" + std::string(serial, strnlen(serial, 16));
    d.options = std::move(options);
    d.model = std::make_unique<FirmwareModel>(d.options, d.faults, std::move(state));
    if (!d.options.traceFile.empty()) {
        d.trace = std::make_unique<TraceWriter>(d.options.traceFile);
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
    try {
        m_impl->Save();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    }
}

bool VirtualScanner::ValidateFault(const std::string& fault, std::string& error)
{
    FaultSet faults;
    return faults.Add(fault, error);
}

namespace {
thread_local EscapeRecordNote t_escapeNote;
}

void VirtualScanner::NoteEscapeRecord(EscapeRecordNote note)
{
    t_escapeNote = std::move(note);
}

ScsiResult VirtualScanner::Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                   const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength)
{
    const EscapeRecordNote escape = std::exchange(t_escapeNote, EscapeRecordNote{});
    Impl& d = *m_impl;
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.present) {
        ScsiResult gone;
        gone.offBus = true;
        gone.checkCondition = true;
        gone.sense = FirmwareModel::Sense(2, 0x04, 0x00);
        return gone;
    }
    FirmwareModel::Outcome outcome =
        d.model->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    if (d.trace) {
        d.trace->Record(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength, outcome.result,
                        &escape);
    }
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
    if (outcome.leaveBus) {
        d.present = false;
        d.departurePending = true;
        if (!d.faults.noReconnect) {
            d.returnAt = now + std::chrono::milliseconds(d.ReconnectDelayMs());
        }
        wake = true;
    }
    lock.unlock();
    if (wake) {
        d.wake.notify_all();
    }
    if (saveNow) {
        d.SaveReporting();
    }
    return std::move(outcome.result);
}

bool VirtualScanner::Present() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->present;
}

uint64_t VirtualScanner::Generation() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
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
    m_impl->Save();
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
