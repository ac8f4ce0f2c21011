#pragma once

// A child window that shows one sensor line as a graph: one profile (yellow) or three
// (red, green, blue) over a black ground with a white frame, red grid lines between equal
// vertical sections and an optional level line. The picture is kept in an off-screen
// image: painting only copies it, so a plot many times a second does not flicker, and
// any number of values is reduced to the width (LineReduce.h).
//
// Threads: PlotLine, PlotRgb and the setters may be called from any thread; the reduction
// and the ground are computed outside the lock, which guards only the off-screen image.
// Everything else belongs to the thread of the user interface.
//
// In a dialog template the graph is a custom control of class kLineGraphClass; its owner
// calls RegisterLineGraphControl before the dialog is created and AttachBuffer in its
// initialisation. The enlarged copy that a double-click opens is LineGraphPopup's.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Dialog;

inline constexpr const char* kLineGraphClass = "LineGraph";
void RegisterLineGraphControl();

class LineGraph : public QWidget {
public:
    // What was plotted last, for the enlarged copy and a redraw at a new size.
    struct Plot {
        std::vector<uint32_t> red; // the single profile, or the red one
        std::vector<uint32_t> green;
        std::vector<uint32_t> blue;
        bool rgb = false;
        int mode = 0;
        uint64_t serial = 0; // counts the plots
    };

    explicit LineGraph(QWidget* parent = nullptr);
    ~LineGraph() override;

    // The graph as a control of a dialog; nullptr when the control is something else.
    static LineGraph* Of(Dialog& dialog, int id);

    // Makes the off-screen image at the size of the window.
    void AttachBuffer();

    // The value drawn at the top edge; 0 draws no profile. Default 0.
    void SetFullScale(uint32_t fullScale) { m_fullScale = fullScale; }
    uint32_t FullScale() const { return m_fullScale; }
    // Equal vertical sections, red lines between them. Default 100.
    void SetDivisions(int divisions) { m_divisions = divisions; }
    int Divisions() const { return m_divisions; }
    // A horizontal line at this value; negative: none (the default).
    void SetLevel(int level) { m_level = level; }
    int Level() const { return m_level; }
    void SetLevelColour(QColor colour);
    QColor LevelColour() const { return QColor::fromRgb(m_levelColour); }

    // mode: LineReduce::Mode.
    void PlotLine(const std::vector<uint32_t>& values, int mode);
    // With green and blue both empty (and red not) the red profile is drawn in yellow.
    void PlotRgb(const std::vector<uint32_t>& red, const std::vector<uint32_t>& green,
                 const std::vector<uint32_t>& blue, int mode);
    Plot LastPlot() const;
    // Draws a plot again, as it was plotted (another graph's, for a copy of it).
    void Replot(Plot plot);

    // A copy of the off-screen image as it stands.
    QImage Picture() const;

    // What a double-click on the graph does (nothing when unset).
    void SetDoubleClickAction(std::function<void()> action) { m_doubleClick = std::move(action); }
    // A graph that fills a borderless window moves the window when it is dragged.
    void SetDragMovesWindow(bool moves) { m_dragMovesWindow = moves; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Draw(Plot plot);
    QImage Background(const QSize& size) const;
    void RequestRepaint();

    std::atomic<uint32_t> m_fullScale{0};
    std::atomic<int> m_divisions{100};
    std::atomic<int> m_level{-1};
    std::atomic<QRgb> m_levelColour;

    mutable std::mutex m_lock; // the off-screen image and the last plot
    QImage m_picture;
    Plot m_last;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};

    std::function<void()> m_doubleClick;
    bool m_dragMovesWindow = false;
    QPoint m_dragOffset;
    std::shared_ptr<std::atomic<bool>> m_alive;
};
