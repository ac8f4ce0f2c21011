// toviktool: the dialog program of the service tool.
//
//   toviktool [--simulate[=STATE_FILE]] [--device-dir DIR] [--trace FILE] [--fault KIND[=VALUE]]...
//
// --simulate runs the in-process virtual scanner (the state file keeps its flash,
// counters and settings across runs); without it the program uses the still-image
// devices of the socket directory (served by tovik-vscanner).

#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Platform/Ui/DeviceChangeSource.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/UiServices.h"
#include "Shell/ServiceToolApp.h"
#include "Shell/Ui/DialogStartUpUi.h"

#include "common/DeviceOptionsCli.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace {

void Fail(const std::string& message)
{
    std::cerr << "toviktool: " << message << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    DeviceOptions options;
    std::vector<std::string> args;
    try {
        args = options.TakeSimulate(argc, argv);
    } catch (const std::invalid_argument& e) {
        Fail(e.what());
        return 2;
    }

    CLI::App cli{"TovikTool: the service tool of the KV-30/KV-70 scanners.\n"
                 "--simulate[=STATE_FILE] uses the in-process virtual scanner (the state file keeps\n"
                 "its flash, counters and settings across runs); without it the program uses the\n"
                 "still-image devices of the socket directory.",
                 "toviktool"};
    options.AddTo(cli);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        cli.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2; // help, or a usage error
    }
    if (const std::string error = options.Check(); !error.empty()) {
        Fail(error);
        return 2;
    }

    StartUiApplicationOrExit(argc, argv, "toviktool");

    // The still-image backend of the process: the virtual scanner in this process, or
    // the socket directory. It must outlive the application object.
    DeviceBackend backend;
    if (std::string error; !backend.Select(options, error)) {
        Fail(error);
        MessageBox(nullptr, "The scanner cannot be reached: " + error, kProgramCaption, MB_OK | MB_ICONERROR);
        return 1;
    }

    // Device arrivals and removals reach the open dialogs.
    std::unique_ptr<IStillImage> events;
    std::unique_ptr<DeviceSubscription> subscription;
    if (!Failed(StiCreateInstance(events)) && events)
        subscription = FeedDeviceChangesFrom(*events);

    int status = 0;
    try {
        CServiceToolApp app;
        CDialogStartUpUi ui;
        app.Run(ui);
        // The box has said it; a script that started the program learns it too.
        if (!app.StartUpError().empty()) {
            Fail(app.StartUpError());
            status = 1;
        }
    } catch (const CCmdError& error) {
        // nothing may end the program in terminate: say what went wrong
        Fail(error.ErrorText());
        MessageBox(nullptr, error.ErrorText(), kProgramCaption, MB_OK | MB_ICONERROR);
        status = 1;
    } catch (const std::exception& error) {
        Fail(error.what());
        MessageBox(nullptr, error.what(), kProgramCaption, MB_OK | MB_ICONERROR);
        status = 1;
    }
    subscription.reset();
    events.reset();
    return status;
}
