#pragma once

// The paper path of the virtual scanner: the input tray, one sheet at a time on its way
// past the feed, registration and loop sensors to the output tray, the door and the
// cover. The feed motors move the sheet: the pick roller up to the registration roller,
// the main motor from there on. Positions are in millimetres along the path from the
// pick roller at the tray's edge; time comes from a clock in milliseconds, so that a
// test can step it.
//
// Two sides use it: the firmware (motor commands, object position, page scans, the
// status word) and the operator (tray, door, cover), through VirtualScanner.

#include <cstdint>
#include <functional>

class PaperPath {
public:
    using Clock = std::function<int64_t()>; // milliseconds of a monotonic clock

    // What a sheet in the path is: paper from the tray, or the test film of the double-feed
    // adjustment, which the operator lays on the tray by itself.
    enum class Medium { Paper, Film };

    struct Drive {
        uint16_t speed = 0; // dots per inch; 0 is stopped
        bool reverse = false;
        bool Running() const { return speed != 0; }
    };

    // Bits of the status word.
    static constexpr uint32_t kFeedSensor = 0x01000000; // paper in the tray or passing the feed sensor
    static constexpr uint32_t kRegistSensor = 0x02000000;
    static constexpr uint32_t kDoorOpen = 0x04000000;
    static constexpr uint32_t kLoopSensor = 0x00000100;
    static constexpr uint32_t kCoverOpen = 0x00000004;

    static constexpr double kFeedSensorMm = 0;
    static constexpr double kRegistSensorMm = 60;
    static constexpr double kLoopSensorMm = 120;
    // The sheet has left once its trailing edge is past the exit rollers.
    static constexpr double kExitMm = 200;
    // Where object position puts a sheet: at the registration roller, over all sensors.
    static constexpr double kReadyMm = 130;
    static constexpr double kLetterLengthMm = 279.4;
    static constexpr double kFilmLengthMm = 210;
    // Paper speed per dot per inch of motor speed: 100 dpi moves 50 mm/s, 600 dpi 300 mm/s.
    static constexpr double kMmPerSecondPerDpi = 0.5;

    // Without a clock the steady clock is used.
    explicit PaperPath(Clock clock = {});

    // ---- the operator's side ----
    int TraySheets() const { return m_traySheets; }
    void SetTraySheets(int sheets);
    // Length of the sheets in the tray (paper, later film); the sheet in the path keeps its own.
    void SetSheetLength(double mm);
    bool DoorOpen() const { return m_doorOpen; }
    void SetDoorOpen(bool open);
    bool CoverOpen() const { return m_coverOpen; }
    void SetCoverOpen(bool open);
    // Sheets delivered to the output tray since the start.
    int SheetsOut() const { return m_sheetsOut; }
    // The sheets of paper lying in the output tray, taken out of it.
    int TakeSheetsFromOutput();
    // The test film: laid on top of the tray, it is the next sheet taken; once delivered
    // to the output tray the operator may take it back.
    void LayFilmOnTray();
    bool FilmOnTray() const { return m_filmOnTray; }
    bool TakeFilmFromOutput();

    // ---- the firmware's side ----
    // The feed motors as switched from now on; the sheet moves with the old ones up to now.
    void SetDrives(Drive main, Drive pick);
    // An open door or cover stops the motors and keeps them from starting.
    bool Blocked() const { return m_doorOpen || m_coverOpen; }
    // Object position: a sheet to the registration roller (the one in the path, or the
    // next from the tray: 3/0x3A/0x00 when there is none).
    void TakeSheetIn();
    // Object position: the sheet in the path goes out.
    void PutSheetOut();
    // A page scan from the feeder takes the sheet in the path or the next one (3/0x3A/0x00
    // when there is none) and delivers it; returns what the sheet was.
    Medium TakeSheetForPage();
    bool SheetInPath();
    // The sheet over a place of the path, if any.
    bool Covered(double atMm, Medium* medium = nullptr);
    // Position of the sheet's leading edge; 0 without a sheet.
    double LeadingEdge();
    // The sensor and door bits of the status word, as of now.
    uint32_t Sensors();
    // A restart: the feed rollers' start-up run puts a sheet in the path out.
    void Restart();

private:
    struct Sheet {
        double leadingEdge = 0;
        double length = kLetterLengthMm;
        Medium medium = Medium::Paper;
    };

    // The next sheet from the tray (the film when it lies there), at the pick roller.
    Sheet PickFromTray();
    // The sheet leaves the path into the output tray.
    void Deliver();

    void Advance();
    double Velocity() const; // of the sheet in the path, mm per second
    static bool Covers(const Sheet& sheet, double at);

    Clock m_clock;
    int64_t m_lastMs = 0;
    int m_traySheets = 0;
    double m_sheetLength = kLetterLengthMm;
    bool m_doorOpen = false;
    bool m_coverOpen = false;
    int m_sheetsOut = 0;
    int m_outputSheets = 0; // paper in the output tray
    bool m_filmOnTray = false;
    bool m_filmDelivered = false;
    bool m_hasSheet = false;
    Sheet m_sheet;
    Drive m_main;
    Drive m_pick;
};
