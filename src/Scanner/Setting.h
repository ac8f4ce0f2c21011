#pragma once

#include "Bytes/ByteBuffer.h"

#include <cstdint>

// Capture kinds of a scan (m_CaptureKind): the window identifiers that SCAN starts.
enum CaptureKindValue : int32_t {
    kCaptureImage = 0,   // a normal image through windows 0 and 1
    kCaptureLed = 253,   // lit, for the LED and gain measurements
    kCaptureWhite = 254, // lit, the white (shading) reference
    kCaptureBlack = 255, // light off
};

// The scan settings record: the window, mode-page and image settings of the next
// scan, and the geometry read from the scanner's vendor information page. All zero
// after construction; reset to zero with size 500 at every connection.
class CSetting {
public:
    static constexpr uint16_t kRecordSize = 500;
    static constexpr int32_t kWindowDescriptorSize = 52;
    static constexpr int32_t kModePageSize = 20;
    static constexpr int32_t kMeasurementUnitsPageSize = 12;

    // Back to the all-zero record, then size = 500.
    void ResetForConnection();

    // samples per pixel x (((sides x bits per sample x w + 15) & ~15) / 8)
    int32_t BytesPerLineFor(int32_t width) const;
    // x x maximum width / base X resolution; 0 while the geometry is unknown.
    int32_t MaxWidthAt(uint16_t xResolution) const;
    int32_t MaxLengthAt(uint16_t yResolution) const;
    int32_t MaxWidth() const { return MaxWidthAt(m_xResolution); }
    int32_t MaxLength() const { return MaxLengthAt(m_yResolution); }
    // 2 with the first scan-mode flag, else 3 with the second, else 1.
    int32_t ScanModeNumber() const;
    // The scan parameters 1 to 12 (geometry and image format) applied to this record;
    // false for any other identifier, which leaves the record as it was.
    bool ApplyParameter(int32_t id, int32_t value);

    // Parameter lists built from the settings.
    ByteBuffer WindowDescriptor(uint8_t windowId) const;
    ByteBuffer ModePage32() const;
    ByteBuffer ModePage36() const;
    static ByteBuffer ModePage30();
    static ByteBuffer MeasurementUnitsPage(uint16_t unitsPerInch);
    // The SCAN identifier list: 0, 1 for capture kind 0, else the mapped identifier
    // once per side.
    static ByteBuffer WindowIdentifierList(bool duplex, int32_t captureKind);
    static uint8_t WindowIdentifierFor(int32_t captureKind);

    uint16_t m_size = 0;
    int32_t m_CaptureKind = 0;
    int32_t m_duplex = 0;
    int32_t m_fullLength = 0;
    uint16_t m_xResolution = 0;
    uint16_t m_yResolution = 0;
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_width = 0;
    int32_t m_bytesPerLine = 0;
    int32_t m_length = 0;
    uint16_t m_bitsPerSample = 0;
    uint16_t m_samplesPerPixel = 0;
    int32_t m_imageComposition = 0;
    int32_t m_page36Byte7 = 0;
    int32_t m_windowFlag = 0;
    uint8_t m_SensorPath = 0;

    // geometry from the vendor information page
    uint16_t m_baseXResolution = 0;
    uint16_t m_baseYResolution = 0;
    uint32_t m_maxWidthBase = 0;
    uint32_t m_maxLengthBase = 0;
    uint8_t m_optionByte = 0;

    uint8_t m_dropOutFront = 0;
    uint8_t m_dropOutBack = 0;
    uint8_t m_redEmphasisFront = 0;
    uint8_t m_redEmphasisBack = 0;
    uint8_t m_embossFront = 0;
    uint8_t m_embossBack = 0;
    int32_t m_scanModeFlag1 = 0;
    int32_t m_scanModeFlag2 = 0;

    bool operator==(const CSetting&) const = default;
};
