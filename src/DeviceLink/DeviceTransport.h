#pragma once

#include "Bytes/ByteBuffer.h"
#include "Bytes/CommandBlock.h"

#include <cstdint>
#include <functional>
#include <string>

// The interface every command travels through. Read, Write and Execute return
// after the device has completed the command or throw CCmdError; Open reports
// failure as false and never throws.
class DeviceTransport {
public:
    virtual ~DeviceTransport();

    virtual std::string DeviceName(int index) = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    void Read(const CommandBlock& block, ByteBuffer& buffer) { Read(block, buffer.Data(), buffer.Size()); }
    virtual void Read(const CommandBlock& block, uint8_t* data, int32_t length) = 0;
    void Write(const CommandBlock& block, const ByteBuffer& buffer)
    {
        Write(block, buffer.Data(), buffer.Size());
    }
    virtual void Write(const CommandBlock& block, const uint8_t* data, int32_t length) = 0;
    virtual void Execute(const CommandBlock& block) = 0;
    virtual int RescanBus() = 0;
};

// The bindings do not own the list of candidate names; their owner answers
// DeviceName for them.
using DeviceNameSource = std::function<std::string(int index)>;
