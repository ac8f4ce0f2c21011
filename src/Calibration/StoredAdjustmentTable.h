#pragma once

// The check of the adjustment table that the scanner keeps in flash (AdjustmentFile.h):
// whether its structure holds from the header through every record to the terminator,
// and whether it is the table of a full sensor adjustment. A write-back that stopped
// part-way (a killed program, a scanner that went away) leaves a table cut short; the
// scanner keeps scanning with it, so whoever connects is told.
//
// The check only reads: 1024-byte flash reads at 0x80000 for the chunks whose fields the
// walk needs (skipped line bytes are not read), at most the 128 reads of the area. It
// posts no progress lines.

#include "Calibration/AdjustmentFile.h"

#include <string>

class CScanner;

struct StoredAdjustmentTable {
    enum class State { Complete, None, Incomplete, Damaged, Unreadable };
    State state = State::Unreadable;
    AdjustmentLayout layout;
    std::string error; // Unreadable: the command error's text
    int reads = 0;     // flash reads sent

    // Reads and checks the table. A command error is not raised: the result is Unreadable.
    static StoredAdjustmentTable Read(CScanner& scanner);
    // The same over any reader of the area (tests, a saved copy of the flash).
    static StoredAdjustmentTable Check(const AdjustmentLayout::Reader& read);

    // Incomplete or damaged: the scanner holds a calibration that cannot be used whole.
    bool Broken() const { return state == State::Incomplete || state == State::Damaged; }
    // "complete", "none", "incomplete", "damaged", "unreadable"
    const char* StateName() const;
    // One sentence: what is stored at 0x80000, for a report line ("Adjustment table: ...").
    std::string Description() const;
};
