/*
 * Mirrors another line graph by polling it. A timer started with the dialog copies the source's
 * scale, divisions, level and colour into the popup's own graph, then draws the last plot if its
 * serial is new. The source is held by reference, so it must outlive the popup.
 */
#include "Imaging/Ui/LineGraphPopup.h"

#include "Imaging/Ui/LineGraph.h"
#include "Resources/MonitorTemplates.h"

LineGraphPopup::LineGraphPopup(LineGraph& source, Dialog* owner)
    : Dialog(kLineGraphPopupTemplate, owner), m_source(source)
{
    RegisterLineGraphControl();
}

LineGraphPopup::~LineGraphPopup()
{
    DestroyWindow();
}

LineGraph* LineGraphPopup::Graph()
{
    return LineGraph::Of(*this, IDC_POPUP_GRAPH);
}

bool LineGraphPopup::OnInitDialog()
{
    if (LineGraph* graph = Graph()) {
        graph->m_copyOf = this;
        graph->AttachBuffer();
    }
    // Fills the graph at once; the first tick comes only after kRefreshMs.
    Refresh();
    SetTimer(kTimerId, kRefreshMs);
    return true;
}

void LineGraphPopup::Refresh()
{
    LineGraph* graph = Graph();
    if (!graph)
        return;
    LineGraph::Plot plot = m_source.LastPlot();
    graph->SetFullScale(m_source.FullScale());
    graph->SetDivisions(m_source.Divisions());
    graph->SetLevel(m_source.Level());
    graph->SetLevelColour(QColor::fromRgb(m_source.m_levelColour));
    // With m_shown at 7, a plot of serial 7 is left alone and one of serial 8 is drawn.
    if (plot.serial == 0 || plot.serial == m_shown)
        return;
    m_shown = plot.serial;
    graph->Draw(std::move(plot));
}

void LineGraphPopup::OnTimer(int timerId)
{
    if (timerId == kTimerId)
        Refresh();
    else
        Dialog::OnTimer(timerId);
}

void LineGraphPopup::OnDestroy()
{
    KillTimer(kTimerId);
}
