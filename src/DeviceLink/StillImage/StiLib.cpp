#include "DeviceLink/StillImage/StiLib.h"

#include "Base/AutoResetEvent.h"
#include "Base/SpinYield.h"
#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

// The escape records are always built in the 64-bit layout: it carries no addresses,
// so the same bytes reach the in-process device and cross a socket unchanged. There
// is no 32-bit emulation to ask about on Linux (no "IsWow64Process"), so the layout is
// not chosen per call.

namespace {

// How long a thread that hands a request over, or waits for the next one, keeps looking
// before it sleeps. A command's answer, and the next command of a run of them, usually
// come within this time; waking a sleeping thread instead costs far more than the
// command itself.
constexpr std::chrono::microseconds kSpinTime(200);
// How often a thread that looks offers its processor. The thread it waits for may be
// waiting for this processor (more runnable threads than processors); a yield that lets
// another thread run says so, and the looking thread then sleeps instead. Each yield is a
// system call and a pass through the scheduler, and a store that comes meanwhile is seen
// only after it: offered every few microseconds, not between every few looks, a
// hand-over costs a look, not a yield.
constexpr std::chrono::microseconds kYieldEvery(4);
constexpr int kPausesPerLook = 16;
// The cache line: what one thread writes and another reads is kept off the lines that
// either writes for itself.
constexpr size_t kLine = 64;

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Looks at ready() for kSpinTime, or until a yield lets another thread run; true when it
// held by then.
template <typename Ready> bool SpinUntil(const Ready& ready)
{
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + kSpinTime;
    auto nextYield = start + kYieldEvery;
    for (;;) {
        for (int i = 0; i < kPausesPerLook; ++i) {
            if (ready())
                return true;
            SpinPause();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return ready();
        if (now < nextYield)
            continue;
        // Once another thread has run meanwhile, the processor is shared and the caller
        // sleeps instead.
        if (YieldGaveWay())
            return ready();
        nextYield = std::chrono::steady_clock::now() + kYieldEvery;
    }
}

constexpr uint32_t kMessageQuit = 0x8001;
constexpr uint32_t kMessageRequest = 0x8002;

// A message on its way: a request, whose caller waits until done is set, or the quit. The
// worker touches a request for the last time when it sets done; the caller may let it go
// as soon as it sees that. Two cache lines, the answer in the second with what the
// worker writes.
struct alignas(kLine) Envelope {
    uint32_t id = kMessageRequest;
    StiRequest request;
    Envelope* next = nullptr; // the one posted before it, while posted
    std::atomic<bool> done{false};
    HRESULT result = kE_FAIL;
};

std::mutex g_instanceMutex;
CStiLib* g_instance = nullptr;

// Set while an automatic REQUEST SENSE is under way, so that its own failure does not
// start another one. One flag for the process.
std::atomic<bool> g_senseRequestRunning{false};

constexpr uint8_t kRequestSense[6] = {0x03, 0x00, 0x00, 0x00, 0x0E, 0x00};

template <typename T> T* Arg(const StiRequest& request, size_t index)
{
    return reinterpret_cast<T*>(request.args[index]);
}

} // namespace

// The members are grouped by who writes them, each group on cache lines of its own, so
// that a hand-over moves only the lines it must: the posted list and the envelope.
struct CStiLib::Worker {
    // What callers have posted and the worker has not taken yet, the newest first: a caller
    // posts with one atomic exchange, and the worker takes them all with another. No lock
    // is shared on the way of a request unless the worker sleeps.
    alignas(kLine) std::atomic<Envelope*> posted{nullptr};
    // Read at every post; written when the worker starts, ends, sleeps and wakes. The
    // worker sleeps on cv once it has looked for a while; a caller that sees sleeping
    // wakes it. sleeping and posted are both sequentially consistent, so that either the
    // caller sees the worker asleep or the worker sees the request.
    alignas(kLine) std::atomic<bool> accepting{false};
    std::atomic<bool> sleeping{false};
    // The worker's own: taken and not yet run, the oldest first; its thread and its sleep.
    alignas(kLine) Envelope* taken = nullptr;
    std::thread thread;
    std::thread::id threadId;
    std::mutex mutex;
    std::condition_variable cv;
    // Callers that stopped looking and sleep until their request is done; the worker
    // looks at every completion.
    alignas(kLine) std::mutex doneMutex;
    std::condition_variable doneCv;
    int sleepers = 0; // under doneMutex

