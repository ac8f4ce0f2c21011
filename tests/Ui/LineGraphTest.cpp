// The line graph control: its picture, plots from other threads and the enlarged copy.
#include "UiTestSupport.h"

#include "Imaging/LineReduce.h"
#include "Imaging/Ui/LineGraph.h"
#include "Imaging/Ui/LineGraphPopup.h"

#include <QTest>

#include <thread>

namespace {

// A dialog with nothing but a graph of 200 by 100 pixels (with the test's dialog font the
// units are not pixels, so the graph is sized by hand).
const DialogTemplate kGraphTemplate = {
    9163,
    "Graph",
    220,
    120,
    DlgStyle::kCaption | DlgStyle::kSysMenu,
    {{1001, ControlKind::Custom, "", 5, 5, 200, 100, 0, true, true, {}, 0, 0, 100, "LineGraph"}}};

// Hosts the graph under test. Graph() dereferences the control it looks up, so it may be called
// only once Create has built the window.
class GraphDialog : public Dialog {
public:
    // The template names its control by the class "LineGraph", so that class has to be registered
    // before Create builds the items.
    GraphDialog() : Dialog(kGraphTemplate) { RegisterLineGraphControl(); }
    // Takes the window down while the GraphDialog part still exists, ahead of the base destructor.
    ~GraphDialog() override { DestroyWindow(); }
    LineGraph& Graph() { return *LineGraph::Of(*this, 1001); }

protected:
    bool OnInitDialog() override
    {
        // The expected rows in the tests rest on this size and scale: a value v lands in row 100 -
        // v * 100 / 4096 - 1, so 1024 is row 74.
        Graph().setFixedSize(200, 100);
        Graph().AttachBuffer();
        Graph().SetFullScale(4096);
        return true;
    }
};

// Red is both the grid and the first of three profiles; a single profile is yellow. Tests that
// look for a red profile set one division, which draws no grid.
const QRgb kYellow = qRgb(255, 255, 0), kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0),
           kBlue = qRgb(0, 0, 255), kBlack = qRgb(0, 0, 0), kWhite = qRgb(255, 255, 255);

// The rows of column x that have the colour.
std::vector<int> RowsOf(const QImage& picture, int x, QRgb colour)
{
    // Filled from the top down, so front() is the highest row on screen and back() the lowest.
    std::vector<int> rows;
    for (int y = 0; y < picture.height(); ++y)
        if (picture.pixel(x, y) == colour)
            rows.push_back(y);
    return rows;
}

class LineGraphTest : public UiTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, where Graph() would have no
        // control to return.
        ASSERT_TRUE(m_dialog.Create());
        m_dialog.Widget()->show();
    }
    LineGraph& Graph() { return m_dialog.Graph(); }
    GraphDialog m_dialog;
};

} // namespace

TEST_F(LineGraphTest, GroundFrameGridAndLevel)
{
    struct Case {
        int divisions;
        // Inner grid lines only, at multiples of 200 / divisions: 4 divisions give 50, 100 and
        // 150, and 1 gives none.
        std::vector<int> gridColumns;
    };
    for (const Case& c : {Case{2, {100}}, Case{1, {}}, Case{4, {50, 100, 150}}}) {
        Graph().SetDivisions(c.divisions);
        Graph().SetLevel(2048);
        // An empty line draws no profile, which leaves the ground, frame, grid and level to be
        // checked.
        Graph().PlotLine({}, LineReduce::kMinimum);
        const QImage picture = Graph().Picture();
        ASSERT_EQ(picture.size(), QSize(200, 100));
        EXPECT_EQ(picture.pixel(0, 50), kWhite);
        EXPECT_EQ(picture.pixel(199, 0), kWhite);
        // Column 30 is no grid column in any of the cases, and row 30 is clear of the level line
        // in row 49.
        EXPECT_EQ(picture.pixel(30, 30), kBlack);
        std::vector<int> grid;
        // Columns 0 and 199 are left out because they belong to the white frame.
        for (int x = 1; x < 199; ++x)
            if (picture.pixel(x, 30) == kRed)
                grid.push_back(x);
        EXPECT_EQ(grid, c.gridColumns) << c.divisions << " divisions";
        // The level line at 2048 of 4096: y = 100 - 50 - 1.
        EXPECT_NE(picture.pixel(30, 49), kBlack);
        EXPECT_EQ(picture.pixel(30, 48), kBlack);
    }
}

