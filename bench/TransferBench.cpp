// What the hot paths cost: S-record files decoded line by line, and image data read in
// 1 MiB blocks through the whole still-image path into the in-process virtual scanner.
// Each is repeated and reported as its median (with mean and deviation beside it).

#include "SrecFile.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Firmware/MotFile.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

// A firmware-sized S3 file: 64 KiB regions of 16-byte lines.
std::string MakeMotFile(size_t bytes)
{
    const std::string path = "/tmp/tovik-bench-" + std::to_string(::getpid()) + ".mot";
    WriteRandomS3File(path, bytes);
    return path;
}

void DecodeMotFile(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0));
    const std::string path = MakeMotFile(bytes);
    for (auto _ : state) {
        CMotFile file;
        file.Load(path);
        for (CMemoryBlock& line : file)
            line.Decode();
        benchmark::DoNotOptimize(file.Count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    std::remove(path.c_str());
}
// Medians of repeated runs (the mean is printed beside them).
BENCHMARK(DecodeMotFile)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void ReadImageBlocks(benchmark::State& state)
{
    VirtualScanner simulator;
    UseVirtualScanner(simulator);
    {
        CScanner scanner;
        scanner.LoadCalibrationSettings();
        if (!scanner.Connect(CServiceToolApp::DevicePatterns())) {
            state.SkipWithError("no virtual scanner");
            return;
        }
        int64_t bytes = 0;
        try {
            scanner.Settings().m_duplex = 0;
            scanner.SetResolution(300);
            scanner.SetLength(3300); // a letter-size sheet
            for (auto _ : state) {
                simulator.SetFeederSheets(1); // the operator lays the next sheet in
                scanner.WriteModePage32();
                scanner.WriteModePage36();
                scanner.SetWindow(0);
                scanner.Scan(false, 0);
                std::vector<ByteBuffer> blocks;
                scanner.ReadAllImageData(blocks);
                for (const ByteBuffer& block : blocks)
                    bytes += block.Size();
            }
        } catch (const CCmdError& error) {
            state.SkipWithError(error.ErrorText().c_str());
        }
        state.SetBytesProcessed(bytes);
        scanner.Close();
    }
    SetStillImageProvider({});
}
// Wall time beside the processor time of the whole process: the library's worker thread
// and the virtual scanner's work count too.
BENCHMARK(ReadImageBlocks)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
