#pragma once

// The still-image layer over a directory of Unix-domain sockets, one per device
// ("<name>.sock", served by tovik-vscanner). The device list connects to each socket,
// accepts only a peer that runs as our own user or as root, and asks it for its names;
// a device object holds its own connection. Device events come from inotify on the
// directory and a connect probe every second (a device process that dies leaves its
// socket file behind and raises no event).

#include "DeviceLink/StillImage/StillImage.h"

#include <string>

class SocketStillImage : public IStillImage {
public:
    // How long the device list waits for a device to accept and answer.
    static constexpr int kProbeTimeoutMs = 2000;
    static constexpr int kEventProbeIntervalMs = 1000;
    // How long a device connection waits for the answer to a request (setting
    // "DeviceReplyTimeout" of [General], in seconds). The slowest command, a flash
    // erase, takes a few seconds on a scanner; the default leaves ample room for it.
    static constexpr int kDefaultReplyTimeoutSeconds = 60;
    static constexpr int kMaxReplyTimeoutSeconds = 24 * 3600;

    // The reply time-out of the settings, in ms: the default when it is missing or
    // not between 1 and kMaxReplyTimeoutSeconds.
    static int ReplyTimeoutMs();

    // A device that does not answer within the reply time-out is dropped: its
    // connection is closed (a late answer would be taken for the next one) and every
    // later request on it fails at once with kERROR_TIMEOUT.
    explicit SocketStillImage(std::string directory);

    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override;
    HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) override;
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) override;

    const std::string& Directory() const { return m_directory; }

private:
    std::string m_directory;
    int m_replyTimeoutMs;
};

// Makes the socket directory the provider of the process; false with a message when it
// does not exist or cannot be used (not ours, writable by others, below a folder others
// control). Nothing is created: a program that uses the default directory prepares it
// first (SocketProtocol::PreparePrivateDirectory, SocketDirectory.h).
bool UseDeviceDirectory(const std::string& directory, std::string* error = nullptr);
