#pragma once

#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"
#include "Scanner/SensorParameter.h"

#include <cstdint>
#include <vector>

class CScanner;
class CCmdError;

// The value page of the scanner configuration (template 191): one unsigned 32-bit value
// in an edit, shown and read in hexadecimal or decimal. The value follows every change
// of the edit's text.
class CConfigValuePage : public Dialog {
public:
    explicit CConfigValuePage(Dialog* parent);

    // value := the bytes, most significant first; shown in the chosen base.
    void ShowBytes(const uint8_t* bytes, int n);
    // Reads the edit, then stores the value's low n bytes into destination, most
    // significant first.
    void TakeBytes(uint8_t* destination, int n);
    uint32_t Value() const { return m_value; }
    bool Hex() const;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    void Display();
    void ReadEdit();

    uint32_t m_value = 0;
};

// The scanner configuration (template 192): the named sensor parameters read at opening,
// one chosen by name, "&Get" reads it again and "&Set" writes the edited value. "&Set" has
// the id that Escape and the close box send, so both write too; "&Close" ends the dialog.
// Each write is a station record ("params").
class CScannerConfigDialog : public Dialog {
public:
    CScannerConfigDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);
    ~CScannerConfigDialog() override;

    CConfigValuePage& Page() { return m_page; }
    const std::vector<SensorParameter>& Parameters() const { return m_parameters; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    SensorParameter* Selected();
    void Show(bool read);
    void Set();
    void ShowError(const CCmdError& error);

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    std::vector<SensorParameter> m_parameters;
    CConfigValuePage m_page;
};
