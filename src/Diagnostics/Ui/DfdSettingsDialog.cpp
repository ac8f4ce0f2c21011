#include "Diagnostics/Ui/DfdSettingsDialog.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Diagnostics/NumberText.h"
#include "Imaging/Ui/ScanningDialog.h"
#include "Resources/MonitorTemplates.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>

namespace {

constexpr const char* kThicknessKey = "DFD Cal Thickness";
constexpr const char* kAdKey = "DFD Cal AD";
constexpr const char* kGaugeKey = "DFD Cal GAUGE";

uint16_t Word(const ByteBuffer& b, int at)
{
    return uint16_t(b.GetByte(at) << 8 | b.GetByte(at + 1));
}

} // namespace

CDfdSettingsDialog::CDfdSettingsDialog(CScanner& scanner, records::OperationRecorder& recorder,
                                       Dialog* parent)
    : Dialog(kDfdSettingsTemplate, parent), m_scanner(scanner), m_recorder(recorder),
      m_motor(scanner, MotorController::Motor::Main), m_poller(scanner)
{
}

CDfdSettingsDialog::~CDfdSettingsDialog()
{
    DestroyWindow();
    if (m_motor.Running())
        m_motor.Stop();
}

std::string CDfdSettingsDialog::CalculatorText(int32_t a, int32_t b, int32_t c)
{
    const double result = c == 0 ? 0.0 : double(a) * double(b) / double(c);
    char text[96];
    std::snprintf(text, sizeof text, "%d * %d / %d = %0.1f[um]", a, b, c, result);
    return text;
}

bool CDfdSettingsDialog::OnInitDialog()
{
    const std::string section = GetWindowText();
    ReadProfileInt(m_calA, section, kThicknessKey, 0);
    ReadProfileInt(m_calB, section, kAdKey, 0);
    ReadProfileInt(m_calC, section, kGaugeKey, 0);
    m_values.a = m_calA.m_value;
    m_values.b = m_calB.m_value;
    m_values.c = m_calC.m_value;
    ReadParameters();

    m_hex = true;
    CheckRadioButton(IDC_DFD_DEC, IDC_DFD_HEX, IDC_DFD_HEX);
    ShowAll();

    m_poller.Start();
    SetTimer(kTimerId, kTimerMs);
    SetItemText(IDC_DFD_CAL_RESULT, CalculatorText(m_values.a, m_values.b, m_values.c));
    return true;
}

void CDfdSettingsDialog::ReadParameters()
{
    try {
        ByteBuffer block(64);
        m_scanner.ReadDfdData(block);
        m_block = block;
        m_values.da = Word(block, 0);
        m_values.coefficient = Word(block, 2);
        m_values.ratio = Word(block, 4);
        // A ratio of 0 gives no thickness; it shows 0.
        m_values.thickness = m_values.ratio ? uint16_t(m_values.coefficient / m_values.ratio) : 0;
    } catch (const CCmdError& error) {
        ShowError(error);
    }
    try {
        m_values.light = m_scanner.ReadDfdRegister();
        m_values.previousLight = m_values.light;
    } catch (const CCmdError& error) {
        ShowError(error);
    }
}

void CDfdSettingsDialog::ShowError(const CCmdError& error)
{
    MessageBox(error.ErrorText());
}

std::string CDfdSettingsDialog::Format(uint32_t value) const
{
    return m_hex ? NumberText::Hex(value) : std::to_string(int32_t(value));
}

void CDfdSettingsDialog::ShowAll()
{
    const Values& v = m_values;
    SetItemText(IDC_DFD_THICKNESS, Format(v.thickness));
    SetItemText(IDC_DFD_COEFFICIENT, Format(v.coefficient));
    SetItemText(IDC_DFD_DA_INIT, Format(v.da));
    SetItemText(IDC_DFD_LIGHT_VALUE, Format(v.light));
    SetItemText(IDC_DFD_CH2, Format(v.ch2));
    SetItemText(IDC_DFD_CH3, Format(v.ch3));
    SetItemText(IDC_DFD_CAL_A, Format(uint32_t(v.a)));
    SetItemText(IDC_DFD_CAL_B, Format(uint32_t(v.b)));
    SetItemText(IDC_DFD_CAL_C, Format(uint32_t(v.c)));
    SetItemText(IDC_DFD_TYPICAL, Format(v.typical));
    SetItemText(IDC_DFD_MAX, Format(v.max));
    SetItemText(IDC_DFD_MIN, Format(v.min));
    SetItemText(IDC_DFD_AD, Format(v.ad));
}

std::optional<int64_t> CDfdSettingsDialog::Take(int id, const char* name, int64_t minimum, int64_t maximum)
{
    const NumberText::Reading r = NumberText::ReadInRange(GetItemText(id), m_hex, minimum, maximum);
    if (!r.ok) {
        MessageBox(std::string(name) + ": " + r.problem + ".");
        return std::nullopt;
    }
    return r.value;
}

