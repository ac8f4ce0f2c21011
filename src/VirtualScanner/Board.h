#pragma once

// The main board as the host sees it: the sensor LEDs it switches for a test, the power
// LED, and the reports that gather the other subsystems: the status word (the paper path's
// sensors, the motors, the power LED), the scanner state (status word, LEDs, motors, power
// LED, double-feed adjust mode) and the sixteen AD readings (AdConverter.h).

#include "VirtualScanner/AdConverter.h"
#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/DoubleFeed.h"
#include "VirtualScanner/PaperHandling.h"

#include <cstdint>

class Board {
public:
    static constexpr uint32_t kPowerLedBlinking = 0x00000010; // status word bit

    Board(AdConverter& ad, PaperHandling& paper, DoubleFeed& doubleFeed)
        : m_ad(ad), m_paper(paper), m_doubleFeed(doubleFeed)
    {
    }

    // LEDs and the power LED off.
    void Restart();

    void SetLeds(CommandRequest& r);
    void PowerLed(CommandRequest& r); // SEND 2A, data type 84
    void StatusWord(CommandRequest& r);
    void ScannerState(CommandRequest& r);
    void AdReadings(CommandRequest& r);

private:
    uint32_t Status();

    AdConverter& m_ad;
    PaperHandling& m_paper;
    DoubleFeed& m_doubleFeed;
    uint8_t m_leds = 0;
    uint8_t m_ledFlag = 0;
    bool m_powerLedBlink = false;
};
