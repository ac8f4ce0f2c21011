/*
 * Turns sensor profiles into a picture kept off screen and copies that picture to the widget when
 * it paints. PlotLine, PlotRgb and Replot all end in Draw, which reduces the values, builds the
 * ground, then takes the lock to store the plot, paint the picture and queue a repaint.
 * AttachBuffer has to come first, since it sets the size Draw works with; a plot that arrives
 * earlier is dropped and not remembered. A new full scale, grid or level shows from the next Draw
 * on. A resize makes a new picture and draws the remembered plot into it.
 */
#include "Imaging/Ui/LineGraph.h"

#include "Imaging/LineReduce.h"
#include "Platform/Ui/Dialog.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <mutex>

namespace {

const QColor kGround(0, 0, 0);
const QColor kFrame(255, 255, 255);
const QColor kGrid(255, 0, 0);
const QColor kSingle(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);

// One profile, already reduced to the width and scaled to heights: from the left edge at
// the height of the first value, then one point per column.
void DrawProfile(QPainter& painter, const std::vector<uint32_t>& heights, int h, const QColor& colour)
{
    // Empty for an empty profile and for a full scale of 0; the first point below needs a value.
    if (heights.empty())
        return;
    QPolygon points;
    points.reserve(int(heights.size()) + 1);
    // Rows count downwards: with h = 100 a height of 0 lies on row 99, a height of 99 on row 0.
    points << QPoint(0, h - int(heights[0]) - 1);
    for (size_t x = 0; x < heights.size(); ++x)
        points << QPoint(int(x), h - int(heights[x]) - 1);
    painter.setPen(QPen(colour, 1, Qt::SolidLine));
    painter.drawPolyline(points);
}

} // namespace

void RegisterLineGraphControl()
{
    static std::once_flag once;
    // Several owners may call this; the class is registered on the first call.
    std::call_once(once, [] {
        RegisterCustomControl(kLineGraphClass,
                              [](QWidget* parent, const ControlTemplate&) { return new LineGraph(parent); });
    });
}

LineGraph::LineGraph(QWidget* parent)
    : QWidget(parent), m_levelColour(QColor(0, 255, 255).rgb()),
      m_alive(std::make_shared<std::atomic<bool>>(true))
{
    // Qt no longer clears the widget before painting, so paintEvent has to cover its whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LineGraph::~LineGraph()
{
    *m_alive = false;
}

LineGraph* LineGraph::Of(Dialog& dialog, int id)
{
    return dynamic_cast<LineGraph*>(dialog.ItemWidget(id));
}

void LineGraph::SetLevelColour(QColor colour)
{
    m_levelColour = colour.rgb();
}

void LineGraph::AttachBuffer()
{
    const QSize size = this->size();
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(kGround);
    std::lock_guard<std::mutex> lock(m_lock);
    m_picture = std::move(picture);
    m_width = size.width();
    m_height = size.height();
}

QImage LineGraph::Background(const QSize& size) const
{
    QImage ground(size, QImage::Format_RGB32);
    ground.fill(kGround);
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0)
        return ground;
    QPainter painter(&ground);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kFrame, 1, Qt::SolidLine));
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(QPen(kGrid, 1, Qt::SolidLine));
    // Read once, as a setter on another thread may change it during the loop. With w = 400 and 100
    // divisions the lines stand 4 pixels apart; 1 or less draws none.
    const int divisions = m_divisions;
    for (int i = 1; i < divisions; ++i) {
        const int x = int(int64_t(i) * w / divisions);
        painter.drawLine(x, 0, x, h - 1);
    }
    const int level = m_level;
    const uint32_t fullScale = m_fullScale;
    if (level >= 0 && fullScale > 0) {
        // The same scale as the profiles: level 128 of 256 at h = 100 gives 100 - 50 - 1 = row 49.
        // The product is 64 bits wide so that a large level does not overflow.
        const int y = int(h - int64_t(h) * level / fullScale - 1);
        painter.setPen(QPen(QColor::fromRgb(m_levelColour), 1, Qt::SolidLine));
        painter.drawLine(0, y, w - 1, y);
    }
    return ground;
}

