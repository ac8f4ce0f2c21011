#include "Platform/Ui/UiApplication.h"

#include "Platform/Ui/Dialog.h"
#include "Base/Language.h"
#include "Base/Log.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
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

std::string MissingDisplayReason()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return {};
        }
    }
    return "no display: DISPLAY and WAYLAND_DISPLAY are not set (QT_QPA_PLATFORM=offscreen runs the "
           "dialogs without one)";
}

namespace {

const char* g_startingProgram = nullptr;
std::string* g_startMessages = nullptr;

// While the application object is made: Qt's messages are held back, and the fatal one
// of a platform that cannot start becomes one line and exit status 2 instead of an abort.
void StartMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        if (g_startMessages) {
            *g_startMessages += message.toStdString() + "\n";
        }
        return;
    }
    // The first message held back names the cause ("could not connect to display :5").
    std::string cause = g_startMessages && !g_startMessages->empty()
                            ? g_startMessages->substr(0, g_startMessages->find('\n'))
                            : message.toStdString().substr(0, message.toStdString().find('\n'));
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: the display cannot be opened%s%s%s: %s\n", g_startingProgram,
                 display && *display ? " (DISPLAY=" : "", display && *display ? display : "",
                 display && *display ? ")" : "", cause.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

} // namespace

void StartUiApplicationOrExit(int argc, char** argv, const char* program)
{
    if (const std::string reason = MissingDisplayReason(); !reason.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
        std::exit(2);
    }
    std::string held;
    g_startingProgram = program;
    g_startMessages = &held;
    const QtMessageHandler previous = qInstallMessageHandler(StartMessageHandler);
    EnsureUiApplication(argc, argv);
    qInstallMessageHandler(previous);
    g_startMessages = nullptr;
    // The application started after all: what Qt said meanwhile goes where it would have.
    if (!held.empty()) {
        std::fputs(held.c_str(), stderr);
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
    QPixmap pixmap = widget->grab();
    if (!pixmap.isNull() && widget->isWindow() && (widget->windowFlags() & Qt::WindowTitleHint)) {
        // The grab has no window frame: a caption bar with the title is drawn above it,
        // so the picture shows what the title bar would.
        const QFontMetrics metrics(widget->font());
        const int bar = metrics.height() + 8;
        QPixmap framed(pixmap.width(), pixmap.height() + bar);
        framed.setDevicePixelRatio(pixmap.devicePixelRatio());
        framed.fill(widget->palette().color(QPalette::Highlight));
        QPainter painter(&framed);
        painter.setFont(widget->font());
        painter.setPen(widget->palette().color(QPalette::HighlightedText));
        painter.drawText(QRect(6, 0, pixmap.width() - 12, bar), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(widget->windowTitle(), Qt::ElideRight, pixmap.width() - 12));
        painter.drawPixmap(0, bar, pixmap);
        painter.end();
        pixmap = framed;
    }
    if (pixmap.isNull() || !pixmap.save(QString::fromStdString(target.string()), "PNG")) {
        LogPrintf("screenshot %s not written\n", target.string().c_str());
        return {};
    }
    return target.string();
}
