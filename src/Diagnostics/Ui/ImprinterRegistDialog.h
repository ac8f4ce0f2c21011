#pragma once

#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

class CScanner;

// The Imprinter Regist dialog (template 154): the imprinter's registration pair as two
// distances in millimetres, from the leading and from the trailing edge. "&Set" writes
// them (behind the wait dialog) only when the user changed one since the last load, and
// loads them again; a distance too large for the scanner is refused with a message.
class CImprinterRegistDialog : public Dialog {
public:
    // Each write is a station record ("imprinter regist").
    CImprinterRegistDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    void Load();
    void Set();

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
};
