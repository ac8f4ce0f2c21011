// tovik-vscanner: one virtual scanner served on a Unix socket of the device directory,
// for toviktool and toviktool-cli running in other processes, or presented as a USB device
// of this machine through the kernel's gadget framework (--usb-gadget).

#include "Base/Paths.h"
#include "DeviceLink/StillImage/UsbProtocol.h"
#include "SimLink/EscapeServer.h"
#include "SimLink/SocketServer.h"
#include "SimLink/UsbGadget.h"
#include "VirtualScanner/VirtualScanner.h"

#include "Version.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <malloc.h>
#include <pthread.h>

namespace {

// Frames of megabytes (memory and flash transfers) come in on many connections at once.
// The C library keeps freed memory at the top of each thread's arena, and after the first
// large buffer it raises its limits to keep buffers of that size: every connection's
// frames would stay with the server for good, also after their connections have closed.
// With fixed limits a buffer of 4 MiB or more is mapped for itself and goes back to the
// system when it is freed, and an arena keeps at most 2 MiB free at its top (the 1 MiB
// pieces of a scan's image are used again).
void ReturnLargeBuffersToTheSystem()
{
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

int Run(int argc, char** argv)
{
    CLI::App app{"Virtual KV-30/KV-70 scanner served on a still-image device socket", "tovik-vscanner"};
    std::string directory = Paths::DefaultDeviceDirectory();
    std::string name;
    VirtualScannerOptions options;
    app.add_option("--device-dir", directory, "Directory of the device sockets")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--model", options.model, "Scanner model")
        ->type_name("MODEL")
        ->check(CLI::IsMember({"KV-70", "KV-30"}))
        ->capture_default_str();
    app.add_option("--revision", options.revision, "Main firmware revision (4 characters)")
        ->type_name("REV")
        ->check([](const std::string& value) {
            return value.size() == 4 ? std::string() : std::string("the revision has 4 characters");
        })
        ->capture_default_str();
    app.add_option("--name", name, "Socket name in the directory (default: the model)")->type_name("NAME");
    // "-" stands for a standard stream elsewhere; these two are files.
    const auto notStandardStream = [](const std::string& value) {
        return value == "-" ? std::string("\"-\" is no file here; give a file name") : std::string();
    };
    app.add_option("--state", options.stateFile, "State file that keeps the flash across runs")
        ->type_name("FILE")
        ->check(notStandardStream);
    app.add_option("--trace", options.traceFile, "Trace of every command as JSON Lines")
        ->type_name("FILE")
        ->check(notStandardStream);
    app.add_option("--fault", options.faults,
                   "Fault to inject, KIND or KIND=VALUE (repeatable). Kinds: " + VirtualScanner::FaultKinds())
        ->type_name("KIND[=VALUE]")
        ->check([](const std::string& value) {
            std::string error;
            return VirtualScanner::ValidateFault(value, error) ? std::string() : error;
        });
    app.add_option("--reconnect-delay", options.reconnectDelayMs,
                   "Time off the bus after boot and reset, in milliseconds")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    bool usbGadget = false;
    std::string udc;
    app.add_flag(
        "--usb-gadget", usbGadget,
        "Present the scanner as a USB device of this machine instead of a socket: a configfs gadget with "
        "a FunctionFS function (root; a USB device controller such as dummy_hcd's, and the modules "
        "libcomposite and usb_f_fs)");
    app.add_option("--udc", udc,
                   "The USB device controller of --usb-gadget (default: the first of /sys/class/udc)")
        ->type_name("NAME");
    bool noOperator = false;
    app.add_flag(
        "--no-operator", noOperator,
        "No simulated operator, who otherwise empties the feeder, loads sheets and passes the test film "
        "when an adjustment waits for it");
    app.set_version_flag("--version", std::string("tovik-vscanner ") + TovikVersionText());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version exit 0; a usage error exits 2, as the other programs do.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (name.empty())
        name = options.model;
    options.simulatedOperator = !noOperator;

    // The signals are taken by sigwait below; every thread started from here on
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<VirtualScanner> scanner;
    try {
        scanner = std::make_unique<VirtualScanner>(options);
    } catch (const std::exception& e) {
        std::cerr << "tovik-vscanner: " << e.what() << '\n';
        return 1;
    }
    if (!udc.empty() && !usbGadget) {
        std::cerr << "tovik-vscanner: --udc applies to --usb-gadget\n";
        return 2;
    }
    auto escapeServer = std::make_shared<EscapeServer>(MakeVirtualScannerDevice(*scanner));
    std::unique_ptr<SocketServer> server;
    std::unique_ptr<UsbGadget> gadget;
    std::string error;
    if (usbGadget) {
        UsbGadgetOptions gadgetOptions;
        gadgetOptions.name = "tovik-" + name;
        gadgetOptions.udc = udc;
        gadgetOptions.productId = UsbProtocol::ModelNamed(options.model)->productId;
        gadgetOptions.product = scanner->FriendlyName();
        gadgetOptions.serial = scanner->InternalName();
        gadget = std::make_unique<UsbGadget>(escapeServer, gadgetOptions);
        if (!SocketServer::ValidName(name) || !gadget->Start(error)) {
            std::cerr << "tovik-vscanner: "
                      << (error.empty() ? "the name \"" + name + "\" is not usable" : error) << '\n';
            return 1;
        }
        std::cout << "tovik-vscanner: " << scanner->FriendlyName() << " (" << scanner->InternalName()
                  << ") as the USB gadget " << gadget->GadgetDir() << " on " << gadget->Udc() << std::endl;
    } else {
        server = std::make_unique<SocketServer>(escapeServer, directory, name);
        if (!server->Start(error)) {
            std::cerr << "tovik-vscanner: " << error << '\n';
            return 1;
        }
        std::cout << "tovik-vscanner: " << scanner->FriendlyName() << " (" << scanner->InternalName()
                  << ") on " << server->SocketPath() << std::endl;
    }

    int signal = 0;
    sigwait(&signals, &signal);
    if (server)
        server->Stop();
    if (gadget)
        gadget->Stop();
    int status = 0;
    if (!options.stateFile.empty()) {
        try {
            scanner->SaveState();
        } catch (const std::exception& e) {
            std::cerr << "tovik-vscanner: " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ReturnLargeBuffersToTheSystem();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tovik-vscanner: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "tovik-vscanner: an unexpected error ended the program\n";
    }
    return 1;
}
