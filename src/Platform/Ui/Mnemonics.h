#pragma once

// The mnemonic markers of control texts: '&' before the letter that Alt takes, "&&" for
// one '&'.

#include <QString>

// Whether the text has a mnemonic: a '&' before another character than '&'.
bool HasMnemonic(const QString& text);
// The text as shown without mnemonics: each marker taken out, "&&" made one '&'.
QString StripMnemonics(const QString& text);
