#include "Resources/MonitorTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The enlarged copy of a line graph: no caption, the graph over the whole window.
const DialogTemplate kLineGraphPopupTemplate = {
    IDD_LINE_GRAPH_POPUP,
    "",
    420,
    200,
    DlgStyle::kModalFrame,
    {
        {IDC_POPUP_GRAPH, ControlKind::Custom, "", 2, 2, 416, 196, 0, true, true, {}, 0, 0, 100, "LineGraph"},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kLineGraphPopupTemplate);
