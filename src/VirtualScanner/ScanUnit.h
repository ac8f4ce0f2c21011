#pragma once

// Optics and scan: the windows, mode pages and measurement units a host sets up, the
// analog front-end block (gains, offsets, LED times) kept in the persistent state, and the
// scan in progress with its image data (ScanImage.h). A scan images a page of the feeder
// or the flatbed through one or two windows, or the internal reference for the calibration
// captures (window ids 254 lit, 255 dark).
//
// A feeder page takes its sheet from the paper path, has the double-feed sensor measure it
// and is counted in the parameter page; the scanner's registration pair puts dark lines
// before and after it.
//
// Faults: paper-jam stops page scans and reads (and counts the jam); dead-pixel, weak-led,
// saturated-sensor and low-black-floor act on the image (Optics.h, ScanImage.h).

#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/DoubleFeed.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/PageGenerator.h"
#include "VirtualScanner/PaperHandling.h"
#include "VirtualScanner/Parameters.h"
#include "VirtualScanner/ScanImage.h"
#include "VirtualScanner/SheetRows.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

class ScanUnit {
public:
    struct Links {
        PaperHandling& paper;
        Parameters& parameters;
        DoubleFeed& doubleFeed;
    };

    // sheet: what the sheets in the feeder show.
    ScanUnit(const FaultSet& faults, uint32_t seed, std::shared_ptr<const PageGenerator> sheet,
             DeviceState& state, Links links);

    // Windows, mode pages, units and the scan dropped.
    void Restart();

    void MeasurementUnits(CommandRequest& r);
    void SetWindow(CommandRequest& r);
    void ModeSense(CommandRequest& r);
    void ModeSelect(CommandRequest& r);
    void StartScan(CommandRequest& r);
    void ReadImage(CommandRequest& r); // READ 28, data type 00
    void ReadFrontEnd(CommandRequest& r);
    void WriteFrontEnd(CommandRequest& r);
    // The front end's 32 registers as built from the gains and offsets in force.
    void FrontEndRegisters(CommandRequest& r);

private:
    struct Window {
        uint16_t xResolution = 0, yResolution = 0;
        uint32_t left = 0, top = 0, width = 0, length = 0; // in measurement units
        uint8_t composition = 2, bitsPerSample = 8, sensorPath = 16;
        bool flag = false;
    };

    // The window ids of a SCAN list: 0 and 1 for a page, 254 and 255 for the captures.
    void CheckScanList(const CommandRequest& r, size_t n) const;
    // What a page from the feeder adds to the setup: its sheet, the dark lines of the
    // registration, the double-feed measurement and the counters.
    void FeedPage(CommandRequest& r, const Window& w, ScanImage::Setup& setup);

    const FaultSet& m_faults;
    uint32_t m_seed;
    std::shared_ptr<const PageGenerator> m_sheet;
    DeviceState& m_state;
    Links m_links;

    std::map<uint8_t, Window> m_windows;
    std::map<uint8_t, std::array<uint8_t, 20>> m_modePages;
    uint16_t m_unitsPerInch = 1200;
    std::unique_ptr<ScanImage> m_image;
    uint64_t m_imageOffset = 0;
    uint64_t m_scanCount = 0;
    std::shared_ptr<SheetRows> m_sheetRows; // the sheet as the last feeder layout drew it
};
