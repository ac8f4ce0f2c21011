#pragma once

#include "Platform/Ui/Dialog.h"
#include "Shell/Language.h"

#include <algorithm>
#include <string>

// The box a button shows while the function behind it is not built yet: the
// translated notice and the button's text without its mnemonic.
inline void ShowNotInThisBuild(Dialog& owner, int buttonId)
{
    std::string name = owner.GetItemText(buttonId);
    std::erase(name, '&');
    owner.MessageBox(Translate("This function is not in this build yet.") + "\n\n" + name);
}
