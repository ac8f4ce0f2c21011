// Dialogs on a screen too small for them: 1366 x 768 pixels at a scale factor of 2 leave
// windows 683 x 384 of their own pixels. Every window stays inside the screen's available
// area, and every control of every dialog that the main dialog opens can be brought into
// view. This program runs on that screen only: the screen and the scale belong to the
// process.
#include "DiagnosticsUiFixture.h"

#include "Resources/CounterTemplates.h"
#include "Resources/DiagnosticTemplates.h"
#include "Resources/MonitorTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Shell/Ui/MainDialog.h"

#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace {

class SmallScreenTest : public DiagnosticsUiTest {
protected:
    static void SetUpTestSuite()
    {
        // Before the application object is made.
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" TOVIK_TEST_SOURCE_DIR "/fixtures/screen-1366x768.json");
        qputenv("QT_SCALE_FACTOR", "2");
        DiagnosticsUiTest::SetUpTestSuite();
    }

    static QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The window as the user sees it on the screen: its frame, with a title bar of the
    // style's height where the window system has drawn none.
    static QRect SeenFrame(QWidget* window)
    {
        QRect frame = window->frameGeometry();
        if (window->windowFlags() & Qt::WindowTitleHint) {
            const int drawn = window->geometry().top() - frame.top();
            frame.setHeight(frame.height() +
                            std::max(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) - drawn));
        }
        return frame;
    }

    // Whether the control shows inside the window once scrolled to (as much of it as the
    // window has room for).
    static bool CanBeSeen(QWidget* window, QWidget* control)
    {
        QSize room = window->size();
        if (auto* scroll = window->findChild<QScrollArea*>()) {
            // As the user scrolls: to its bottom right corner, then to its top left.
            const QRect onFace(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
            scroll->ensureVisible(onFace.right(), onFace.bottom(), 1, 1);
            scroll->ensureVisible(onFace.left(), onFace.top(), 1, 1);
            room = scroll->viewport()->size();
        }
        const QRect rect(control->mapTo(window, QPoint(0, 0)), control->size());
        return window->rect().intersected(rect).size() == rect.size().boundedTo(room);
    }

    // The controls with an id in the order that Tab goes through them, and in template order.
    static std::pair<std::vector<QWidget*>, std::vector<QWidget*>> TabOrder(Dialog& dialog)
    {
        std::vector<QWidget*> controls;
        for (const ControlTemplate& control : dialog.Template()->controls)
            if (QWidget* widget = dialog.ItemWidget(control.id);
                widget && widget->focusPolicy() & Qt::TabFocus)
                controls.push_back(widget);
        std::vector<QWidget*> chain;
        QWidget* widget = dialog.Widget();
        do {
            if (std::find(controls.begin(), controls.end(), widget) != controls.end())
                chain.push_back(widget);
            widget = widget->nextInFocusChain();
        } while (widget != dialog.Widget() && chain.size() < controls.size());
        return {chain, controls};
    }

    // The frame within the available area, every visible control of the template within
    // reach, Tab through them in template order.
    static void ExpectUsable(Dialog& dialog)
    {
        const std::string name = "dialog " + std::to_string(dialog.TemplateId());
        QWidget* window = dialog.Widget();
        EXPECT_TRUE(Area().contains(SeenFrame(window)))
            << name << ": " << SeenFrame(window).width() << "x" << SeenFrame(window).height() << "+"
            << SeenFrame(window).x() << "+" << SeenFrame(window).y();
        for (const ControlTemplate& control : dialog.Template()->controls) {
            if (control.id != IDC_STATIC && dialog.IsItemVisible(control.id)) {
                EXPECT_TRUE(CanBeSeen(window, dialog.ItemWidget(control.id)))
                    << name << " control " << control.id;
            }
        }
        const auto [chain, controls] = TabOrder(dialog);
        EXPECT_EQ(chain, controls) << name;
    }

    // The screen with the window where it is, its title bar drawn, for anyone to look at.
    static void SaveScreenPicture(Dialog& dialog, const std::string& file)
    {
        QWidget* window = dialog.Widget();
        QScreen* screen = window->screen();
        const qreal scale = screen->devicePixelRatio();
        QPixmap picture(screen->geometry().size() * scale);
        picture.setDevicePixelRatio(scale);
        picture.fill(QColor(0, 64, 96));
        QPainter painter(&picture);
        const QRect frame = SeenFrame(window);
        const QRect title(frame.topLeft(), QSize(frame.width(), frame.height() - window->height()));
        painter.fillRect(title, window->palette().color(QPalette::Highlight));
        painter.setPen(window->palette().color(QPalette::HighlightedText));
        painter.drawText(title.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
        painter.drawPixmap(QPoint(frame.left(), title.bottom() + 1), window->grab());
        painter.end();
        const char* binary = std::getenv("TOVIK_BINARY_DIR");
        const std::filesystem::path dir =
            std::filesystem::path(binary && *binary ? binary : ".") / "screenshots";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(picture.save(QString::fromStdString((dir / file).string()), "PNG")) << file;
    }

    // Scrolled to the top, the count and its buttons at the bottom of the main dialog are
    // out of view; they come into view with the focus.
    static void ScrollsToTheCount(Dialog& main)
    {
        auto* scroll = main.Widget()->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(0);
        auto change = [&] {
            return QRect(main.ItemWidget(IDC_CHANGE)->mapTo(main.Widget(), QPoint(0, 0)),
                         main.ItemWidget(IDC_CHANGE)->size());
        };
        EXPECT_FALSE(scroll->viewport()->rect().contains(change()));
        Activate(main);
        main.SetFocusItem(IDC_CHANGE);
        EXPECT_TRUE(scroll->viewport()->rect().contains(change()));
        SaveScreenPicture(main, "small-screen-main-count.png");
    }

    static void Activate(Dialog& dialog)
    {
        dialog.Widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.Widget()));
    }
};

} // namespace