    // The worker's end of a request.
    void Complete(Envelope& envelope, HRESULT result)
    {
        envelope.result = result;
        bool wake;
        {
            std::lock_guard lock(doneMutex);
            envelope.done.store(true, std::memory_order_release);
            wake = sleepers != 0;
        }
        if (wake)
            doneCv.notify_all();
    }

    // The caller's end: looks for a short while, then sleeps.
    void WaitDone(const Envelope& envelope)
    {
        const auto done = [&envelope] { return envelope.done.load(std::memory_order_acquire); };
        if (SpinUntil(done))
            return;
        std::unique_lock lock(doneMutex);
        ++sleepers;
        doneCv.wait(lock, done);
        --sleepers;
    }

    bool Post(Envelope& envelope)
    {
        if (!accepting.load(std::memory_order_acquire))
            return false;
        if (envelope.id == kMessageQuit)
            accepting.store(false, std::memory_order_release);
        Envelope* head = posted.load(std::memory_order_relaxed);
        do
            envelope.next = head;
        while (!posted.compare_exchange_weak(head, &envelope, std::memory_order_seq_cst,
                                             std::memory_order_relaxed));
        if (sleeping.load(std::memory_order_seq_cst)) {
            // Under the mutex: the wake-up comes after the worker's last look, never
            // between that look and its sleep.
            std::lock_guard lock(mutex);
            cv.notify_one();
        }
        return true;
    }

    Envelope& Next()
    {
        if (!taken) {
            // The next request of a run usually comes at once: look before sleeping.
            const auto any = [this] { return posted.load(std::memory_order_acquire) != nullptr; };
            if (!SpinUntil(any)) {
                std::unique_lock lock(mutex);
                sleeping.store(true, std::memory_order_seq_cst);
                cv.wait(lock, [this] { return posted.load(std::memory_order_seq_cst) != nullptr; });
                sleeping.store(false, std::memory_order_relaxed);
            }
            // Newest first as posted: turned round, the oldest is run first.
            for (Envelope* e = posted.exchange(nullptr, std::memory_order_acquire); e;) {
                Envelope* older = e->next;
                e->next = taken;
                taken = e;
                e = older;
            }
        }
        Envelope& envelope = *taken;
        taken = envelope.next;
        return envelope;
    }
};

CStiLib::CStiLib() = default;

CStiLib::~CStiLib()
{
    StopWorker();
}

CStiLib* CStiLib::Instance()
{
    std::lock_guard lock(g_instanceMutex);
    return g_instance;
}

HRESULT CStiLib::CreateInstance(void* instanceHandle, CStiLib** library)
{
    if (!library)
        return kRPC_E_INVALID_PARAMETER;
    *library = nullptr;
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) {
        auto* created = new CStiLib();
        HRESULT hr = created->StartWorker();
        if (!Failed(hr)) {
            StiRequest request;
            request.type = StiRequestType::kCreateInstance;
            request.args[0] = reinterpret_cast<uintptr_t>(instanceHandle);
            request.args[1] = reinterpret_cast<uintptr_t>(&created->m_stillImage);
            hr = created->Request(request);
        }
        if (Failed(hr)) {
            delete created;
            return hr;
        }
        g_instance = created;
    }
    g_instance->m_refCount.fetch_add(1);
    *library = g_instance;
    return kS_OK;
}

void CStiLib::Release()
{
    std::lock_guard lock(g_instanceMutex);
    if (m_refCount.fetch_sub(1) != 1)
        return;
    StiRequest request;
    request.type = StiRequestType::kReleaseInstance;
    Request(request);
    if (g_instance == this)
        g_instance = nullptr;
    delete this;
}

HRESULT CStiLib::StartWorker()
{
    m_worker = std::make_unique<Worker>();
    Worker* worker = m_worker.get();
    worker->accepting.store(true);
    AutoResetEvent started; // the worker runs and knows its thread
    auto run = [this, worker, &started] {
        worker->threadId = std::this_thread::get_id();
        started.Set();
        for (;;) {
            Envelope& envelope = worker->Next();
            if (envelope.id == kMessageQuit)
                break;
            worker->Complete(envelope, Execute(envelope.request));
        }
    };
    // A thread that cannot be started fails the instance (CreateInstance undoes it)
    // instead of throwing out of the transport's Open.
    try {
        worker->thread = std::thread(run);
    } catch (const std::system_error&) {
        return kE_FAIL;
    }
    started.Wait();
    return kS_OK;
}

