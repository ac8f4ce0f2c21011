#include "Diagnostics/SensorLineMonitor.h"

#include "Base/Log.h"
#include "Calibration/CaptureLayout.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

#include <cstdio>
#include <system_error>

SensorLineMonitor::SensorLineMonitor(CScanner& scanner) : m_scanner(scanner) {}

SensorLineMonitor::~SensorLineMonitor()
{
    Stop();
}

// Does not wake the worker: the choice takes effect at the next capture, so a line already waiting
// still has the old one. That is why a line carries its own samplesPerPixel.
void SensorLineMonitor::Choose(const Choice& choice)
{
    std::lock_guard<std::mutex> lock(m_state);
    m_choice = choice;
}

SensorLineMonitor::Choice SensorLineMonitor::Chosen() const
{
    std::lock_guard<std::mutex> lock(m_state);
    return m_choice;
}

bool SensorLineMonitor::Start()
{
    if (m_thread.Running())
        return false;
    m_waiting = 0;
    m_known = false;
    {
        std::lock_guard<std::mutex> section(m_section);
        m_scanner.Settings().m_CaptureKind = Chosen().captureKind;
    }
    return m_thread.StartHandedOver([this] { CaptureOne(); });
}

void SensorLineMonitor::Stop()
{
    m_thread.Stop();
    // Values moved after the last capture, or with no capture at all, are the scanner
    // object's current values from now on.
    std::lock_guard<std::mutex> section(m_section);
    StorePending();
}

// Swaps the pending values out under m_state and writes them after releasing it, so StoreValue
// waits for the swap at most. The swap also empties m_pending, so a value is stored once; of
// several moves between two captures, the last one counts.
void SensorLineMonitor::StorePending()
{
    std::array<std::optional<uint16_t>, kMonitorValueCount> pending;
    {
        std::lock_guard<std::mutex> lock(m_state);
        pending.swap(m_pending);
    }
    for (int i = 0; i < kMonitorValueCount; ++i)
        if (pending[size_t(i)])
            SetMonitorValue(m_scanner.Adjustment(), MonitorValue(i), *pending[size_t(i)]);
}

void SensorLineMonitor::StoreValue(MonitorValue value, uint32_t v)
{
    // Values before FrontRed keep 8 bits, the others 16: 300 becomes 44 for the former and stays
    // 300 for the latter.
    const bool byte = value < MonitorValue::FrontRed;
    std::lock_guard<std::mutex> lock(m_state);
    m_pending[size_t(value)] = uint16_t(byte ? (v & 0xFF) : (v & 0xFFFF));
}

uint16_t SensorLineMonitor::Value(MonitorValue value) const
{
    {
        // A pending value is newer than the one in the scanner object, so it is looked up first.
        std::lock_guard<std::mutex> lock(m_state);
        if (m_pending[size_t(value)])
            return *m_pending[size_t(value)];
    }
    // Stored only inside the critical section, from this thread or under it.
    return GetMonitorValue(m_scanner.Adjustment(), value);
}

void SensorLineMonitor::CaptureOne()
{
    {
        std::lock_guard<std::mutex> section(m_section);
        StorePending();
        const Choice choice = Chosen();
        CSetting& s = m_scanner.Settings();
        if (!m_known || choice.resolution != s.m_xResolution ||
            choice.samplesPerPixel != s.m_samplesPerPixel || choice.captureKind != s.m_CaptureKind) {
            s.m_xResolution = choice.resolution;
            s.m_samplesPerPixel = choice.samplesPerPixel;
            s.m_CaptureKind = choice.captureKind;
            if (m_known)
                ++m_applications;
            m_shading = ShadingAvailable(m_scanner);
            m_known = true;
        }
        Line line;
        line.samplesPerPixel = choice.samplesPerPixel;
        line.shadingAvailable = m_shading;
        try {
            m_scanner.CaptureServiceLevels(line.samples);
        } catch (const CCmdError& error) {
            LogPrintf("sensor line monitor: capture failed: %s\n", error.ErrorText().c_str());
            const size_t sides = s.m_SensorPath != 32 ? 2 : 1;
            line.samples =
                LevelLine(sides * choice.samplesPerPixel * size_t(s.MaxWidthAt(choice.resolution)));
            line.captured = false;
        }
        {
            std::lock_guard<std::mutex> lock(m_state);
            m_buffer = std::move(line);
        }
        ++m_captures;
        ++m_waiting;
    }
}

std::optional<SensorLineMonitor::Line> SensorLineMonitor::Take()
{
    if (m_waiting <= 0)
        return std::nullopt;
    --m_waiting;
    Line line;
    {
        std::lock_guard<std::mutex> lock(m_state);
        line = m_buffer;
    }
    m_thread.Next(); // the next capture runs while this line is shown
    return line;
}

bool SensorLineMonitor::ShadingAvailable(const CScanner& scanner)
{
    const CSetting& s = scanner.Settings();
    const CalibrationState& cal = scanner.CalibrationData();
    const size_t expected = size_t(s.m_width) * s.m_samplesPerPixel * (s.m_duplex ? 2 : 1);
    return !cal.m_blackLine.Empty() && !cal.m_shading.Empty() && cal.m_blackLine.Size() == expected &&
           cal.m_shading.Size() == expected;
}

// With sample 1100, black 100 and coefficient 512 the product is 512000 and the result 2000. The
// limit fits the division: 0xFFF00 / 256 is exactly 4095, so smaller products are left as they
// are. Positions beyond the shorter shading array keep their raw sample.
LevelLine SensorLineMonitor::CorrectShading(const LevelLine& line, const CalibrationState& shading)
{
    LevelLine out = line;
    const size_t n = std::min({line.Size(), shading.m_blackLine.Size(), shading.m_shading.Size()});
    for (size_t i = 0; i < n; ++i) {
        const int64_t diff = int64_t(line[i]) - int64_t(shading.m_blackLine[i]);
        const uint64_t product = uint64_t(diff < 0 ? 0 : diff) * shading.m_shading[i];
        out[i] = product > 0xFFEFF ? 4095 : uint32_t(product / 256);
    }
    return out;
}

SensorLineMonitor::SideStats SensorLineMonitor::StatsOf(const LevelLine& part)
{
    SideStats stats;
    // An empty part has no extremes, and its size would be a zero divisor below; it reports zeros.
    if (part.Empty())
        return stats;
    stats.max = part.MaxOf().value;
    stats.min = part.MinOf().value;
    stats.avg = uint32_t(part.Sum() / part.Size());
    return stats;
}

std::pair<std::string, std::string> SensorLineMonitor::StatsTexts(const LevelLine& line, int samplesPerPixel)
{
    auto text = [](const char* name, const SideStats& s) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%s : Max = %3d, Min = %3d, Avg = %3d", name, int(s.max),
                      int(s.min), int(s.avg));
        return std::string(buffer);
    };
    if (samplesPerPixel != 3) {
        const auto [front, back] = line.Halves();
        return {text("F", StatsOf(front)), text("B", StatsOf(back))};
    }
    std::string front, back;
    const char* names[3] = {"R", "G", "B"};
    const std::vector<LevelLine> planes = line.Thirds();
    for (int c = 0; c < 3; ++c) {
        const auto [f, b] = planes[size_t(c)].Halves();
        front += (c ? "\n" : "") + text(names[c], StatsOf(f));
        back += (c ? "\n" : "") + text(names[c], StatsOf(b));
    }
    return {front, back};
}
