#include "Diagnostics/Ui/CmosMonitorDialog.h"

#include "Base/Language.h"
#include "Base/SafeFile.h"
#include "Calibration/CalibrationJson.h"
#include "Calibration/Scanner.h"
#include "Diagnostics/LedAdjustmentFile.h"
#include "Imaging/LineReduce.h"
#include "Imaging/Ui/LineGraph.h"
#include "Imaging/Ui/LineGraphPopup.h"
#include "Platform/Ui/UiServices.h"
#include "Resources/MonitorTemplates.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

struct SliderBinding {
    int slider;
    int label;
    MonitorValue value;
};
constexpr SliderBinding kSliders[] = {
    {IDC_CMOS_GAIN1, IDC_CMOS_GAIN1_LABEL, MonitorValue::Gain1},
    {IDC_CMOS_OFFSET1, IDC_CMOS_OFFSET1_LABEL, MonitorValue::Offset1},
    {IDC_CMOS_GAIN2, IDC_CMOS_GAIN2_LABEL, MonitorValue::Gain2},
    {IDC_CMOS_OFFSET2, IDC_CMOS_OFFSET2_LABEL, MonitorValue::Offset2},
    {IDC_CMOS_GAIN3, IDC_CMOS_GAIN3_LABEL, MonitorValue::Gain3},
    {IDC_CMOS_OFFSET3, IDC_CMOS_OFFSET3_LABEL, MonitorValue::Offset3},
    {IDC_CMOS_FRONT_RED, IDC_CMOS_FRONT_RED_LABEL, MonitorValue::FrontRed},
    {IDC_CMOS_FRONT_GREEN, IDC_CMOS_FRONT_GREEN_LABEL, MonitorValue::FrontGreen},
    {IDC_CMOS_FRONT_BLUE, IDC_CMOS_FRONT_BLUE_LABEL, MonitorValue::FrontBlue},
    {IDC_CMOS_BACK_RED, IDC_CMOS_BACK_RED_LABEL, MonitorValue::BackRed},
    {IDC_CMOS_BACK_GREEN, IDC_CMOS_BACK_GREEN_LABEL, MonitorValue::BackGreen},
    {IDC_CMOS_BACK_BLUE, IDC_CMOS_BACK_BLUE_LABEL, MonitorValue::BackBlue},
    {IDC_CMOS_FRONT_OPP_RED, IDC_CMOS_FRONT_OPP_RED_LABEL, MonitorValue::FrontOppositeRed},
    {IDC_CMOS_FRONT_OPP_GREEN, IDC_CMOS_FRONT_OPP_GREEN_LABEL, MonitorValue::FrontOppositeGreen},
    {IDC_CMOS_FRONT_OPP_BLUE, IDC_CMOS_FRONT_OPP_BLUE_LABEL, MonitorValue::FrontOppositeBlue},
    {IDC_CMOS_BACK_OPP_RED, IDC_CMOS_BACK_OPP_RED_LABEL, MonitorValue::BackOppositeRed},
    {IDC_CMOS_BACK_OPP_GREEN, IDC_CMOS_BACK_OPP_GREEN_LABEL, MonitorValue::BackOppositeGreen},
    {IDC_CMOS_BACK_OPP_BLUE, IDC_CMOS_BACK_OPP_BLUE_LABEL, MonitorValue::BackOppositeBlue},
};

constexpr uint16_t kCmosResolutions[] = {100, 200, 300};
constexpr uint32_t kFullScale = 4096;

} // namespace

CCmosMonitorDialog::CCmosMonitorDialog(CScanner& scanner, records::OperationRecorder& recorder,
                                       Dialog* parent)
    : Dialog(kCmosMonitorTemplate, parent), m_scanner(scanner), m_recorder(recorder), m_monitor(scanner)
{
    RegisterLineGraphControl();
}

CCmosMonitorDialog::~CCmosMonitorDialog()
{
    DestroyWindow();
}

LineGraph* CCmosMonitorDialog::Graph()
{
    return LineGraph::Of(*this, IDC_CMOS_GRAPH);
}

