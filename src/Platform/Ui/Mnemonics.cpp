/*
 * Scans a control text from left to right and takes "&&" as one unit, so its second '&' never
 * starts a marker.
 */
#include "Platform/Ui/Mnemonics.h"

bool HasMnemonic(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&')) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

QString StripMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            // A lone '&' is dropped, even at the end: "&Save && E&xit" becomes "Save & Exit".
            continue;
        }
        out += text[i];
    }
    return out;
}
