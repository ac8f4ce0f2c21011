#include "Diagnostics/Ui/SerialNumberDialog.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "Resources/CounterTemplates.h"

#include <nlohmann/json.hpp>

CSerialNumberDialog::CSerialNumberDialog(CScanner& scanner, records::OperationRecorder& recorder,
                                         Dialog* parent)
    : Dialog(kSerialNumberTemplate, parent), m_scanner(scanner), m_recorder(recorder)
{
}

bool CSerialNumberDialog::OnInitDialog()
{
    // The scanner keeps 15 characters and a zero byte: the edit takes no more, so the
    // text shown after "&Set" is the text stored.
    LimitItemText(IDC_SERIAL_EDIT, CScanner::kSerialLength - 1);
    try {
        SetItemText(IDC_SERIAL_EDIT, m_scanner.ReadSerialNumber());
    } catch (const CCmdError& error) {
        MessageBox(Translate("The serial number cannot be read.") + "\n" + error.ErrorText());
    }
    return true;
}

bool CSerialNumberDialog::OnCommand(int id, int code)
{
    if (id != IDC_SERIAL_SET)
        return Dialog::OnCommand(id, code);
    const std::string text = GetItemText(IDC_SERIAL_EDIT);
    records::OperationReport report = records::OperationReport::Begin("serial", {"--set", text});
    try {
        m_scanner.WriteSerialNumber(text);
        m_recorder.Record(report.End(records::Outcome::Passed, {}, nlohmann::json{{"serial", text}}.dump()));
    } catch (const CCmdError& error) {
        const std::string message =
            Translate("The serial number was not written.") + "\n" + error.ErrorText();
        m_recorder.Record(report.End(records::Outcome::Failed, message));
        MessageBox(message);
    }
    return true;
}
