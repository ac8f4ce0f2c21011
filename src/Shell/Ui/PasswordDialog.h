#pragma once

#include "Platform/Ui/Dialog.h"

#include <optional>
#include <string>

// The Password dialog (template 140): one password edit, OK and Cancel. The edit
// starts empty each time the dialog opens.
class CPasswordDialog : public Dialog {
public:
    explicit CPasswordDialog(Dialog* parent = nullptr);
    // Opens the dialog once: the typed text on OK, nothing on Cancel or close.
    std::optional<std::string> Ask();

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::string m_text;
};
