// What the calibration costs: the 12-bit unpacking of captured lines against a plain copy
// of the same bytes, and one five-mode sensor adjustment on the in-process virtual scanner
// (everything but the flash write-back).

#include "Base/SettingsStore.h"
#include "Calibration/Pack12.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Scanner/MessageQueue.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace {

std::vector<uint8_t> PackedSamples(size_t samples)
{
    std::vector<uint16_t> values(samples);
    std::mt19937 random(7);
    for (uint16_t& v : values)
        v = uint16_t(random() & 0x0FFF);
    std::vector<uint8_t> packed(Pack12::PackedSize(samples));
    Pack12::Pack(values.data(), samples, packed.data());
    return packed;
}

// Bandwidth in packed bytes per second of the unpacking (plain or the two sides of a
// duplex line apart) and of memcpy of the same bytes, timed in turns, and their ratio.
void Unpack12AgainstMemcpy(benchmark::State& state)
{
    const size_t samples = size_t(state.range(0));
    const bool interleaved = state.range(1) != 0;
    const std::vector<uint8_t> packed = PackedSamples(samples);
    std::vector<uint16_t> out(samples);
    std::vector<uint8_t> copy(packed.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration unpackTime{}, copyTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (interleaved)
            Pack12::UnpackInterleaved(packed.data(), samples, out.data());
        else
            Pack12::Unpack(packed.data(), samples, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        std::memcpy(copy.data(), packed.data(), packed.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        unpackTime += t1 - t0;
        copyTime += t2 - t1;
    }
    const double bytes = double(packed.size()) * double(state.iterations());
    const double unpack = bytes / std::chrono::duration<double>(unpackTime).count();
    const double memcpyRate = bytes / std::chrono::duration<double>(copyTime).count();
    state.counters["unpack_GBps"] = unpack / 1e9;
    state.counters["memcpy_GBps"] = memcpyRate / 1e9;
    state.counters["ratio"] = unpack / memcpyRate;
    state.SetBytesProcessed(int64_t(bytes));
}
// 8 duplex lines of a 600 dpi gray capture; a full 1 MiB image block; 64 MiB of lines.
BENCHMARK(Unpack12AgainstMemcpy)
    ->Args({8 * 2 * 5104, 1})
    ->Args({699050, 0})
    ->Args({699050, 1})
    ->Args({44739242, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Ends the full adjustment where its flash write-back would begin.
class StopBeforeWriteBack : public SensorAdjustmentObserver {
public:
    struct Reached {};
    void WriteBackStarted(size_t) override { throw Reached{}; }
};

void FiveModeSensorAdjustment(benchmark::State& state)
{
    const std::string settings = "/tmp/tovik-bench-" + std::to_string(::getpid()) + ".toml";
    SettingsStore::SetFile(settings);
    VirtualScannerOptions options;
    VirtualScanner simulator(options);
    UseVirtualScanner(simulator);
    {
        CScanner scanner;
        scanner.LoadCalibrationSettings();
        if (!scanner.Connect(CServiceToolApp::DevicePatterns()))
            throw std::runtime_error("no virtual scanner");
        StopBeforeWriteBack stop;
        scanner.CalibrationData().m_observer = &stop;
        for (auto _ : state) {
            try {
                scanner.FullSensorAdjustment();
            } catch (const StopBeforeWriteBack::Reached&) {
            }
            while (scanner.StatusQueue().Pop()) {
            }
        }
        scanner.CalibrationData().m_observer = nullptr;
        scanner.Close();
    }
    SetStillImageProvider(nullptr);
    SettingsStore::SetFile("");
    std::remove(settings.c_str());
}
// Processor time of the whole process (the still-image worker and the virtual scanner
// count) beside wall time; the median of repeated runs.
BENCHMARK(FiveModeSensorAdjustment)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
