#pragma once

// The double-feed wave record: 1024 bytes read with the vendor transfer, sub-code 128,
// parameter 255; and the way the Test dialog keeps it, over the start of a file.

#include "Bytes/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CScanner;

inline constexpr int32_t kWaveRecordSize = 1024;

// Raises CCmdError when the read fails.
ByteBuffer ReadWaveRecord(CScanner& scanner);

// Writes the bytes at the start of the file, which is made when missing and otherwise
// keeps what lies beyond them. While the file is open no other writer gets the lock of
// it. Returns an empty text on success, else what failed.
std::string WriteAtFileStart(const std::string& path, const uint8_t* data, size_t length);
