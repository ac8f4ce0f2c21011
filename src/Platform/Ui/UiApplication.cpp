#include "Platform/Ui/UiApplication.h"

#include "Platform/Ui/Dialog.h"
#include "Shell/Language.h"
#include "Shell/Log.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

void EnsureUiApplication(int argc, char** argv)
{
    if (QCoreApplication::instance()) {
        return;
    }
    // QApplication keeps references to argc and argv for its whole life.
    static int s_argc = 1;
    static char s_name[] = "toviktool";
    static char* s_argv[] = {s_name, nullptr};
    if (argc > 0 && argv) {
        s_argc = argc;
        new QApplication(s_argc, argv);
    } else {
        new QApplication(s_argc, s_argv);
    }
}

int RunUiApplication()
{
    EnsureUiApplication();
    return QApplication::exec();
}

DialogFontSpec ParseDialogFontSpec(const std::string& text)
{
    DialogFontSpec font;
    const size_t slash = text.find('/');
    font.face = text.substr(0, slash);
    font.pointSize = 8;
    if (slash != std::string::npos) {
        const std::string size = text.substr(slash + 1);
        char* end = nullptr;
        const long value = std::strtol(size.c_str(), &end, 10);
        if (end != size.c_str() && value > 0 && value < 200) {
            font.pointSize = static_cast<int>(value);
        }
    }
    return font;
}

DialogFontSpec CurrentDialogFontSpec()
{
    return ParseDialogFontSpec(Translate("MS Sans Serif/8"));
}

QFont MakeDialogFont(const DialogFontSpec& wanted)
{
    QFont font(QString::fromStdString(wanted.face));
    // Faces the system lacks ("MS Sans Serif" on Linux) go to a sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(wanted.pointSize > 0 ? wanted.pointSize : 8);
    return font;
}

DialogUnitBase DialogUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnitBase units;
    units.avgWidth = std::max(1, (letters + 26) / 52);
    units.height = std::max(1, metrics.height());
    return units;
}

int ShowModalTranslated(Dialog& dialog, int templateId)
{
    dialog.SetTemplateId(templateId);
    return dialog.DoModal();
}

void TranslateWindow(Dialog& dialog)
{
    dialog.TranslateWindow();
}

std::string SaveScreenshot(Dialog& dialog, const std::string& path)
{
    QWidget* widget = dialog.Widget();
    if (!widget) {
        return {};
    }
    std::filesystem::path target(path);
    if (target.is_relative()) {
        const char* binary = std::getenv("TOVIK_BINARY_DIR");
        std::filesystem::path base =
            binary && *binary ? std::filesystem::path(binary) : std::filesystem::current_path();
        target = base / "screenshots" / target;
    }
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull() || !pixmap.save(QString::fromStdString(target.string()), "PNG")) {
        LogPrintf("screenshot %s not written\n", target.string().c_str());
        return {};
    }
    return target.string();
}
