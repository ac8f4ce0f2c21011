#pragma once

// A simulated device as a USB device of this machine, through the kernel's gadget
// framework: a configfs gadget with our ids and strings and one FunctionFS function,
// whose descriptors, strings and control requests this program answers, and whose two
// bulk endpoint files carry the scanner's protocol (UsbCommandServer). It needs root, a
// USB device controller (the dummy_hcd module, or a board's device port) and the modules
// libcomposite and usb_f_fs.
//
// While the device is off the bus (after a boot or a reset) the gadget is unbound from
// its controller, so that the host sees it leave and come back, as a real scanner
// re-enumerates; the status of the command that restarted it reaches the host first.
// A controller unbound by someone else (the cable pulled) stays so until it is bound again.

#include "SimLink/UsbCommandServer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct UsbGadgetOptions {
    // The gadget's name in configfs and its FunctionFS instance.
    std::string name = "tovik";
    // The device controller (a name of /sys/class/udc); empty: the first there is.
    std::string udc;
    uint16_t productId = 0x0070;
    std::string product = "NORVALE KV-70 USB";
    std::string serial;
    std::string configfsRoot = "/sys/kernel/config";
    std::string udcClassDir = "/sys/class/udc";
};

class UsbGadget {
public:
    UsbGadget(std::shared_ptr<EscapeServer> server, UsbGadgetOptions options);
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    // Makes the gadget, writes its descriptors and binds it to the controller. False with
    // a message, with nothing left behind, when any step fails.
    bool Start(std::string& error);
    // Unbinds and removes the gadget, its function and the FunctionFS mount.
    void Stop();

    const std::string& Udc() const { return m_options.udc; }
    const std::string& GadgetDir() const { return m_gadgetDir; }

private:
    class Endpoints;

    bool Make(std::string& error);
    bool Bind(std::string& error);
    void Unbind();
    // The gadget's UDC file names a controller (whoever wrote it).
    bool Bound() const;
    void ControlLoop();
    void BulkLoop();
    void BusLoop();
    void HandleSetup(const struct usb_ctrlrequest& setup);
    void InterruptBulk();

    UsbCommandServer m_server;
    UsbGadgetOptions m_options;
    std::string m_gadgetDir;
    std::string m_mountDir;
    std::vector<std::function<void()>> m_undo; // what Make did, to be undone in reverse
    int m_ep0 = -1;
    int m_epIn = -1;
    int m_epOut = -1;
    int m_stopFd = -1;
    int m_listenerId = -1;

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_abandon{false}; // the host reset the link: the command in hand is dropped
    std::atomic<bool> m_bulkRunning{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_presenceChanged = false;
    std::atomic<bool> m_unboundForRestart{false}; // off the bus for a restart: bound again when back
    std::thread m_controlThread;
    std::thread m_bulkThread;
    std::thread m_busThread;
};
