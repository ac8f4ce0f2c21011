#pragma once

#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

class CScanner;

// The Serial Number dialog (template 206): shows the serial number of parameter page 0
// and writes a new one (at most 15 characters). Its texts are not translated. Command
// errors are shown in a message box; the dialog stays open. Each write is a station
// record ("serial").
class CSerialNumberDialog : public Dialog {
public:
    CSerialNumberDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
};
