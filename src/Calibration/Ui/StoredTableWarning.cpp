#include "Calibration/Ui/StoredTableWarning.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Calibration/StoredAdjustmentTable.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/UiServices.h"

void WarnAboutStoredAdjustmentTable(Dialog& owner, CScanner& scanner)
{
    const StoredAdjustmentTable table = StoredAdjustmentTable::Read(scanner);
    LogPrintf("Adjustment table: %s\n", table.Description().c_str());
    if (!table.Broken())
        return;
    owner.MessageBox(
        Translate("The adjustment table in the scanner cannot be used as it is:") + " " +
            table.Description() + "\n\n" +
            Translate("Run \"Anapro Adjustment(J) ...\" (the sensor adjustment with its write-back "
                      "into the flash) to store a whole one, or \"toviktool-cli calibrate full\"."),
        {}, MB_OK | MB_ICONWARNING);
}
