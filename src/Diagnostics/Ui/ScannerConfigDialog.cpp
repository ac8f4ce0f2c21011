#include "Diagnostics/Ui/ScannerConfigDialog.h"

#include "Calibration/Scanner.h"
#include "Diagnostics/NumberText.h"
#include "Resources/MonitorTemplates.h"

#include <nlohmann/json.hpp>

#include <cstdio>

// ---- value page ----

CConfigValuePage::CConfigValuePage(Dialog* parent) : Dialog(kConfigValueTemplate, parent) {}

bool CConfigValuePage::OnInitDialog()
{
    CheckRadioButton(IDC_VALUE_HEX, IDC_VALUE_DEC, IDC_VALUE_HEX);
    Display();
    return true;
}

bool CConfigValuePage::Hex() const
{
    return IsItemChecked(IDC_VALUE_HEX);
}

void CConfigValuePage::Display()
{
    SetItemText(IDC_VALUE_EDIT, Hex() ? NumberText::Hex(m_value) : std::to_string(m_value));
}

void CConfigValuePage::ReadEdit()
{
    const std::string text = GetItemText(IDC_VALUE_EDIT);
    m_value = Hex() ? NumberText::ParseHex(text) : NumberText::ParseUnsigned(text);
}

void CConfigValuePage::ShowBytes(const uint8_t* bytes, int n)
{
    m_value = 0;
    for (int i = 0; i < n; ++i)
        m_value = (m_value << 8) | bytes[i];
    Display();
}

void CConfigValuePage::TakeBytes(uint8_t* destination, int n)
{
    ReadEdit();
    uint32_t v = m_value;
    for (int i = n - 1; i >= 0; --i) {
        destination[i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
}

bool CConfigValuePage::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_VALUE_EDIT:
        if (code == Notify::kEditChange)
            ReadEdit();
        return true;
    case IDC_VALUE_HEX:
    case IDC_VALUE_DEC:
        Display();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

// ---- scanner configuration ----

CScannerConfigDialog::CScannerConfigDialog(CScanner& scanner, records::OperationRecorder& recorder,
                                           Dialog* parent)
    : Dialog(kScannerConfigTemplate, parent), m_scanner(scanner), m_recorder(recorder), m_page(this)
{
}

CScannerConfigDialog::~CScannerConfigDialog()
{
    DestroyWindow();
}

bool CScannerConfigDialog::OnInitDialog()
{
    CScanner::AppendSensorParameters(m_parameters);
    EmbedChild(m_page, IDC_CONFIG_FRAME);
    for (SensorParameter& parameter : m_parameters) {
        ComboAddString(IDC_CONFIG_NAMES, parameter.name);
        try {
            m_scanner.ReadSensorParameter(parameter);
        } catch (const CCmdError& error) {
            ShowError(error); // the value stays as it was (zeros)
        }
    }
    ComboSetCurSel(IDC_CONFIG_NAMES, 0);
    Show(false);
    return true;
}

SensorParameter* CScannerConfigDialog::Selected()
{
    const int index = ComboGetCurSel(IDC_CONFIG_NAMES);
    if (index < 0)
        return nullptr;
    const std::string name = ComboGetText(IDC_CONFIG_NAMES, index);
    for (SensorParameter& parameter : m_parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

void CScannerConfigDialog::ShowError(const CCmdError& error)
{
    MessageBox(error.ErrorText());
}

void CScannerConfigDialog::Show(bool read)
{
    SensorParameter* parameter = Selected();
    if (!parameter)
        return;
    try {
        if (read)
            m_scanner.ReadSensorParameter(*parameter);
    } catch (const CCmdError& error) {
        ShowError(error);
        return;
    }
    m_page.ShowBytes(parameter->value.Data(), parameter->Width());
    std::string status = parameter->name + " : ";
    for (int32_t i = 0; i < parameter->Width(); ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%02X ", parameter->value.GetByte(i));
        status += byte;
    }
    SetItemText(IDC_CONFIG_STATUS, status);
}

void CScannerConfigDialog::Set()
{
    SensorParameter* parameter = Selected();
    if (!parameter)
        return;
    const ByteBuffer before = parameter->value;
    m_page.TakeBytes(parameter->value.Data(), parameter->Width());
    records::OperationReport report = records::OperationReport::Begin(
        "params", {"--set", parameter->englishName + "=" + std::to_string(parameter->Value())});
    try {
        m_scanner.WriteSensorParameter(*parameter);
    } catch (const CCmdError& error) {
        // Nothing was stored: the buffer keeps what the scanner holds, the edit what was typed.
        parameter->value = before;
        m_recorder.Record(report.End(records::Outcome::Failed, error.ErrorText()));
        ShowError(error);
        return;
    }
    m_recorder.Record(
        report.End(records::Outcome::Passed, {},
                   nlohmann::json{{"parameters", {{parameter->englishName, parameter->Value()}}}}.dump()));
    Show(false);
}

bool CScannerConfigDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_CONFIG_NAMES:
        if (code == Notify::kSelChange)
            Show(false);
        return true;
    case IDC_CONFIG_GET:
        Show(true);
        return true;
    case IDC_CONFIG_SET: // also Escape and the close box
        Set();
        return true;
    case IDC_CONFIG_CLOSE:
        EndDialog(IDC_CONFIG_CLOSE);
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}