void CStiLib::StopWorker()
{
    if (!m_worker)
        return;
    Envelope quit;
    quit.id = kMessageQuit;
    m_worker->Post(quit);
    if (m_worker->thread.joinable())
        m_worker->thread.join();
    m_worker.reset();
}

HRESULT CStiLib::Request(const StiRequest& request)
{
    if (!m_worker)
        return kE_FAIL;
    // A call made from the worker itself (a device callback re-entering the layer)
    // runs in place; posting it would wait for itself.
    if (std::this_thread::get_id() == m_worker->threadId)
        return Execute(request);
    Envelope envelope;
    envelope.request = request;
    if (m_worker->Post(envelope))
        m_worker->WaitDone(envelope);
    return envelope.result;
}

// Runs on the worker thread.
HRESULT CStiLib::Execute(const StiRequest& request)
{
    using namespace StiRequestType;
    if (request.type == kCreateInstance) {
        auto* holder = Arg<std::unique_ptr<IStillImage>>(request, 1);
        if (!holder)
            return kRPC_E_INVALID_PARAMETER;
        return StiCreateInstance(*holder);
    }
    if (!m_stillImage)
        return kE_FAIL;
    switch (request.type) {
    case kReleaseInstance:
        m_stillImage.reset();
        return kS_OK;
    case kGetDeviceList: {
        auto* count = Arg<uint32_t>(request, 0);
        auto* devices = Arg<std::vector<StiDeviceInfo>>(request, 1);
        if (!count || !devices)
            return kRPC_E_INVALID_PARAMETER;
        devices->clear();
        const HRESULT hr = m_stillImage->GetDeviceList(*devices);
        *count = Failed(hr) ? 0 : uint32_t(devices->size());
        return hr;
    }
    case kCreateDevice: {
        auto* name = Arg<const std::string>(request, 0);
        auto* holder = Arg<std::unique_ptr<IStiDevice>>(request, 1);
        if (!holder || !name)
            return kRPC_E_INVALID_PARAMETER;
        return m_stillImage->CreateDevice(*name, *holder);
    }
    case kReleaseDevice: {
        auto* holder = Arg<std::unique_ptr<IStiDevice>>(request, 0);
        if (!holder)
            return kE_FAIL;
        holder->reset();
        return kS_OK;
    }
    case kLockDevice: {
        auto* device = Arg<IStiDevice>(request, 0);
        return device ? device->LockDevice(uint32_t(request.args[1])) : kE_FAIL;
    }
    case kUnLockDevice: {
        auto* device = Arg<IStiDevice>(request, 0);
        return device ? device->UnLockDevice() : kE_FAIL;
    }
    case kEscape: {
        auto* device = Arg<IStiDevice>(request, 0);
        if (!device)
            return kE_FAIL;
        return device->Escape(uint32_t(request.args[1]), Arg<const uint8_t>(request, 2),
                              uint32_t(request.args[3]), Arg<uint8_t>(request, 4), uint32_t(request.args[5]),
                              Arg<uint32_t>(request, 6));
    }
    case kEscapeCommand: {
        auto* device = Arg<IStiDevice>(request, 0);
        if (!device)
            return kE_FAIL;
        return device->EscapeCommand(Arg<const uint8_t>(request, 1), uint32_t(request.args[2]),
                                     Arg<uint8_t>(request, 3), Arg<uint8_t>(request, 4),
                                     uint32_t(request.args[5]), Arg<uint32_t>(request, 6));
    }
    default:
        return kE_FAIL;
    }
}

HRESULT CStiLib::GetDeviceList(std::vector<StiDeviceInfo>& devices)
{
    uint32_t count = 0;
    StiRequest request;
    request.type = StiRequestType::kGetDeviceList;
    request.args[0] = reinterpret_cast<uintptr_t>(&count);
    request.args[1] = reinterpret_cast<uintptr_t>(&devices);
    return Request(request);
}

HRESULT CStiLib::CreateDevice(const std::string& internalName, CStiDevice** device)
{
    if (!device)
        return kRPC_E_INVALID_PARAMETER;
    *device = nullptr;
    std::unique_ptr<IStiDevice> created;
    StiRequest request;
    request.type = StiRequestType::kCreateDevice;
    request.args[0] = reinterpret_cast<uintptr_t>(&internalName);
    request.args[1] = reinterpret_cast<uintptr_t>(&created);
    const HRESULT hr = Request(request);
    if (Failed(hr))
        return hr;
    if (!created)
        return kE_FAIL;
    m_refCount.fetch_add(1);
    *device = new CStiDevice(this, std::move(created));
    return hr;
}

