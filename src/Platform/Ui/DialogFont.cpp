/*
 * Parses a "face/size" setting, builds the font from it and measures that font for the pixel size
 * of dialog units, so a change of face or size also rescales the layout computed from those units.
 * The fixed-pitch lookup is independent of that setting.
 */
#include "Platform/Ui/DialogFont.h"

#include "Base/Language.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

DialogFontSetting ParseDialogFontSetting(const std::string& text)
{
    DialogFontSetting font;
    const size_t slash = text.find('/');
    font.face = text.substr(0, slash);
    font.pointSize = 8;
    if (slash != std::string::npos) {
        const std::string size = text.substr(slash + 1);
        char* end = nullptr;
        const long value = std::strtol(size.c_str(), &end, 10);
        // "Arial/10" gives 10 and "Arial/10pt" also 10, while "Arial", "Arial/x" and "Arial/200"
        // keep 8.
        if (end != size.c_str() && value > 0 && value < 200) {
            font.pointSize = static_cast<int>(value);
        }
    }
    return font;
}

DialogFontSetting CurrentDialogFontSetting()
{
    return ParseDialogFontSetting(Translate("MS Sans Serif/8"));
}

QFont MakeDialogFont(const DialogFontSetting& wanted)
{
    QFont font(QString::fromStdString(wanted.face));
    // Faces the system lacks ("MS Sans Serif" on Linux) go to a sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(wanted.pointSize > 0 ? wanted.pointSize : 8);
    return font;
}

QFont FixedPitchFont(int pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo describes the font really matched, which may be proportional despite the request.
    if (!QFontInfo(font).fixedPitch()) {
        QStringList families = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("Noto Mono"),        QStringLiteral("Courier New"),
                                QStringLiteral("Nimbus Mono PS"),   QStringLiteral("FreeMono")};
        families += QFontDatabase::families();
        for (const QString& family : families) {
            QFont candidate(family);
            const QFontInfo info(candidate);
            // The name check rejects a substitute for a family that is not installed. If no family
            // passes, the system font stays.
            if (info.fixedPitch() && info.family() == family) {
                font = candidate;
                break;
            }
        }
    }
    if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    return font;
}

DialogUnitBase DialogUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnitBase units;
    // Adding 26, half of 52, rounds to nearest: 345 pixels give 7, where plain division would give
    // 6. The minimum of 1 keeps a unit from becoming zero.
    units.avgWidth = std::max(1, (letters + 26) / 52);
    units.height = std::max(1, metrics.height());
    return units;
}
