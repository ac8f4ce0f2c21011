#pragma once

// What the tests of the dialog layer share: a dialog that records what reaches its
// handlers, the fixture, and a language file written as the program reads it.

#include "UiTestSupport.h"

#include "Platform/Ui/Dialog.h"

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dialog_test {

// A dialog that records what reaches its handlers.
class RecordingDialog : public Dialog {
public:
    explicit RecordingDialog(const DialogTemplate& t, Dialog* parent = nullptr) : Dialog(t, parent) {}

    std::vector<std::pair<int, int>> commands;
    std::vector<std::pair<int, int>> scrolls;
    std::vector<int> timers;
    std::vector<DeviceChange> deviceChanges;
    std::vector<int> sysCommands;
    int initCount = 0;
    int destroyCount = 0;
    bool swallowOk = false;
    std::function<void(RecordingDialog&)> onInit;
    std::function<void(RecordingDialog&, int)> onTimer;
    std::function<void(int, int64_t, int64_t)> onMessage;

protected:
    bool OnInitDialog() override
    {
        ++initCount;
        if (onInit) {
            onInit(*this);
        }
        return true;
    }
    bool OnCommand(int id, int code) override
    {
        commands.emplace_back(id, code);
        return id == IDOK && swallowOk;
    }
    void OnScroll(int id, int position) override { scrolls.emplace_back(id, position); }
    void OnTimer(int id) override
    {
        timers.push_back(id);
        if (onTimer) {
            onTimer(*this, id);
        }
    }
    void OnDeviceChange(const DeviceChange& change) override { deviceChanges.push_back(change); }
    void OnSysCommand(int id) override
    {
        sysCommands.push_back(id);
        Dialog::OnSysCommand(id);
    }
    void OnDestroy() override { ++destroyCount; }
    void OnUserMessage(int message, int64_t w, int64_t l) override
    {
        if (onMessage) {
            onMessage(message, w, l);
        }
    }
};

inline std::string WriteUtf16File(const std::string& path, const std::string& ascii)
{
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(0xFF));
    out.put(static_cast<char>(0xFE));
    for (char c : ascii) {
        out.put(c);
        out.put('\0');
    }
    return path;
}

class DialogTest : public UiTest {};

} // namespace dialog_test

using dialog_test::DialogTest;
using dialog_test::RecordingDialog;
using dialog_test::WriteUtf16File;
