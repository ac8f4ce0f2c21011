#pragma once

// A recorder for the dialog tests: keeps what the dialogs record, in memory, so that a
// test sees which operations were recorded, how they ended and with which values.

#include "Records/OperationRecorder.h"

#include <string>
#include <vector>

class RecordedOperations : public records::OperationRecorder {
public:
    records::RecordResult Record(const records::OperationReport& report) noexcept override
    {
        reports.push_back(report);
        records::RecordResult result;
        result.id = "test-" + std::to_string(reports.size());
        return result;
    }
    // "operation outcome" of each record, in order.
    std::vector<std::string> Summary() const
    {
        std::vector<std::string> summary;
        for (const records::OperationReport& r : reports)
            summary.push_back(r.operation + " " + records::OutcomeName(r.outcome));
        return summary;
    }

    std::vector<records::OperationReport> reports;
};