TEST_F(LineGraphTest, AProfileIsReducedScaledAndClippedAtTheTop)
{
    Graph().SetDivisions(1);
    // 400 values over 200 columns, minimum of each pair: a dip in one value shows.
    std::vector<uint32_t> values(400, 1024);
    // Values 200 and 201 share column 100, and their minimum is 0, which belongs in row 100 - 0 -
    // 1 = 99.
    values[201] = 0;
    // Both values of the last pair have to be at full scale, or the minimum would pull column 199
    // back to 1024. The row is 100 - 100 - 1 = -1.
    values[399] = 4096; // full scale: one row above the top, not drawn
    values[398] = 4096;
    Graph().PlotLine(values, LineReduce::kMinimum);
    const QImage picture = Graph().Picture();
    EXPECT_EQ(RowsOf(picture, 50, kYellow), (std::vector<int>{74})); // 100 - 25 - 1
    // Only the lowest row is compared, since the line joining the neighbouring columns may colour
    // further rows here.
    EXPECT_EQ(RowsOf(picture, 100, kYellow).back(), 99);             // the dip reaches the bottom row
    EXPECT_TRUE(RowsOf(picture, 199, kYellow).empty() ||
                RowsOf(picture, 199, kYellow).front() > 0); // clipped above the frame
    // Without a full scale there is no profile, and no crash.
    Graph().SetFullScale(0);
    // The full scale is the divisor of the row formula, so zero has to be caught before any
    // scaling.
    Graph().PlotLine(values, LineReduce::kMinimum);
    EXPECT_TRUE(RowsOf(Graph().Picture(), 50, kYellow).empty());
}

TEST_F(LineGraphTest, ThreeProfilesOrOneInYellow)
{
    Graph().SetDivisions(1);
    // One value per column, so nothing is reduced. The three levels are a quarter, a half and
    // three quarters of full scale: rows 74, 49 and 24.
    const std::vector<uint32_t> low(200, 1024), middle(200, 2048), high(200, 3072);
    Graph().PlotRgb(low, middle, high, LineReduce::kMinimum);
    QImage picture = Graph().Picture();
    EXPECT_EQ(RowsOf(picture, 60, kRed), (std::vector<int>{74}));
    EXPECT_EQ(RowsOf(picture, 60, kGreen), (std::vector<int>{49}));
    EXPECT_EQ(RowsOf(picture, 60, kBlue), (std::vector<int>{24}));
    // With the second and third profiles empty, the first is drawn as a single line, in yellow
    // instead of red.
    Graph().PlotRgb(low, {}, {}, LineReduce::kMinimum);
    picture = Graph().Picture();
    EXPECT_EQ(RowsOf(picture, 60, kYellow), (std::vector<int>{74}));
    EXPECT_TRUE(RowsOf(picture, 60, kRed).empty());
}

