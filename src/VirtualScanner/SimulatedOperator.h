#pragma once

// The person at the scanner, for the adjustments that need one. Without it a double-feed
// adjustment waits for an empty feeder for ever and never gets its test film. It watches
// the commands that reach the device and does what the tool waits for, before the command
// is answered:
//
//  - the tool polls the scanner state for an empty feeder (three state reads in a row with
//    paper in the tray): it takes the sheets out of the tray and holds them;
//  - the tool needs a sheet and the tray and the path are empty (a status read with the
//    motors off, a page scan, taking a sheet in): it puts one sheet it holds back on the
//    tray; holding none, it first takes the scanned sheets from the output tray, so that
//    every job gets its sheet however many came before;
//  - the tool starts the light search of a double-feed adjustment (it wrote the double-feed
//    data, then drives the sensor) with nothing at the sensor: that is the film adjustment,
//    so it holds the test film into the sensor's gap ("Please Input Film");
//  - the tool reads the sensor again without driving it first: it takes the film out
//    ("Please Output Film");
//  - then it lays the film on the tray for each page the tool scans and takes it back from
//    the output tray, ten times, and puts it away.
//
// Before the rollers move (a motor start, a page scan, taking a sheet in) it takes the film
// out of the gap. A restart of the device makes it put the film away.

#include "VirtualScanner/DoubleFeedSensor.h"
#include "VirtualScanner/PaperPath.h"

#include <cstddef>
#include <cstdint>

class SimulatedOperator {
public:
    static constexpr int kFilmPasses = 10;

    SimulatedOperator(PaperPath& paper, DoubleFeedSensor& sensor) : m_paper(paper), m_sensor(sensor) {}

    // Before the device answers the command. motorsRunning: a feed motor runs.
    void BeforeCommand(const uint8_t* cdb, size_t cdbLength, const uint8_t* dataOut, size_t dataOutLength,
                       bool motorsRunning);
    void Restart();

    int SheetsInHand() const { return m_sheetsInHand; }
    bool FilmInHand() const { return m_film == Film::InHand; }

private:
    enum class Film { Away, InGap, InHand, Feeding };

    bool PathAndTrayEmpty();
    // A sheet for the tool: the film while it has passes to go, else a sheet of paper.
    void LoadSheet();
    void TakeFilmOutOfGap();

    PaperPath& m_paper;
    DoubleFeedSensor& m_sensor;
    int m_sheetsInHand = 0;
    int m_stateReads = 0;          // scanner state reads in a row
    bool m_dfdArmed = false;       // the double-feed data were written; no sheet moved since
    bool m_lastDriveWrite = false; // the last command to the sensor was a drive write
    Film m_film = Film::Away;
    int m_filmPasses = 0;
};