TEST_F(SmallScreenTest, TheMainDialogScrollsToItsCountAndEveryDialogItOpensFits)
{
    ASSERT_EQ(Area().size(), QSize(683, 384)) << "the screen of the fixture was not taken";
    ConnectDevice();
    CMainDialog main(*m_scanner, m_recorder, 5);
    // The buttons that open dialogs, and the buttons of those dialogs that open more.
    const int mainButtons[] = {
        IDC_DCON_CHECK,     IDC_CHECK_DEVICE, IDC_CMOS_MONITOR, IDC_ADCON,  IDC_HARDWARE,
        IDC_TEST,           IDC_TEST_SCAN,    IDC_ABOUT,        IDC_CHANGE, IDC_IMPRINT_REGISTRATION,
        IDC_INFRARED_LIGHT, IDC_SERIAL_NO};
    const std::map<int, int> opensMore = {{IDD_HARDWARE, IDC_HW_MEMORY},
                                          {IDD_DCON_CHECK, IDC_DFD_SETTING},
                                          {IDD_CHECK_DEVICE, IDC_IMPRINTER_CHECK}};
    std::set<int> seen;
    ScopedDialogShownHook hook([&](Dialog& shown) {
        seen.insert(shown.TemplateId());
        SaveScreenPicture(shown, "small-screen-" + std::to_string(shown.TemplateId()) + ".png");
        ExpectUsable(shown);
        if (&shown == &main) {
            ScrollsToTheCount(main);
            for (int button : mainButtons)
                main.SimulateClick(button);
            main.EndDialog(IDCANCEL);
            return;
        }
        if (auto more = opensMore.find(shown.TemplateId()); more != opensMore.end())
            shown.SimulateClick(more->second);
        shown.EndDialog(IDCANCEL);
    });
    ShowModalTranslated(main, IDD_MAIN);
    EXPECT_EQ(seen, (std::set<int>{IDD_MAIN, IDD_DCON_CHECK, IDD_DFD_SETTINGS, IDD_CHECK_DEVICE,
                                   IDD_CHECK_IMPRINTER, IDD_CMOS_MONITOR, IDD_AD_CONVERTER, IDD_HARDWARE,
                                   IDD_MEMORY_DUMP, IDD_TEST, IDD_TEST_SCAN, IDD_ABOUTBOX, IDD_CHANGE_COUNTER,
                                   IDD_IMPRINTER_REGIST, IDD_SCANNER_CONFIG, IDD_SERIAL_NUMBER}));
}

// A resizable dialog larger than the screen opens at the size of the area, and its
// anchored controls follow.
TEST_F(SmallScreenTest, AResizableDialogOpensAtTheSizeOfTheArea)
{
    static const DialogTemplate kBig = {
        9300,
        "Big",
        500,
        300,
        DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kResizable,
        {
            {1001, ControlKind::Edit, "", 7, 7, 486, 260, CtlStyle::kBorder | CtlStyle::kMultiLine},
            {IDOK, ControlKind::DefPushButton, "OK", 443, 275, 50, 14},
        }};
    class Big : public Dialog {
    public:
        Big() : Dialog(kBig) {}

    protected:
        bool OnInitDialog() override
        {
            AnchorItem(1001, Anchor::kLeft | Anchor::kTop | Anchor::kRight | Anchor::kBottom);
            AnchorItem(IDOK, Anchor::kRight | Anchor::kBottom);
            return true;
        }
    } dialog;
    ScopedDialogShownHook hook([&](Dialog& shown) {
        ExpectUsable(shown);
        EXPECT_EQ(shown.Widget()->findChild<QScrollArea*>(), nullptr);
        EXPECT_LE(shown.Widget()->minimumHeight(), shown.Widget()->height());
        SaveScreenPicture(shown, "small-screen-resizable.png");
        shown.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}
