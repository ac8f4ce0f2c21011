#include "Diagnostics/Ui/ImprinterRegistDialog.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "Diagnostics/ImprinterRegistration.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {
constexpr int kImprinterQualifier = 1;
} // namespace

using namespace ImprinterRegistration;

CImprinterRegistDialog::CImprinterRegistDialog(CScanner& scanner, records::OperationRecorder& recorder,
                                               Dialog* parent)
    : Dialog(kImprinterRegistTemplate, parent), m_scanner(scanner), m_recorder(recorder)
{
}

bool CImprinterRegistDialog::OnInitDialog()
{
    TranslateWindow();
    Load();
    return true;
}

bool CImprinterRegistDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_IMPRINTER_SET:
        Set();
        return true;
    case IDC_IMPRINTER_REGIST_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CImprinterRegistDialog::Load()
{
    try {
        // first the trailing-edge value, then the leading-edge value
        const auto [trailing, leading] = m_scanner.ReadRegistData(kImprinterQualifier);
        SetItemText(IDC_IMPRINTER_LEADING, MillimetreText(leading));
        SetItemText(IDC_IMPRINTER_TRAILING, MillimetreText(trailing));
        SetItemModify(IDC_IMPRINTER_LEADING, false);
        SetItemModify(IDC_IMPRINTER_TRAILING, false);
    } catch (const CCmdError& error) {
        MessageBox(error.ErrorText());
    }
}

void CImprinterRegistDialog::Set()
{
    if (!GetItemModify(IDC_IMPRINTER_LEADING) && !GetItemModify(IDC_IMPRINTER_TRAILING))
        return; // nothing changed since the last load: nothing is sent
    const std::optional<int16_t> leading =
        DotsFromMillimetres(ParseMillimetres(GetItemText(IDC_IMPRINTER_LEADING)));
    const std::optional<int16_t> trailing =
        DotsFromMillimetres(ParseMillimetres(GetItemText(IDC_IMPRINTER_TRAILING)));
    if (!leading || !trailing) {
        MessageBox(Translate(!leading ? "From Leading Edge" : "From Trail Edge") + ": " +
                   Translate("the distance is too large for the scanner."));
        SetFocusItem(!leading ? IDC_IMPRINTER_LEADING : IDC_IMPRINTER_TRAILING);
        return;
    }
    const std::string leadingMm = MillimetreText(*leading), trailingMm = MillimetreText(*trailing);
    records::OperationReport report = records::OperationReport::Begin(
        "imprinter regist", {"regist", "--set", leadingMm + "," + trailingMm});
    const std::optional<CCmdError> error =
        RunInWaitDialog(this, Translate("Wait..."), [this, leading, trailing]() -> std::optional<CCmdError> {
            m_scanner.WriteRegistData(kImprinterQualifier, *trailing, *leading);
            return std::nullopt;
        });
    if (error) {
        m_recorder.Record(report.End(records::Outcome::Failed, error->ErrorText()));
        MessageBox(error->ErrorText());
        return;
    }
    const nlohmann::json values = {{"leading_mm", leadingMm},
                                   {"trailing_mm", trailingMm},
                                   {"leading_dots", *leading},
                                   {"trailing_dots", *trailing}};
    m_recorder.Record(report.End(records::Outcome::Passed, {}, values.dump()));
    Load();
}
