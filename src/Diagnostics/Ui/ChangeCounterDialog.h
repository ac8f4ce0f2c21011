#pragma once

#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"
#include "Scanner/Counters.h"

#include <cstdint>
#include <optional>
#include <string>

class CScanner;
class ByteBuffer;

// The Change Counter dialog (template 198): the usage counters of parameter page 0,
// one row each, set by a read-modify-write of the whole page. Command errors are
// dropped; a failed read at opening shows 0 in every row (the hidden rows then never
// write their 0). Each write is a station record ("counters").
class CChangeCounterDialog : public Dialog {
public:
    CChangeCounterDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);

    struct Row {
        int edit;
        int upDown;
        int button;
        CounterField counter;
    };
    static const Row kRows[7];

    // The edit's text as an unsigned 32-bit number: decimal digits only.
    static std::optional<uint32_t> ParseCount(const std::string& text);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    // Reads the page, puts in the rows' valid values (all rows when row is null), writes it.
    void SetRows(const Row* row);

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    bool m_openedWithPage = false; // the rows hold the page read at opening
};