TEST_F(LineGraphTest, PlotsFromSeveralThreadsWhileTheWindowPaintsAndResizes)
{
    // Written by the test's thread and read by all three plotters, hence atomic.
    std::atomic<bool> stop{false};
    std::vector<std::thread> plotters;
    for (int t = 0; t < 3; ++t) {
        plotters.emplace_back([&, t] {
            std::vector<uint32_t> values(5104);
            for (int n = 0; !stop; ++n) {
                // The ramp shifts by 13 with each pass and starts differently in each thread, so
                // successive plots differ; the modulo keeps values below full scale.
                for (size_t i = 0; i < values.size(); ++i)
                    values[i] = uint32_t((i + size_t(n) * 13 + size_t(t)) % 4096);
                // One thread plots three profiles by mean while two plot single lines by minimum,
                // so both entry points compete for the same graph.
                if (t == 2)
                    Graph().PlotRgb(values, values, values, LineReduce::kMean);
                else
                    Graph().PlotLine(values, LineReduce::kMinimum);
            }
        });
    }
    for (int i = 0; i < 60; ++i) {
        // Widths cycle through 150, 175 and 200 and heights through 80 and 100, so the picture's
        // size keeps changing under the plotters. Resizing and painting stay on this thread, as Qt
        // requires for widgets.
        Graph().setFixedSize(150 + i % 3 * 25, 80 + i % 2 * 20);
        QCoreApplication::processEvents();
        Graph().repaint();
        QThread::msleep(2);
    }
    // The threads hold references to locals of this test and must be joined before it returns;
    // destroying a joinable std::thread would end the program.
    stop = true;
    for (std::thread& t : plotters)
        t.join();
    QCoreApplication::processEvents();
    // After the last resize the picture has the window's size and shows the last plot.
    Graph().PlotLine(std::vector<uint32_t>(10, 2048), LineReduce::kMinimum);
    EXPECT_EQ(Graph().Picture().size(), Graph().size());
    // A single line is kept in the red member, with its 10 values as given rather than spread over
    // the columns.
    EXPECT_EQ(Graph().LastPlot().red.size(), 10u);
}

TEST_F(LineGraphTest, DoubleClickOpensAnEnlargedLiveCopyThatCanBeDraggedAndClosed)
{
    Graph().SetDivisions(2);
    Graph().PlotLine(std::vector<uint32_t>(200, 1024), LineReduce::kMinimum);
    QTest::mouseDClick(&Graph(), Qt::LeftButton);
    EXPECT_EQ(LineGraphPopup::Of(Graph()), nullptr); // the switch is off: no copy
    LineGraphPopup::Enable(Graph(), &m_dialog);
    QTest::mouseDClick(&Graph(), Qt::LeftButton);
    ASSERT_NE(LineGraphPopup::Of(Graph()), nullptr);
    LineGraphPopup& popup = *LineGraphPopup::Of(Graph());
    LineGraph* copy = popup.Graph();
    ASSERT_NE(copy, nullptr);
    EXPECT_GT(copy->width(), Graph().width());
    EXPECT_FALSE(popup.Widget()->windowFlags() & Qt::WindowTitleHint);
    // The copy follows the source within its 100 ms.
    Graph().PlotLine(std::vector<uint32_t>(200, 3072), LineReduce::kMinimum);
    // The same row formula at the copy's own height, as 3072 is three quarters of 4096; a height
    // of 100 would give row 24.
    const int expectedRow = copy->height() - copy->height() * 3 / 4 - 1;
    EXPECT_TRUE(
        WaitFor([&] { return RowsOf(copy->Picture(), 40, kYellow) == std::vector<int>{expectedRow}; }));
    EXPECT_EQ(copy->Divisions(), 2);
    EXPECT_FALSE(SaveScreenshot(popup, "line-graph-popup.png").empty());

    // The window has no title bar, so it is dragged by the graph itself.
    const QPoint before = popup.Widget()->pos();
    QTest::mousePress(copy, Qt::LeftButton, {}, QPoint(10, 10));
    // Built by hand so that the event reports the left button as held during the move. The global
    // position is taken before the window moves.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), copy->mapToGlobal(QPointF(40, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(copy, &move);
    QTest::mouseRelease(copy, Qt::LeftButton, {}, QPoint(40, 30));
    // The window moves by the pointer's path from (10, 10) to (40, 30), not to the pointer's
    // position.
    EXPECT_EQ(popup.Widget()->pos() - before, QPoint(30, 20));

    QTest::mouseDClick(copy, Qt::LeftButton);
    // A double click on the copy closes it. The lookup is repeated because the popup reference may
    // no longer be valid by then.
    EXPECT_TRUE(WaitFor([&] { return LineGraphPopup::Of(Graph()) == nullptr; }));
}
