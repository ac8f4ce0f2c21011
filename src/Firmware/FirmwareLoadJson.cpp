#include "Firmware/FirmwareLoadJson.h"

#include "Firmware/FirmwareLoad.h"

#include <cstdio>

namespace {

std::string Address(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

} // namespace

nlohmann::json FirmwareLoadJson(const FirmwareLoadReport& report)
{
    nlohmann::json o = nlohmann::json::object();
    nlohmann::json regions = nlohmann::json::array();
    for (const FirmwareRegionReport& r : report.regions)
        regions.push_back({{"entry", r.entry},
                           {"start", Address(r.start)},
                           {"size", r.size},
                           {"file_bytes", r.fileBytes},
                           {"erased", r.erased},
                           {"written", r.written},
                           {"compared", r.compared}});
    o["regions"] = regions;
    o["erased"] = nlohmann::json::array();
    if (report.guardedErase)
        o["erased"].push_back(Address(*report.guardedErase));
    for (const FirmwareRegionReport& r : report.regions)
        if (r.erased)
            o["erased"].push_back(Address(r.start));
    o["write_total"] = report.writeTotal;
    o["written"] = report.Written();
    o["compared"] = report.Compared();
    o["outside_bytes"] = report.outsideBytes;
    o["result"] = report.Succeeded()                                 ? "loaded"
                  : report.outcome == FirmwareLoadOutcome::Cancelled ? "stopped"
                                                                     : "failed";
    if (report.mismatchAddress)
        o["mismatch_address"] = Address(*report.mismatchAddress);
    if (!report.failedStep.empty())
        o["failed_step"] = report.failedStep;
    if (report.failedAddress)
        o["failed_address"] = Address(*report.failedAddress);
    o["flash_state"] = FlashStateText(report);
    return o;
}