bool CCmosMonitorDialog::OnInitDialog()
{
    TranslateWindow();
    if (LineGraph* graph = Graph()) {
        graph->AttachBuffer();
        graph->SetFullScale(kFullScale);
        graph->SetDivisions(2);
        LineGraphPopup::Enable(*graph, this);
    }
    CSetting& s = m_scanner.Settings();

    uint16_t resolution = s.m_xResolution;
    if (std::find(std::begin(kCmosResolutions), std::end(kCmosResolutions), resolution) ==
        std::end(kCmosResolutions))
        resolution = 200;
    s.m_xResolution = resolution;
    for (uint16_t r : kCmosResolutions) {
        const int index = ComboAddString(IDC_CMOS_RESOLUTION, std::to_string(r));
        ComboSetItemData(IDC_CMOS_RESOLUTION, index, r);
        if (r == resolution)
            ComboSetCurSel(IDC_CMOS_RESOLUTION, index);
    }
    s.m_SensorPath = 16;
    SetCaptions();

    // The feeder images both sides at once: no capture with the light off.
    s.m_duplex = 1;
    EnableItem(IDC_CMOS_BLACK, false);

    ComboAddString(IDC_CMOS_COLOUR, Translate("Color"));
    ComboAddString(IDC_CMOS_COLOUR, Translate("Gray"));
    ComboSetCurSel(IDC_CMOS_COLOUR, s.m_samplesPerPixel == 3 ? 0 : 1);

    // Channel 3 takes no part on the feeder.
    AdjustmentData& a = m_scanner.Adjustment();
    a.m_currentGain.Channel(3) = 0;
    a.m_currentOffset.Channel(3) = 0;
    for (int id : {IDC_CMOS_GAIN3, IDC_CMOS_GAIN3_LABEL, IDC_CMOS_OFFSET3, IDC_CMOS_OFFSET3_LABEL})
        EnableItem(id, false);

    ChooseFromControls();
    for (const SliderBinding& b : kSliders)
        SetSliderRange(b.slider, 0, b.value < MonitorValue::FrontRed ? 255 : 8191);
    ShowValues();
    return true;
}

void CCmosMonitorDialog::SetCaptions()
{
    SetItemText(IDC_CMOS_CAPTION_GAIN1, Translate("Front Gain"));
    SetItemText(IDC_CMOS_CAPTION_OFFSET1, Translate("Front Offset"));
    SetItemText(IDC_CMOS_CAPTION_GAIN2, Translate("Back Gain"));
    SetItemText(IDC_CMOS_CAPTION_OFFSET2, Translate("Back Offset"));
    SetItemText(IDC_CMOS_CAPTION_GAIN3, Translate("No"));
    SetItemText(IDC_CMOS_CAPTION_OFFSET3, Translate("No"));
}

void CCmosMonitorDialog::ShowValues()
{
    for (const SliderBinding& b : kSliders) {
        const uint16_t v = m_monitor.Value(b.value);
        SetSliderPos(b.slider, v);
        SetItemText(b.label, std::to_string(v));
    }
}

void CCmosMonitorDialog::ChooseFromControls()
{
    SensorLineMonitor::Choice choice;
    const int r = ComboGetCurSel(IDC_CMOS_RESOLUTION);
    choice.resolution = uint16_t(r >= 0 ? ComboGetItemData(IDC_CMOS_RESOLUTION, r) : 200);
    choice.samplesPerPixel = ComboGetCurSel(IDC_CMOS_COLOUR) == 0 ? 3 : 1;
    choice.captureKind = IsItemChecked(IDC_CMOS_BLACK) ? 255 : 253;
    m_monitor.Choose(choice);
}

void CCmosMonitorDialog::OnScroll(int id, int position)
{
    for (const SliderBinding& b : kSliders) {
        if (b.slider != id)
            continue;
        m_monitor.StoreValue(b.value, uint32_t(std::max(position, 0)));
        SetItemText(b.label, std::to_string(position));
        return;
    }
    Dialog::OnScroll(id, position);
}

