#pragma once

#include "Platform/Ui/Dialog.h"

#include <cstdint>

class LineGraph;

// The enlarged live copy of a line graph: a borderless window (template 163) whose graph
// shows the source's last plot, looked at every 100 ms. A double-click on it closes it;
// it is moved by dragging.
class LineGraphPopup : public Dialog {
public:
    static constexpr int kTimerId = 1;
    static constexpr int kRefreshMs = 100;

    LineGraphPopup(LineGraph& source, Dialog* owner);
    ~LineGraphPopup() override;

    // The switch on a source graph: once enabled, a double-click on the source opens its
    // copy over owner (or raises the copy that is open). The copy goes with the source.
    static void Enable(LineGraph& source, Dialog* owner);
    // The source's open copy, or nullptr.
    static LineGraphPopup* Of(LineGraph& source);
    static void Open(LineGraph& source);
    static void Close(LineGraph& source);

    LineGraph* Graph();
    LineGraph& Source() const { return m_source; }
    // Plots the source's last plot when it changed since the last look.
    void Refresh();

protected:
    bool OnInitDialog() override;
    void OnTimer(int timerId) override;
    void OnDestroy() override;

private:
    LineGraph& m_source;
    uint64_t m_shown = 0;
};
