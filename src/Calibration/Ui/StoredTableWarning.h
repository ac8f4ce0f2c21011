#pragma once

class CScanner;
class Dialog;

// Checks the adjustment table stored in the scanner (Calibration/StoredAdjustmentTable.h)
// and, when it is incomplete or damaged, says so in a warning box owned by `owner` with
// what to run. The result goes to the log in every case. Only flash reads are sent.
void WarnAboutStoredAdjustmentTable(Dialog& owner, CScanner& scanner);