bool CCmosMonitorDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDOK:
    case IDC_CMOS_CLOSE:
        EndDialog(id);
        return true;
    case IDC_CMOS_MONITOR_ON:
        ToggleMonitor();
        return true;
    case IDC_CMOS_SHADING:
        ToggleShading();
        return true;
    case IDC_CMOS_BLACK:
        ChooseFromControls();
        return true;
    case IDC_CMOS_RESOLUTION:
    case IDC_CMOS_COLOUR:
        if (code == Notify::kSelChange)
            ChooseFromControls();
        return true;
    case IDC_CMOS_FEED:
    case IDC_CMOS_PAPER_OUT: {
        const int type = id == IDC_CMOS_FEED ? 5 : 4;
        m_monitor.WithScanner([type](CScanner& scanner) { return scanner.ObjectPositionQuiet(type); });
        return true;
    }
    case IDC_CMOS_SAVE_FLASH:
        SaveToFlash();
        return true;
    case IDC_CMOS_SET_LED:
        SetLed();
        return true;
    case IDC_CMOS_GET_LED:
        GetLed();
        return true;
    case IDC_CMOS_SAVE_LED:
        SaveLed();
        return true;
    case IDC_CMOS_READ_LED:
        ReadLed();
        return true;
    case IDC_CMOS_SAVE_FILE:
        SaveLineToFile();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CCmosMonitorDialog::ToggleMonitor()
{
    if (IsItemChecked(IDC_CMOS_MONITOR_ON)) {
        ChooseFromControls();
        if (!m_monitor.Start()) {
            CheckItem(IDC_CMOS_MONITOR_ON, false);
            return;
        }
        SetTimer(kTimerId, kTimerMs);
    } else {
        m_monitor.Stop();
        KillTimer(kTimerId);
    }
}

void CCmosMonitorDialog::ToggleShading()
{
    const bool on = IsItemChecked(IDC_CMOS_SHADING);
    if (on && !m_monitor.WithScanner(
                  [](CScanner& scanner) { return SensorLineMonitor::ShadingAvailable(scanner); })) {
        MessageBox(Translate("No Shading Data."), " PeekTool.exe");
        CheckItem(IDC_CMOS_SHADING, false);
        return;
    }
    EnableItem(IDC_CMOS_RESOLUTION, !on);
    EnableItem(IDC_CMOS_COLOUR, !on);
}

void CCmosMonitorDialog::OnTimer(int timerId)
{
    if (timerId != kTimerId) {
        Dialog::OnTimer(timerId);
        return;
    }
    std::optional<SensorLineMonitor::Line> line = m_monitor.Take();
    if (!line)
        return;
    if (m_monitor.Applications() != m_applications) {
        m_applications = m_monitor.Applications();
        SetCaptions();
    }
    ShowLine(*line);
}

void CCmosMonitorDialog::ShowLine(const SensorLineMonitor::Line& line)
{
    LevelLine samples = line.samples;
    if (IsItemChecked(IDC_CMOS_SHADING) && line.shadingAvailable)
        samples = SensorLineMonitor::CorrectShading(samples, m_scanner.CalibrationData());
    if (LineGraph* graph = Graph()) {
        if (line.samplesPerPixel == 3) {
            const std::vector<LevelLine> planes = samples.Thirds();
            graph->PlotRgb(planes[0].Values(), planes[1].Values(), planes[2].Values(), LineReduce::kMinimum);
        } else {
            graph->PlotLine(samples.Values(), LineReduce::kMinimum);
        }
    }
    const auto [front, back] = SensorLineMonitor::StatsTexts(samples, line.samplesPerPixel);
    SetItemText(IDC_CMOS_FRONT_STATS, front);
    SetItemText(IDC_CMOS_BACK_STATS, back);
    ++m_shown;
}

void CCmosMonitorDialog::ShowError(const CCmdError& error)
{
    MessageBox(error.ErrorText());
}

namespace {

// The values the monitor works with, as a station record keeps them.
std::string CurrentValuesJson(const AdjustmentData& a)
{
    return AdjustmentValuesJson(a.m_currentGain, a.m_currentOffset, a.m_currentLeds).dump();
}

} // namespace

