#include "Diagnostics/Ui/SerialNumberDialog.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "Resources/CounterTemplates.h"

CSerialNumberDialog::CSerialNumberDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kSerialNumberTemplate, parent), m_scanner(scanner)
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
    try {
        m_scanner.WriteSerialNumber(GetItemText(IDC_SERIAL_EDIT));
    } catch (const CCmdError& error) {
        MessageBox(Translate("The serial number was not written.") + "\n" + error.ErrorText());
    }
    return true;
}
