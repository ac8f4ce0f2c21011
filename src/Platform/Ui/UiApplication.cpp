#include "Platform/Ui/UiApplication.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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
    // The menu entry of the installation: on Wayland the window is tied to it by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.norvale.toviktool"));
}

std::string MissingDisplayReason()
{
    // One variable that is set and not empty is enough. Whether that display really opens shows up
    // later, when QApplication is made.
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
// Points to a local string of StartUiApplicationOrExit, so it is set only while that function
// makes the application.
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
    // With DISPLAY=:5 the three middle strings print " (DISPLAY=:5)"; when it is unset or empty
    // all three are empty.
    std::fprintf(stderr, "%s: the display cannot be opened%s%s%s: %s\n", g_startingProgram,
                 display && *display ? " (DISPLAY=" : "", display && *display ? display : "",
                 display && *display ? ")" : "", cause.c_str());
    // _Exit need not flush stdio, so this comes first. Returning instead would let Qt abort after
    // the fatal message.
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
    // Both globals are filled before the handler goes in, and it is taken out before the pointer
    // to held is cleared.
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