void CCmosMonitorDialog::SaveToFlash()
{
    records::OperationReport report = records::OperationReport::Begin("adjustment-data save", {"gray"});
    std::string values;
    try {
        m_monitor.WithScanner([&values](CScanner& scanner) {
            AdjustmentData& a = scanner.Adjustment();
            a.Gain(ImageMode::Gray) = a.m_currentGain;
            a.Offset(ImageMode::Gray) = a.m_currentOffset;
            a.Leds(ImageMode::Gray) = a.m_currentLeds;
            values = CurrentValuesJson(a);
            scanner.SaveAdjustmentData();
        });
        m_recorder.Record(report.End(records::Outcome::Passed, {}, values));
    } catch (const CCmdError& error) {
        m_recorder.Record(report.End(records::Outcome::Failed, error.ErrorText(), values));
        ShowError(error);
    }
}

void CCmosMonitorDialog::SetLed()
{
    m_monitor.WithScanner([](CScanner& scanner) {
        AdjustmentData& a = scanner.Adjustment();
        a.m_adjustedGain = a.m_currentGain;
        a.m_adjustedOffset = a.m_currentOffset;
        a.m_adjustedLeds = a.m_currentLeds;
    });
}

void CCmosMonitorDialog::GetLed()
{
    try {
        m_monitor.WithScanner([](CScanner& scanner) { scanner.ReadAnaproData(); });
    } catch (const CCmdError& error) {
        ShowError(error);
    }
    ShowValues();
}

void CCmosMonitorDialog::SaveLed()
{
    std::string error;
    const std::string path = LedAdjustmentFile::Path();
    const bool written = m_monitor.WithScanner(
        [&](CScanner& scanner) { return LedAdjustmentFile::Write(path, scanner.Adjustment(), error); });
    if (!written)
        MessageBox(Translate("The file could not be written:") + " " + path + ": " + error);
}

void CCmosMonitorDialog::ReadLed()
{
    std::string error;
    const std::string path = LedAdjustmentFile::Path();
    LedAdjustmentFile::ReadResult result = LedAdjustmentFile::ReadResult::Missing;
    records::OperationReport report = records::OperationReport::Begin("anapro-data write", {path});
    std::string values;
    try {
        m_monitor.WithScanner([&](CScanner& scanner) {
            result = LedAdjustmentFile::Read(path, scanner.Adjustment(), error);
            if (result == LedAdjustmentFile::ReadResult::Read) {
                values = CurrentValuesJson(scanner.Adjustment());
                scanner.WriteAnaproData();
            }
        });
        if (result == LedAdjustmentFile::ReadResult::Read)
            m_recorder.Record(report.End(records::Outcome::Passed, {}, values));
    } catch (const CCmdError& e) {
        m_recorder.Record(report.End(records::Outcome::Failed, e.ErrorText(), values));
        ShowError(e);
    }
    if (result == LedAdjustmentFile::ReadResult::Failed)
        MessageBox(Translate("The file could not be read:") + " " + path + ": " + error);
    ShowValues();
}

void CCmosMonitorDialog::SaveLineToFile()
{
    LevelLine line;
    try {
        m_monitor.WithScanner([&](CScanner& scanner) {
            scanner.Settings().m_CaptureKind = 253;
            scanner.CaptureServiceLevels(line);
        });
    } catch (const CCmdError&) {
        return; // nothing captured, nothing to save
    }
    const std::string path = GetSaveFileName(this, "Text file (.txt)|*.txt|All files (*.*)|*.*|", {}, "txt");
    if (path.empty())
        return;
    std::string text;
    text.reserve(line.Size() * 5);
    for (uint32_t v : line.Values())
        text += std::to_string(int32_t(v)) + "\n";
    FileWriter file;
    if (!file.Open(path) || !file.Write(text.data(), text.size()) || !file.Close())
        MessageBox(Translate("The file could not be written:") + " " + path + ": " + file.ErrorText());
}

void CCmosMonitorDialog::OnDestroy()
{
    m_monitor.Stop();
    KillTimer(kTimerId);
    if (LineGraph* graph = Graph())
        LineGraphPopup::Close(*graph);
}