void LineGraph::Draw(Plot plot)
{
    // Read without the lock, so a resize may slip in between the two; the comparison with the
    // picture's size below catches a mixed pair.
    const int w = m_width;
    const int h = m_height;
    if (w <= 0 || h <= 0)
        return;
    // Everything but the drawing into the off-screen image is done outside the lock.
    const QImage ground = Background(QSize(w, h));
    const uint32_t fullScale = m_fullScale;
    auto reduce = [&](const std::vector<uint32_t>& values) {
        return LineReduce::Scale(LineReduce::Resize(values, uint32_t(w), plot.mode), uint32_t(h), fullScale);
    };
    const std::vector<uint32_t> red = reduce(plot.red);
    const std::vector<uint32_t> green = plot.rgb ? reduce(plot.green) : std::vector<uint32_t>{};
    const std::vector<uint32_t> blue = plot.rgb ? reduce(plot.blue) : std::vector<uint32_t>{};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counted from this graph's own last plot, whatever number a replotted one brings. The
        // first gets 1, so 0 means nothing plotted yet.
        plot.serial = m_last.serial + 1;
        m_last = std::move(plot);
        if (m_picture.size() != QSize(w, h))
            return; // resized meanwhile: the resize draws the last plot again
        m_picture = ground;
        QPainter painter(&m_picture);
        const bool three =
            m_last.rgb && (m_last.red.empty() || !m_last.green.empty() || !m_last.blue.empty());
        if (three) {
            DrawProfile(painter, red, h, kRed);
            DrawProfile(painter, green, h, kGreen);
            DrawProfile(painter, blue, h, kBlue);
        } else {
            DrawProfile(painter, red, h, kSingle);
        }
    }
    RequestRepaint();
}

void LineGraph::RequestRepaint()
{
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    // Draw may run on any thread, but update belongs to the widget's, so the call is queued there.
    // The flag is tested before the graph is touched.
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (auto a = alive.lock(); a && *a)
                update();
        },
        Qt::QueuedConnection);
}

void LineGraph::Replot(Plot plot)
{
    Draw(std::move(plot));
}

void LineGraph::PlotLine(const std::vector<uint32_t>& values, int mode)
{
    Plot plot;
    plot.red = values;
    plot.mode = mode;
    Draw(std::move(plot));
}

void LineGraph::PlotRgb(const std::vector<uint32_t>& red, const std::vector<uint32_t>& green,
                        const std::vector<uint32_t>& blue, int mode)
{
    Plot plot;
    plot.red = red;
    plot.green = green;
    plot.blue = blue;
    plot.rgb = true;
    plot.mode = mode;
    Draw(std::move(plot));
}

LineGraph::Plot LineGraph::LastPlot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_last;
}

QImage LineGraph::Picture() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_picture.copy();
}

void LineGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Keeps a Draw on another thread from changing the picture halfway through the copy.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_picture.isNull())
        painter.fillRect(rect(), kGround);
    else
        painter.drawImage(0, 0, m_picture);
}

void LineGraph::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    bool attached;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        attached = !m_picture.isNull();
    }
    if (!attached)
        return;
    // The lock is released by now, because these three calls each take it and it is not recursive.
    // The new size must be set before Draw reads it.
    AttachBuffer();
    Plot last = LastPlot();
    if (last.serial > 0)
        Draw(std::move(last));
}

void LineGraph::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (m_doubleClick)
        m_doubleClick();
}

void LineGraph::mousePressEvent(QMouseEvent* event)
{
    if (m_dragMovesWindow && event->button() == Qt::LeftButton) {
        // The cursor's distance from the window's corner, kept for the whole drag: pressed at
        // (510, 320) with the corner at (400, 300) it is (110, 20), and a move to (530, 330) puts
        // the corner at (420, 310).
        m_dragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void LineGraph::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragMovesWindow && (event->buttons() & Qt::LeftButton)) {
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}
