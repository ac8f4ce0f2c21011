#pragma once

// The scanner's USB protocol (DeviceLink/StillImage/UsbProtocol.h) on the device side,
// over the device's two bulk endpoints and its control requests, with the escape server's
// device behind it. The USB gadget (UsbGadget.h) runs it on the endpoint files of
// FunctionFS; the tests run it on a bus of their own.
//
// A command: its wrapper, the data stage, the status wrapper. Data in that fall short of
// the length the wrapper names end with a halt of the bulk-in endpoint (the host clears it
// and reads the status). A wrapper that is not one (wrong size or signature) halts both
// endpoints until the host's reset recovery; a wrapper whose command block or data length
// the scanner cannot take is answered with a phase error.
//
// A command belongs to the configuration of the device (Enable) in which its wrapper came:
// when the host loses the device in the middle of it (the cable pulled), the rest of it is
// dropped, so that neither its data nor its status reach a host that has configured the
// device again since. A wrapper is read only while the device is configured.

#include "DeviceLink/StillImage/UsbProtocol.h"
#include "SimLink/EscapeServer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The device's ends of the two bulk endpoints. While the device is not configured (the
// host has gone, or has not configured it yet) every call fails at once with Disconnected;
// none waits for the next configuration.
class UsbFunctionEndpoints {
public:
    enum class Io {
        Ok,
        Disconnected, // the host has gone or unconfigured the device, or reset the link
        Stopped,      // the server is being stopped
    };
    virtual ~UsbFunctionEndpoints() = default;
    // One read of the bulk-out endpoint: returns once length bytes or a short packet came.
    virtual Io ReadOut(uint8_t* data, size_t length, size_t& received) = 0;
    // Sends the bytes on the bulk-in endpoint; returns once the controller has taken them
    // (a short write may still wait in its FIFO for the host).
    virtual Io WriteIn(const uint8_t* data, size_t length) = 0;
    virtual Io HaltIn() = 0;
    virtual Io HaltOut() = 0;
};

struct UsbSetupRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

class UsbCommandServer {
public:
    using Io = UsbFunctionEndpoints::Io;
    // The most one read or write of a data stage moves (a multiple of every packet size).
    static constexpr size_t kChunkSize = 64 * 1024;

    explicit UsbCommandServer(std::shared_ptr<EscapeServer> server);
    ~UsbCommandServer();
    UsbCommandServer(const UsbCommandServer&) = delete;
    UsbCommandServer& operator=(const UsbCommandServer&) = delete;

    EscapeServer& Server() { return *m_server; }

    // The host has configured the device (a new handle on the escape server, which holds
    // the device lock and with it the state file's claim), or has lost it.
    void Enable();
    void Disable();
    // What the gadget framework tells the function. It may drop a disable not yet read when
    // it queues an unbind or a bind (the controller unbound, then bound again), so that
    // each of those ends the host's configuration as well.
    enum class FunctionEvent { Bind, Unbind, Enable, Disable, Suspend, Resume };
    void OnEvent(FunctionEvent event);
    // Ends ServeCommand's wait for the host (it returns Stopped), for good.
    void Stop();

    // Serves the next command: waits until the device is configured and its wrapper has
    // come, runs it and sends its status.
    Io ServeCommand(UsbFunctionEndpoints& endpoints);
    // Between a command's wrapper and its status.
    bool Busy() const { return m_busy.load(); }

    // A control request of the interface. For a request to the host: the bytes to send;
    // for one from the host: an empty answer takes it (its data then go to Complete). No
    // answer: the request is refused (the control endpoint stalls).
    std::optional<std::vector<uint8_t>> Answer(const UsbSetupRequest& setup);
    void Complete(const UsbSetupRequest& setup, const uint8_t* data, size_t length);
    // Called (on the caller's thread of Answer) when the host resets the link, so that a
    // command in the middle of its stages can be abandoned.
    void OnReset(std::function<void()> listener) { m_onReset = std::move(listener); }

    // How long ServeCommand waits before it reads again after a read failed while the
    // device seemed configured (the host's loss not told yet).
    static constexpr int kLostHostRetryMs = 100;

private:
    // The configuration whose wrapper may be read now; false once stopped.
    bool WaitForHost(uint64_t& configuration);
    Io RunCommand(UsbFunctionEndpoints& endpoints, const UsbProtocol::CommandWrapper& cbw,
                  uint64_t configuration);
    Io SendStatus(UsbFunctionEndpoints& endpoints, uint32_t tag, uint32_t residue, uint8_t status);

    std::shared_ptr<EscapeServer> m_server;
    std::mutex m_sessionMutex; // the session and the three below
    std::condition_variable m_hostChanged;
    EscapeServer::Session m_session;
    bool m_enabled = false;
    bool m_stopped = false;
    uint64_t m_lostConfiguration = 0; // a read of it failed: wait for the next one
    // Counts the host's configurations and losses of the device: a command of an earlier
    // one is dropped.
    std::atomic<uint64_t> m_configuration{0};
    std::atomic<bool> m_busy{false};
    // A wrapper that was none: both endpoints stay halted until the bulk-only reset.
    std::atomic<bool> m_awaitingReset{false};
    std::function<void()> m_onReset;
    std::vector<uint8_t> m_buffer; // the data stage
};
