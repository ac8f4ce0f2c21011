/*
 * Opens an enlarged copy of a line graph on a double-click and keeps it in step with its source by
 * polling. A PopupSwitch, hung on the source as a child QObject, owns at most one copy and
 * remembers the dialog it opens over; Enable() must have made it before Open() does anything. The
 * copy's timer calls Refresh(), which pulls the settings and the last plot from the source, so the
 * source pushes nothing to the copy.
 */
#include "Imaging/Ui/LineGraphPopup.h"

#include "Imaging/Ui/LineGraph.h"
#include "Resources/MonitorTemplates.h"

#include <QMetaObject>
#include <QObject>

#include <memory>

namespace {

// Kept as a child of the source graph: the owner of the copies and the copy that is open.
// It goes with the graph, and a queued close of the copy with it.
class PopupSwitch : public QObject {
public:
    PopupSwitch(LineGraph& source, Dialog* owner) : QObject(&source), owner(owner) {}

    static PopupSwitch* Of(LineGraph& source)
    {
        for (QObject* child : source.children())
            if (auto* found = dynamic_cast<PopupSwitch*>(child))
                return found;
        return nullptr;
    }

    Dialog* owner;
    std::unique_ptr<LineGraphPopup> popup;
};

} // namespace

LineGraphPopup::LineGraphPopup(LineGraph& source, Dialog* owner)
    : Dialog(kLineGraphPopupTemplate, owner), m_source(source)
{
    RegisterLineGraphControl();
}

LineGraphPopup::~LineGraphPopup()
{
    DestroyWindow();
}

void LineGraphPopup::Enable(LineGraph& source, Dialog* owner)
{
    // A second call only changes the owner for later openings; a copy already open stays as it is.
    // A null owner makes Open() return at once.
    if (PopupSwitch* existing = PopupSwitch::Of(source))
        existing->owner = owner;
    else
        new PopupSwitch(source, owner);
    source.SetDoubleClickAction([&source] { Open(source); });
}

LineGraphPopup* LineGraphPopup::Of(LineGraph& source)
{
    PopupSwitch* popupSwitch = PopupSwitch::Of(source);
    return popupSwitch ? popupSwitch->popup.get() : nullptr;
}

void LineGraphPopup::Open(LineGraph& source)
{
    PopupSwitch* popupSwitch = PopupSwitch::Of(source);
    if (!popupSwitch || !popupSwitch->owner)
        return;
    std::unique_ptr<LineGraphPopup>& popup = popupSwitch->popup;
    // An object whose window is gone does not count as open; it is replaced below by a new one.
    if (popup && popup->IsCreated()) {
        popup->Widget()->raise();
        return;
    }
    popup = std::make_unique<LineGraphPopup>(source, popupSwitch->owner);
    if (!popup->Create()) {
        popup.reset();
        return;
    }
    popup->Widget()->show();
}

void LineGraphPopup::Close(LineGraph& source)
{
    if (PopupSwitch* popupSwitch = PopupSwitch::Of(source)) {
        if (popupSwitch->popup)
            popupSwitch->popup->DestroyWindow();
        popupSwitch->popup.reset();
    }
}

LineGraph* LineGraphPopup::Graph()
{
    return LineGraph::Of(*this, IDC_POPUP_GRAPH);
}

bool LineGraphPopup::OnInitDialog()
{
    if (LineGraph* graph = Graph()) {
        graph->SetDragMovesWindow(true);
        // The copy goes once the double-click on it is over (and not at all when its
        // source has gone by then).
        LineGraph* source = &m_source;
        graph->SetDoubleClickAction([source] {
            if (PopupSwitch* popupSwitch = PopupSwitch::Of(*source))
                QMetaObject::invokeMethod(
                    popupSwitch, [source] { Close(*source); }, Qt::QueuedConnection);
        });
        graph->AttachBuffer();
    }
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
    graph->SetLevelColour(m_source.LevelColour());
    // The settings above are copied on every look, as they can change without a new plot. Serial 0
    // counts as no plot. With serials 7, 7 and 9 on three looks the copy plots 7, skips, then
    // plots 9; an 8 in between is not caught up.
    if (plot.serial == 0 || plot.serial == m_shown)
        return;
    m_shown = plot.serial;
    graph->Replot(std::move(plot));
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
