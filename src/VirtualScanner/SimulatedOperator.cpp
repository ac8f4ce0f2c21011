/*
 * Plays the person at the scanner: BeforeCommand reads a command block and moves paper and film to
 * suit it. The film goes from Away into the gap, then to the hand, then onto the tray; after each
 * pass it returns to the hand, or to Away once kFilmPasses is reached. Paper circulates between
 * tray, output and hand, and is laid down one sheet at a time.
 */
#include "VirtualScanner/SimulatedOperator.h"

namespace {

constexpr int kStateReadsBeforeEmptying = 3;

// Big-endian 24-bit value: bytes 0, 0, 0x51 give 81.
uint32_t Parameter(const uint8_t* cdb)
{
    return uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
}

} // namespace

bool SimulatedOperator::PathAndTrayEmpty()
{
    return m_paper.TraySheets() == 0 && !m_paper.FilmOnTray() && !m_paper.SheetInPath();
}

void SimulatedOperator::LoadSheet()
{
    // A film still owed passes goes before paper.
    if (m_film == Film::InHand && m_filmPasses < kFilmPasses) {
        m_paper.LayFilmOnTray();
        m_film = Film::Feeding;
        return;
    }
    // Out of paper: the scanned sheets go round again.
    if (m_sheetsInHand == 0)
        m_sheetsInHand = m_paper.TakeSheetsFromOutput();
    if (m_sheetsInHand > 0) {
        --m_sheetsInHand;
        m_paper.SetTraySheets(m_paper.TraySheets() + 1);
    }
}

void SimulatedOperator::TakeFilmOutOfGap()
{
    if (m_film == Film::InGap) {
        m_sensor.SetFilmInGap(false);
        m_film = Film::InHand;
    }
}

void SimulatedOperator::BeforeCommand(const uint8_t* cdb, size_t cdbLength, const uint8_t* dataOut,
                                      size_t dataOutLength, bool motorsRunning)
{
    if (!cdb || cdbLength == 0)
        return;
    // Done first, so that a film just collected can be laid on the tray again by this same
    // command.
    if (m_film == Film::Feeding && m_paper.TakeFilmFromOutput()) {
        ++m_filmPasses;
        m_film = m_filmPasses < kFilmPasses ? Film::InHand : Film::Away;
    }
    const uint8_t op = cdb[0];
    const uint8_t sub = cdbLength >= 10 ? cdb[2] : 0;
    const bool vendor = op == 0xFF && cdbLength >= 10;
    const bool stateRead = op == 0xC5;
    const bool driveWrite = vendor && sub == 0x80 && Parameter(cdb) == 81;
    const bool sensorRead = vendor && sub == 0x55;
    const bool statusRead = vendor && sub == 0x52;
    const bool motor = vendor && (sub == 0x50 || sub == 0x5E);
    const bool takeIn = op == 0x31 && ((cdb[1] & 7) == 1 || (cdb[1] & 7) == 5);
    const bool pageScan = op == 0x1B && dataOut && dataOutLength > 0 && dataOut[0] <= 1;

    // Counts consecutive reads only; any other command starts again from 0. The third in a row
    // moves the tray's sheets to the hand, from where LoadSheet returns them singly.
    m_stateReads = stateRead ? m_stateReads + 1 : 0;
    if (m_stateReads >= kStateReadsBeforeEmptying && m_paper.TraySheets() > 0) {
        m_sheetsInHand += m_paper.TraySheets();
        m_paper.SetTraySheets(0);
    }

    if (vendor && sub == 0x21)
        m_dfdArmed = true;
    // One arming allows one insertion, and only with the motors stopped and the gap clear of film
    // and paper. A film from Away starts a new count of passes; one in hand keeps its count.
    if (driveWrite && m_dfdArmed && !motorsRunning && !m_sensor.FilmInGap() &&
        !m_paper.Covered(DoubleFeedSensor::kSensorMm) && (m_film == Film::Away || m_film == Film::InHand)) {
        if (m_film == Film::Away)
            m_filmPasses = 0;
        m_sensor.SetFilmInGap(true);
        m_film = Film::InGap;
        m_dfdArmed = false;
    }
    // A reading not right after a drive write: the search is over and the film comes out.
    // Status reads between the two (a sensor poll of another window) do not count.
    if (sensorRead && !m_lastDriveWrite)
        TakeFilmOutOfGap();
    if (motor || takeIn || pageScan) {
        TakeFilmOutOfGap();
        m_dfdArmed = false;
    }

    // Comes after the film has left the gap, since a film now in hand can be the very thing to
    // load.
    if ((takeIn || pageScan || (statusRead && !motorsRunning)) && PathAndTrayEmpty())
        LoadSheet();
    // Set last because the check above needs the value from the earlier command.
    if (driveWrite || sensorRead)
        m_lastDriveWrite = driveWrite;
}

// A film being fed stays in that state, so that BeforeCommand can still collect it from the
// output. Sheets in hand and the pass count also carry over.
void SimulatedOperator::Restart()
{
    m_sensor.SetFilmInGap(false);
    if (m_film != Film::Feeding)
        m_film = Film::Away;
    m_dfdArmed = false;
    m_stateReads = 0;
}
