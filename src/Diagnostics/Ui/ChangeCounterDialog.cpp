#include "Diagnostics/Ui/ChangeCounterDialog.h"

#include "Calibration/Scanner.h"
#include "Resources/CounterTemplates.h"

#include <nlohmann/json.hpp>

const CChangeCounterDialog::Row CChangeCounterDialog::kRows[7] = {
    {IDC_EDIT_TOTAL, IDC_SPIN_TOTAL, IDC_SET_TOTAL, kCounterFields[0]},
    {IDC_EDIT_P01, IDC_SPIN_P01, IDC_SET_P01, kCounterFields[1]},
    {IDC_EDIT_P02, IDC_SPIN_P02, IDC_SET_P02, kCounterFields[2]},
    {IDC_EDIT_P03, IDC_SPIN_P03, IDC_SET_P03, kCounterFields[3]},
    {IDC_EDIT_REPLACEMENT1, IDC_SPIN_REPLACEMENT1, IDC_SET_REPLACEMENT1, kCounterFields[4]},
    {IDC_EDIT_REPLACEMENT2, IDC_SPIN_REPLACEMENT2, IDC_SET_REPLACEMENT2, kCounterFields[5]},
    {IDC_EDIT_REPLACEMENT3, IDC_SPIN_REPLACEMENT3, IDC_SET_REPLACEMENT3, kCounterFields[6]},
};

CChangeCounterDialog::CChangeCounterDialog(CScanner& scanner, records::OperationRecorder& recorder,
                                           Dialog* parent)
    : Dialog(kChangeCounterTemplate, parent), m_scanner(scanner), m_recorder(recorder)
{
}

std::optional<uint32_t> CChangeCounterDialog::ParseCount(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) // leading zeros are fine, a 33rd bit is not
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

bool CChangeCounterDialog::OnInitDialog()
{
    TranslateWindow();
    ByteBuffer page;
    bool read = false;
    try {
        page = m_scanner.ReadParameterPage(0);
        read = page.Size() >= CScanner::kParameterPageSize;
    } catch (const CCmdError&) {
        // every row shows 0
    }
    m_openedWithPage = read;
    for (const Row& row : kRows) {
        SetUpDownRange(row.upDown, 0, kMaxCounterValue);
        SetItemText(row.edit, std::to_string(read ? page.GetLong(row.counter.offset) : 0u));
    }
    return true;
}

bool CChangeCounterDialog::OnCommand(int id, int code)
{
    if (id == IDC_SET_ALL) {
        SetRows(nullptr);
        return true;
    }
    for (const Row& row : kRows) {
        if (row.button == id) {
            SetRows(&row);
            return true;
        }
    }
    return Dialog::OnCommand(id, code);
}

void CChangeCounterDialog::SetRows(const Row* only)
{
    records::OperationReport report = records::OperationReport::Begin("counters");
    try {
        ByteBuffer page = m_scanner.ReadParameterPage(0);
        if (page.Size() < CScanner::kParameterPageSize)
            return; // a short page is not written back
        for (const Row& row : kRows) {
            if (only && only != &row)
                continue;
            // A hidden row writes back what it read at opening; when that read failed it
            // holds a 0 the user never saw, and the page keeps its value instead.
            if (!IsItemVisible(row.edit) && !m_openedWithPage)
                continue;
            if (const std::optional<uint32_t> value = ParseCount(GetItemText(row.edit))) {
                page.SetLong(row.counter.offset, *value);
                report.arguments.insert(report.arguments.end(),
                                        {"--set", row.counter.name + ("=" + std::to_string(*value))});
            }
        }
        m_scanner.WriteParameterPage(page, 0);
        nlohmann::json counters;
        for (const Row& row : kRows)
            counters[row.counter.name] = page.GetLong(row.counter.offset);
        m_recorder.Record(
            report.End(records::Outcome::Passed, {}, nlohmann::json{{"counters", counters}}.dump()));
    } catch (const CCmdError& error) {
        // dropped without a message; the record says what happened
        m_recorder.Record(report.End(records::Outcome::Failed, error.ErrorText()));
    }
}