CStiDevice::CStiDevice(CStiLib* library, std::unique_ptr<IStiDevice> device)
    : m_device(std::move(device)), m_library(library)
{
}

CStiDevice::~CStiDevice() = default;

void CStiDevice::AddRef()
{
    m_refCount.fetch_add(1);
}

void CStiDevice::Release()
{
    if (m_refCount.fetch_sub(1) != 1)
        return;
    StiRequest request;
    request.type = StiRequestType::kReleaseDevice;
    request.args[0] = reinterpret_cast<uintptr_t>(&m_device);
    m_library->Request(request);
    CStiLib* library = m_library;
    delete this;
    library->Release();
}

HRESULT CStiDevice::LockDevice(uint32_t timeoutMs)
{
    StiRequest request;
    request.type = StiRequestType::kLockDevice;
    request.args[0] = reinterpret_cast<uintptr_t>(m_device.get());
    request.args[1] = timeoutMs;
    return m_library->Request(request);
}

HRESULT CStiDevice::UnLockDevice()
{
    StiRequest request;
    request.type = StiRequestType::kUnLockDevice;
    request.args[0] = reinterpret_cast<uintptr_t>(m_device.get());
    return m_library->Request(request);
}

HRESULT CStiDevice::Escape(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                           uint32_t* actual)
{
    StiRequest request;
    request.type = StiRequestType::kEscape;
    request.args[0] = reinterpret_cast<uintptr_t>(m_device.get());
    request.args[1] = code;
    request.args[2] = reinterpret_cast<uintptr_t>(in);
    request.args[3] = inSize;
    request.args[4] = reinterpret_cast<uintptr_t>(out);
    request.args[5] = outSize;
    request.args[6] = reinterpret_cast<uintptr_t>(actual);
    return m_library->Request(request);
}

HRESULT CStiDevice::EscapeCommand(const uint8_t* in, uint32_t inSize, uint8_t* status, uint8_t* data,
                                  uint32_t dataSize, uint32_t* actual)
{
    StiRequest request;
    request.type = StiRequestType::kEscapeCommand;
    request.args[0] = reinterpret_cast<uintptr_t>(m_device.get());
    request.args[1] = reinterpret_cast<uintptr_t>(in);
    request.args[2] = inSize;
    request.args[3] = reinterpret_cast<uintptr_t>(status);
    request.args[4] = reinterpret_cast<uintptr_t>(data);
    request.args[5] = dataSize;
    request.args[6] = reinterpret_cast<uintptr_t>(actual);
    return m_library->Request(request);
}

HRESULT CStiDevice::GetUsbCommandSequence(uint32_t& value)
{
    uint8_t out[StiEscape::kSequenceValueSize] = {};
    uint32_t actual = 0;
    const HRESULT hr = Escape(StiEscape::kGetUsbCommandSequence, nullptr, 0, out, sizeof out, &actual);
    if (!Failed(hr))
        value = StiEscape::GetU32(out);
    return hr;
}

HRESULT CStiDevice::SetUsbCommandSequence(uint32_t value)
{
    uint8_t in[StiEscape::kSequenceValueSize];
    StiEscape::PutU32(in, value);
    uint32_t actual = 0;
    return Escape(StiEscape::kSetUsbCommandSequence, in, sizeof in, nullptr, 0, &actual);
}

HRESULT CStiDevice::ExecuteCommand(const uint8_t* cdb, int32_t cdbLength, uint8_t* sense)
{
    return Run(StiEscape::kDirectionNone, cdb, cdbLength, nullptr, nullptr, 0, sense);
}

HRESULT CStiDevice::WriteCommand(const uint8_t* cdb, int32_t cdbLength, const uint8_t* data, int32_t length,
                                 uint8_t* sense)
{
    return Run(StiEscape::kDirectionOut, cdb, cdbLength, data, nullptr, length, sense);
}

HRESULT CStiDevice::ReadCommand(const uint8_t* cdb, int32_t cdbLength, uint8_t* data, int32_t length,
                                uint8_t* sense)
{
    return Run(StiEscape::kDirectionIn, cdb, cdbLength, nullptr, data, length, sense);
}

int CStiDevice::CopySense(uint8_t* destination, int size) const
{
    std::lock_guard lock(m_commandMutex);
    const int n = std::clamp(size, 0, kSenseStoreSize);
    std::memcpy(destination, m_senseStore, size_t(n));
    return n;
}

