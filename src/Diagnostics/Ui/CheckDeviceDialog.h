#pragma once

#include "Bytes/ByteBuffer.h"
#include "Platform/Ui/Dialog.h"

#include <optional>

class CScanner;

// The Check Device dialog (template 151): the units the scanner reports (at most 100),
// each with its version, also written to the log; "&Imprinter Check" opens the Check
// Imprinter dialog.
class CCheckDeviceDialog : public Dialog {
public:
    CCheckDeviceDialog(CScanner& scanner, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    CScanner& m_scanner;
};

// The Check Imprinter dialog (template 152): the imprinter's status read every 100 ms,
// the head and the 16 V supply shown as texts and dots, and its discharge. While the
// status cannot be read the texts stay empty and the dots grey; the version edit shows
// the imprinter unit's version from the scanner's unit list.
class CCheckImprinterDialog : public Dialog {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kPollMs = 100;
    static constexpr int kDischargeCount = 15;

    CCheckImprinterDialog(CScanner& scanner, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int timerId) override;

private:
    void Poll();

    CScanner& m_scanner;
    std::optional<ByteBuffer> m_shown; // the status the texts show
};
