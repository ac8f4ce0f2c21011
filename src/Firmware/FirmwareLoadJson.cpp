#include "Firmware/FirmwareLoadJson.h"

#include "Bytes/Hex.h"
#include "Firmware/FirmwareLoad.h"

nlohmann::json FirmwareLoadJson(const FirmwareLoadReport& report)
{
    nlohmann::json o = nlohmann::json::object();
    nlohmann::json regions = nlohmann::json::array();
    for (const FirmwareRegionReport& r : report.regions)
        regions.push_back({{"entry", r.entry},
                           {"start", Hex32(r.start)},
                           {"size", r.size},
                           {"file_bytes", r.fileBytes},
                           {"erased", r.erased},
                           {"written", r.written},
                           {"compared", r.compared}});
    o["regions"] = regions;
    o["erased"] = nlohmann::json::array();
    if (report.guardedErase)
        o["erased"].push_back(Hex32(*report.guardedErase));
    for (const FirmwareRegionReport& r : report.regions)
        if (r.erased)
            o["erased"].push_back(Hex32(r.start));
    o["write_total"] = report.writeTotal;
    o["written"] = report.Written();
    o["compared"] = report.Compared();
    o["outside_bytes"] = report.outsideBytes;
    o["result"] = report.Succeeded()                                 ? "loaded"
                  : report.outcome == FirmwareLoadOutcome::Cancelled ? "stopped"
                                                                     : "failed";
    if (report.mismatchAddress)
        o["mismatch_address"] = Hex32(*report.mismatchAddress);
    if (!report.failedStep.empty())
        o["failed_step"] = report.failedStep;
    if (report.failedAddress)
        o["failed_address"] = Hex32(*report.failedAddress);
    o["flash_state"] = FlashStateText(report);
    return o;
}