// The worker serialises single escapes only. Without this lock another thread's
// command could reach the device between a failed command and its REQUEST SENSE and
// replace the sense data the device holds, or clear the store before the caller has
// read it.
HRESULT CStiDevice::Run(uint32_t direction, const uint8_t* cdb, int32_t cdbLength, const uint8_t* dataOut,
                        uint8_t* dataIn, int32_t length, uint8_t* sense)
{
    std::lock_guard lock(m_commandMutex);
    const HRESULT hr = Command(direction, cdb, cdbLength, dataOut, dataIn, length, m_senseStore);
    if (Failed(hr) && sense)
        std::memcpy(sense, m_senseStore, kSenseLength);
    return hr;
}

// One command escape. senseStore is where the sense data of a failed command go; the
// automatic REQUEST SENSE passes none.
HRESULT CStiDevice::Command(uint32_t direction, const uint8_t* cdb, int32_t cdbLength, const uint8_t* dataOut,
                            uint8_t* dataIn, int32_t length, uint8_t* senseStore)
{
    using namespace StiEscape;
    if (!cdb || cdbLength < 0 || cdbLength > int32_t(kMaxCdbLength) || length < 0 ||
        (length > 0 && direction == kDirectionOut && !dataOut) ||
        (length > 0 && direction == kDirectionIn && !dataIn)) {
        if (senseStore)
            std::memset(senseStore, 0, kSenseLength);
        return kE_INVALIDARG;
    }
    const uint32_t n = uint32_t(length);
    // The records of a command without a data-out phase and every out area fit on the
    // stack; a write's data go out in a record of the heap.
    const uint32_t requestSize = RequestSize(direction, n);
    uint8_t shortRequest[kMinRequestSize] = {};
    std::vector<uint8_t> longRequest;
    if (requestSize > sizeof shortRequest)
        longRequest.assign(requestSize, 0);
    uint8_t* const request = longRequest.empty() ? shortRequest : longRequest.data();
    // A read of 4 bytes or more has an out area of the status block and n bytes of data:
    // the caller's buffer is that data area, so that the data land in place. Everything
    // else answers in a small out area of its own, which is never larger than kMinOutSize.
    const bool dataInPlace = direction == kDirectionIn && OutSize(direction, n) == kStatusBlockSize + n;
    uint8_t out[kMinOutSize] = {};
    const uint32_t outSize = dataInPlace ? kStatusBlockSize : OutSize(direction, n);

    PutU32(&request[kOffsetDirection], direction);
    std::memcpy(&request[kOffsetCdb], cdb, size_t(cdbLength));
    PutU16(&request[kOffsetCdbLength], uint16_t(cdbLength));
    PutU32(&request[kOffsetDataLength], n);
    if (direction == kDirectionOut && n > 0)
        std::memcpy(&request[kOffsetWriteData], dataOut, n);
    // A data area in place comes back preset (0 but for the preset pattern) where the
    // device sent nothing, as the driver is handed it; a read of less than 4 bytes has none.

    uint32_t actual = 0;
    const HRESULT hr = dataInPlace ? EscapeCommand(request, requestSize, out, dataIn, n, &actual)
                                   : Escape(kCommand, request, requestSize, out, outSize, &actual);
    if (Failed(hr)) {
        // The request never reached the device (it left the bus, the connection
        // broke): there is no sense data to fetch, so no REQUEST SENSE is sent, and
        // old sense data must not be reported for this failure.
        if (senseStore)
            std::memset(senseStore, 0, kSenseLength);
        return hr;
    }
    if (!dataInPlace && direction == kDirectionIn && n > 0)
        std::memcpy(dataIn, &out[kStatusBlockSize], n);
    if (GetU32(out) == kStatusCompleted)
        return kS_OK;

    // A failed status is a failure on every path: the sense request itself (which has
    // no store), and a command that fails while another thread's sense request is
    // running, report kE_FAIL, never success.
    if (!senseStore)
        return kE_FAIL;
    // The store is cleared first: a sense request that fails leaves zero sense
    // bytes ("Unknown error.") rather than those of an earlier failure.
    std::memset(senseStore, 0, kSenseLength);
    if (g_senseRequestRunning.load())
        return kE_FAIL;
    g_senseRequestRunning.store(true);
    uint8_t sense[kSenseLength] = {};
    if (Command(kDirectionIn, kRequestSense, sizeof kRequestSense, nullptr, sense, kSenseLength, nullptr) ==
        kS_OK)
        std::memcpy(senseStore, sense, kSenseLength);
    g_senseRequestRunning.store(false);
    return kE_FAIL;
}
