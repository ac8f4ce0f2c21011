/*
 * Checks that RunInWaitDialog keeps a modal box up while a function runs on another thread, and
 * afterwards returns the function's error or nothing. The call blocks, so each look at the box
 * goes through a shown hook installed beforehand; in the first test the hook and the function meet
 * through atomic flags.
 */
#include "UiTestSupport.h"

#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class WaitDialogTest : public UiTest {};

} // namespace

TEST_F(WaitDialogTest, EndsOnlyAfterTheFunctionAndIgnoresEnterEscapeClose)
{
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    bool checked = false;
    ScopedDialogShownHook hook([&](Dialog& d) {
        EXPECT_EQ(d.TemplateId(), kWaitDialogTemplateId);
        EXPECT_EQ(d.GetItemText(kWaitDialogTextId), "Wait...");
        Screenshot(d, "ui_wait_dialog.png", ""); // the wait box has no caption bar
        d.SimulateKey("Escape");
        d.SimulateKey("Return");
        d.SimulateClose();
        d.SendSysCommand(SC_CLOSE);
        // The function still waits for release, so the box can be gone here only if one of the
        // four attempts above closed it.
        EXPECT_TRUE(d.IsModalRunning());
        checked = true;
        release = true; // the function may return now
    });
    const auto result = RunInWaitDialog(nullptr, "Wait...", [&]() -> std::optional<CCmdError> {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // a few timer ticks while running
        returned = true;
        return std::nullopt;
    });
    EXPECT_TRUE(checked);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result.has_value());
}

TEST_F(WaitDialogTest, ReturnsTheErrorOfTheFunction)
{
    auto result = RunInWaitDialog(nullptr, "Wait...",
                                  [] { return std::optional<CCmdError>(CCmdError("Flash failed")); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Text(), "Flash failed");

    // A thrown CCmdError must come back just like a returned one; leaving the thread uncaught, it
    // would end the program.
    result =
        RunInWaitDialog(nullptr, "Wait...", []() -> std::optional<CCmdError> { throw CCmdError("thrown"); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Text(), "thrown");
}

TEST_F(WaitDialogTest, RunsTheFunctionOnAnotherThreadOverItsOwner)
{
    class Owner : public Dialog {
    public:
        Owner() : Dialog(kWaitDialogTemplate) {}
    } owner;
    ASSERT_TRUE(owner.Create());
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workThread;
    QWidget* parentSeen = nullptr;
    ScopedDialogShownHook hook([&](Dialog& d) { parentSeen = d.Widget()->parentWidget(); });
    // workThread needs no lock, since it is read only after the call has returned and the function
    // is finished.
    RunInWaitDialog(&owner, "Wait...", [&]() -> std::optional<CCmdError> {
        workThread = std::this_thread::get_id();
        return std::nullopt;
    });
    EXPECT_NE(workThread, mainThread);
    EXPECT_EQ(parentSeen, owner.Widget());
}
