#pragma once

// What a store of station records does: the station file (SqliteRecordStore) and the
// records server of a line (ServerRecordStore) both answer it.

#include "Records/StationRecord.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace records {

// Which records a listing takes; an empty field takes every record.
struct RecordQuery {
    std::string serialNumber = {}; // exactly this serial number
    std::string since = {};        // at or after this time (the stored form, see ParseUtcTime)
    std::string operation = {};    // this operation, or one that begins with it and a blank
                                   // ("calibrate" takes "calibrate full"); case counts
    std::string station = {};      // exactly this station
    size_t limit = 0;              // the newest N only (0: all)
};

class RecordStore {
public:
    virtual ~RecordStore() = default;

    // Stores the record; a record whose id the store holds already is left as it is.
    // Throws RecordStoreError.
    virtual void Add(const StationRecord& record) = 0;
    // The records the query takes, oldest first, without their certificates (the
    // certificate field is empty; HasCertificate below tells).
    virtual std::vector<StationRecord> Find(const RecordQuery& query) = 0;
    // The whole record with this id, or with the one id that begins with this text;
    // nothing when none does. Throws RecordStoreError when several do. The text is a
    // checked id prefix (IsRecordIdPrefix).
    virtual std::optional<StationRecord> Get(const std::string& idOrPrefix) = 0;
};

} // namespace records