CDfdSettingsDialog::Taken CDfdSettingsDialog::TakeEdits()
{
    // A value that does not fit its field is refused before anything is taken, so that
    // nothing is sent with a value other than the one typed.
    const auto da = Take(IDC_DFD_DA_INIT, "DA Init Convertor", 0, 0xFFFF);
    if (!da)
        return Taken::Refused;
    const auto coefficient = Take(IDC_DFD_COEFFICIENT, "Document Coefficient", 0, 0xFFFF);
    if (!coefficient)
        return Taken::Refused;
    const auto thickness = Take(IDC_DFD_THICKNESS, "Document Thickness (um)", 0, 0xFFFF);
    if (!thickness)
        return Taken::Refused;
    std::optional<int64_t> light, a, b, c;
    if (*thickness != 0) {
        light = Take(IDC_DFD_LIGHT_VALUE, "Light", 0, 0xFF);
        if (!light || !(a = Take(IDC_DFD_CAL_A, "Kamisama", INT32_MIN, INT32_MAX)) ||
            !(b = Take(IDC_DFD_CAL_B, "Kamisama no AD value", INT32_MIN, INT32_MAX)) ||
            !(c = Take(IDC_DFD_CAL_C, "Divisor", INT32_MIN, INT32_MAX)))
            return Taken::Refused;
    }
    Values& v = m_values;
    v.da = uint16_t(*da);
    v.coefficient = uint16_t(*coefficient);
    v.thickness = uint16_t(*thickness);
    if (v.thickness == 0) {
        MessageBox("Illegal Value");
        return Taken::IllegalThickness;
    }
    v.ratio = uint16_t(v.coefficient / v.thickness);
    if (uint8_t(*light) != v.light)
        m_lightChanged = true;
    v.light = uint8_t(*light);
    v.a = int32_t(*a);
    v.b = int32_t(*b);
    v.c = int32_t(*c);
    return Taken::All;
}

void CDfdSettingsDialog::Set()
{
    // With a thickness of 0 the block goes with the previous ratio.
    if (TakeEdits() == Taken::Refused)
        return;
    records::OperationReport report = records::OperationReport::Begin(
        "dfd-settings", {"--set", "da=" + std::to_string(m_values.da), "--set",
                         "coefficient=" + std::to_string(m_values.coefficient), "--set",
                         "thickness=" + std::to_string(m_values.thickness), "--set",
                         "light=" + std::to_string(m_values.light)});
    try {
        ByteBuffer block = m_block;
        block.SetWord(0, m_values.da);
        block.SetWord(2, m_values.coefficient);
        block.SetWord(4, m_values.ratio);
        m_scanner.WriteDfdData(block);
        m_block = block;
        if (m_lightChanged) {
            m_scanner.WriteDfdRegister(m_values.light);
            m_lightChanged = false;
            m_values.previousLight = m_values.light;
        }
        const nlohmann::json values = {{"da", m_values.da},
                                       {"coefficient", m_values.coefficient},
                                       {"ratio", m_values.ratio},
                                       {"thickness", m_values.thickness},
                                       {"light", m_values.light}};
        m_recorder.Record(report.End(records::Outcome::Passed, {}, values.dump()));
    } catch (const CCmdError& error) {
        m_recorder.Record(report.End(records::Outcome::Failed, error.ErrorText()));
        ShowError(error);
    }
}

void CDfdSettingsDialog::Calculate()
{
    // After "Illegal Value" the calculator's edits are not taken: the result comes from
    // the values held (those of the last "Cal" or "&Set"), as after any other taking.
    if (TakeEdits() == Taken::Refused)
        return;
    SetItemText(IDC_DFD_CAL_RESULT, CalculatorText(m_values.a, m_values.b, m_values.c));
}

void CDfdSettingsDialog::ToggleMotor()
{
    if (IsItemChecked(IDC_DFD_MOTOR)) {
        m_motor.SetForward();
        m_motor.SetSpeed(300);
        m_motor.SetColour();
        m_motor.Start();
    } else {
        m_motor.Stop();
    }
}

void CDfdSettingsDialog::Scan()
{
    TestScanChoice choice;
    choice.colourIndex = 1;
    choice.sideIndex = 1;
    choice.resolution = 200;
    CScanningDialog scanning(m_scanner, choice, this);
    scanning.DoModal();
    try {
        ByteBuffer levels(16);
        m_scanner.ReadDfdLevels(levels);
        m_values.typical = Word(levels, 1);
        m_values.max = Word(levels, 3);
        m_values.min = Word(levels, 5);
        m_values.ad = Word(levels, 7);
    } catch (const CCmdError& error) {
        ShowError(error);
    }
    ShowAll();
}

void CDfdSettingsDialog::OnTimer(int timerId)
{
    if (timerId != kTimerId) {
        Dialog::OnTimer(timerId);
        return;
    }
    const std::optional<DfdSensorPoller::Sample> sample = m_poller.Take();
    if (!sample)
        return;
    if (!sample->read) {
        SetItemText(IDC_DFD_CH3, "");
        SetItemText(IDC_DFD_CH2, "");
        return;
    }
    m_values.ch2 = sample->bytes[2];
    m_values.ch3 = sample->bytes[3];
    SetItemText(IDC_DFD_CH3, Format(m_values.ch3));
    SetItemText(IDC_DFD_CH2, Format(m_values.ch2));
}

bool CDfdSettingsDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_DFD_DEC:
    case IDC_DFD_HEX:
        m_hex = id == IDC_DFD_HEX;
        ShowAll();
        return true;
    case IDC_DFD_SET_PARAMETERS:
        Set();
        return true;
    case IDC_DFD_CAL:
        Calculate();
        return true;
    case IDC_DFD_SCAN:
        Scan();
        return true;
    case IDC_DFD_MOTOR:
        ToggleMotor();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CDfdSettingsDialog::OnDestroy()
{
    m_poller.Stop();
    KillTimer(kTimerId);
    m_calA.m_value = m_values.a;
    m_calB.m_value = m_values.b;
    m_calC.m_value = m_values.c;
    WriteBackInt(m_calA);
    WriteBackInt(m_calB);
    WriteBackInt(m_calC);
}
