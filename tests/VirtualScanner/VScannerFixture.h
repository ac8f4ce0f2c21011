#pragma once

#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A 10-byte block: operation code, byte 2, bytes 2..5 or 3..5 as a field, length in 6..8.
Bytes Cdb10(uint8_t op, uint8_t byte2, uint32_t param3to5, uint32_t length);
// A 10-byte block with a 32-bit address in bytes 2..5 and a length in bytes 6..8.
Bytes AddressCdb(uint8_t op, uint32_t address, uint32_t length);
uint32_t BigEndian(const uint8_t* p, int bytes);

struct Expected {
    uint8_t key, asc, ascq;
};

class Scanner {
public:
    explicit Scanner(VirtualScannerOptions options = {}) : m_device(std::make_unique<VirtualScanner>(options))
    {
    }

    ScsiResult In(const Bytes& cdb, size_t length) const
    {
        return m_device->Execute(cdb.data(), cdb.size(), DataDirection::In, nullptr, 0, length);
    }
    ScsiResult Out(const Bytes& cdb, const Bytes& data) const
    {
        return m_device->Execute(cdb.data(), cdb.size(), DataDirection::Out, data.data(), data.size(), 0);
    }
    ScsiResult None(const Bytes& cdb) const
    {
        return m_device->Execute(cdb.data(), cdb.size(), DataDirection::None, nullptr, 0, 0);
    }
    // The sense that REQUEST SENSE reports now.
    Bytes RequestSense() const;

    VirtualScanner& Device() { return *m_device; }

private:
    std::unique_ptr<VirtualScanner> m_device;
};

::testing::AssertionResult IsGood(const ScsiResult& result);
::testing::AssertionResult IsCheck(const ScsiResult& result, Expected expected);

// SET WINDOW parameter list in 1/1200 inch.
Bytes WindowDescriptor(uint8_t id, uint16_t resolution, uint32_t width, uint32_t length, uint8_t composition,
                       uint8_t bits, uint8_t sensorPath = 16);
