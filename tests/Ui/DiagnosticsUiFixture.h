#pragma once

// UI tests of the service dialogs: a connected scanner over the in-process virtual
// scanner, both on a virtual clock that the test steps (and that the scanner's waits move
// on), with the command trace of the device in a file of the test's own.

#include "Platform/Ui/WaitDialog.h"
#include "ShellUiFixture.h"
#include "Support/TestEnvironment.h"
#include "Support/VirtualTime.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class DiagnosticsUiTest : public ShellUiTest {
protected:
    struct Traced {
        std::string cdb;
        std::string data; // data-out bytes
        std::string outcome;
    };

    CScanner& ConnectDevice(VirtualScannerOptions options = {})
    {
        m_traceFile = TestEnvironment::MakeTempDir("trace") + "/trace.jsonl";
        m_traceSeen = 0;
        options.traceFile = m_traceFile;
        options.clockMs = DeviceClockOf(m_clock);
        CScanner& scanner = Connect(options);
        scanner.Link().SetClock(m_clock);
        return scanner;
    }
    void StepClock(int64_t ms) { m_clock->Advance(std::chrono::milliseconds(ms)); }
    VirtualScanner& Device() { return *m_sim->scanner; }

    // The command blocks the device has seen since the last call; without the status
    // word polls and the transport's automatic sense requests unless all is set.
    std::vector<Traced> NewCommands(bool all = false)
    {
        std::vector<Traced> result;
        std::ifstream in(m_traceFile);
        std::string line;
        size_t index = 0;
        while (std::getline(in, line)) {
            if (index++ < m_traceSeen)
                continue;
            const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
            if (entry.is_discarded())
                continue;
            Traced t{entry.value("cdb", ""), entry.value("data", ""), entry.value("outcome", "")};
            if (all || (t.cdb.rfind("FF 00 52", 0) != 0 && t.cdb.rfind("03 ", 0) != 0))
                result.push_back(t);
        }
        m_traceSeen = index;
        return result;
    }
    // Just the blocks and their data, as "CDB / DATA".
    std::vector<std::string> NewCommandTexts()
    {
        std::vector<std::string> texts;
        for (const Traced& t : NewCommands())
            texts.push_back(t.data.empty() ? t.cdb : t.cdb + " / " + t.data);
        return texts;
    }

    std::shared_ptr<VirtualClock> m_clock = std::make_shared<VirtualClock>();
    std::string m_traceFile;
    size_t m_traceSeen = 0;
};

// Runs a dialog modally; the action acts as the user and, when it leaves the dialog
// open, the dialog is cancelled. Other dialogs shown meanwhile go to others, or are
// cancelled; wait dialogs end by themselves.
template <class D>
int RunDialog(D& dialog, int templateId, const std::function<void(D&)>& action,
              const std::function<void(Dialog&)>& others = {})
{
    ScopedDialogShownHook hook([&](Dialog& shown) {
        if (&shown == &dialog) {
            action(dialog);
            if (dialog.IsModalRunning())
                dialog.EndDialog(IDCANCEL);
        } else if (shown.TemplateId() == kWaitDialogTemplateId) {
            return;
        } else if (others) {
            others(shown);
        } else {
            shown.EndDialog(IDCANCEL);
        }
    });
    return ShowModalTranslated(dialog, templateId);
}
