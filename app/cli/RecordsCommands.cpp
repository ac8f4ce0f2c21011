// The station records: what was done to which scanner, from the station file or the
// records server of the line.

#include "cli/CommandSet.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"
#include "cli/Recording.h"

#include "Records/RecordSender.h"
#include "Records/ServerRecordStore.h"
#include "Records/SqliteRecordStore.h"
#include "Records/StationFolder.h"

#include <sys/stat.h>

namespace cli {

namespace {

using records::RecordQuery;
using records::StationRecord;

// How long a listing from the server waits for this station's waiting records to be sent
// first, so that they are part of it.
constexpr std::chrono::milliseconds kRecordsSendBeforeListing{2000};

// Turns the store's exception into a CliFailure, so that a missing path ends the command with a
// message and an exit status like its other failures.
std::string RecordsStationFile()
{
    try {
        return records::StationFilePath();
    } catch (const records::RecordStoreError& e) {
        throw CliFailure(kExitFailed, e.what());
    }
}

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone.
bool RecordsPathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The station file for reading: nothing when no record was ever made here.
std::unique_ptr<records::SqliteRecordStore> OpenRecordsStation(bool create = false)
{
    // The check comes before the store is made, so a command that only reads gets a null pointer
    // when there is no file. Callers treat that as a station without records, not as an error.
    const std::string path = RecordsStationFile();
    if (!create && !RecordsPathExists(path))
        return nullptr;
    try {
        return std::make_unique<records::SqliteRecordStore>(path);
    } catch (const records::RecordStoreError& e) {
        throw CliFailure(kExitFailed, e.what());
    }
}

// The one JSON form of a record, shared by the listing, the single record and the pending list.
// The pending list leaves the measured values out.
nlohmann::json RecordJson(const StationRecord& r, bool withValues)
{
    nlohmann::json j = {{"id", r.id},
                        {"time", r.time},
                        {"seconds", r.seconds},
                        {"station", r.station},
                        {"user", r.user},
                        {"program", r.program},
                        {"version", r.programVersion},
                        {"model", r.model},
                        {"serial_number", r.serialNumber},
                        {"firmware", r.firmware},
                        {"operation", r.operation},
                        {"arguments", r.arguments},
                        {"outcome", records::OutcomeName(r.outcome)},
                        {"message", r.message},
                        {"certificate", r.hasCertificate}};
    if (withValues) {
        // The false turns parse exceptions off: text that is not JSON gives a discarded value
        // instead, and is then kept as a plain string, so one odd record cannot stop a whole
        // listing.
        nlohmann::json values = nlohmann::json::parse(r.measured, nullptr, false);
        j["measured"] = values.is_discarded() ? nlohmann::json(r.measured) : values;
    }
    return j;
}

std::string RecordsOrDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

// Text that fills or exceeds the width still gets one blank, so that columns never run together.
// At width 8, a text of 6 characters gets two blanks and one of 8 gets one, which shifts the rest
// of its row.
std::string RecordsPadded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string RecordsCsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Reads from the server when one is set and local is false, else from the station file. The JSON
// object is filled in either case, then the result is printed as CSV or as a table.
void ListRecords(Context& c, const RecordQuery& query, bool csv, bool local)
{
    const auto& server = c.options.recordsServer;
    std::vector<StationRecord> found;
    std::string source = "station";
    if (server && !local) {
        source = "server";
        int64_t waiting = 0;
        // Without a station file nothing can be waiting, so no sender is started.
        if (RecordsPathExists(RecordsStationFile())) {
            records::RecordSender sender(RecordsStationFile(), *server);
            sender.Start();
            // The flush is given a deadline. If it passes, the listing goes on and the records
            // left over are only counted, for the note below.
            if (!sender.Flush(std::chrono::steady_clock::now() + kRecordsSendBeforeListing))
                waiting = std::max<int64_t>(sender.Waiting(), 0);
            sender.Stop();
        }
        try {
            records::ServerRecordStore store(*server);
            found = store.Find(query);
        } catch (const records::RecordStoreError& e) {
            // A listing does not fall back to the station file as FindRecord does, since that
            // would show one station's records in place of the line's. The message names the
            // option that asks for them.
            throw CliFailure(kExitFailed,
                             std::string(e.what()) + "; \"records --local\" lists this station's file");
        }
        // Goes to standard error, so that it does not mix with a listing or CSV that is piped on.
        if (waiting > 0)
            PrintError(std::to_string(waiting) +
                       " record(s) of this station still wait for the server and are not "
                       "in this list (\"records --pending\")");
    } else if (auto store = OpenRecordsStation()) {
        try {
            // When there is no station file this is skipped, found stays empty and the listing
            // reports that nothing matches.
            found = store->Find(query);
        } catch (const records::RecordStoreError& e) {
            throw CliFailure(kExitFailed, e.what());
        }
    }
    // Made as an array from the start, so that an empty result is printed as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const StationRecord& r : found)
        list.push_back(RecordJson(r, true));
    c.out.Object()["source"] = source;
    c.out.Object()["count"] = found.size();
    c.out.Object()["records"] = list;
    // Comes before the test for an empty result: a CSV listing without matches still has its
    // header line.
    if (csv) {
        c.out.Line(
            "id,time,seconds,station,user,program,version,model,serial_number,firmware,operation,arguments,"
            "outcome,message");
        for (const StationRecord& r : found) {
            char seconds[32];
            // Three decimals, so 1.5 becomes 1.500. snprintf cuts a text too long for the buffer
            // instead of writing past it.
            std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
            // The order of the fields must follow the header line above. The arguments go into a
            // single field as JSON, which keeps the bounds between words that hold blanks or
            // commas.
            c.out.Line(RecordsCsvField(r.id) + "," + RecordsCsvField(r.time) + "," + seconds + "," +
                       RecordsCsvField(r.station) + "," + RecordsCsvField(r.user) + "," +
                       RecordsCsvField(r.program) + "," + RecordsCsvField(r.programVersion) + "," +
                       RecordsCsvField(r.model) + "," + RecordsCsvField(r.serialNumber) + "," +
                       RecordsCsvField(r.firmware) + "," + RecordsCsvField(r.operation) + "," +
                       RecordsCsvField(records::ArgumentsJson(r.arguments)) + "," +
                       RecordsCsvField(records::OutcomeName(r.outcome)) + "," + RecordsCsvField(r.message));
        }
        return;
    }
    if (found.empty()) {
        c.out.Line(source == "server" ? "No records on the server match."
                                      : "No records on this station match.");
        return;
    }
    // The widths here and in the rows below must stay the same, or the headings no longer stand
    // over their columns.
    c.out.Line(RecordsPadded("TIME", 25) + RecordsPadded("OUTCOME", 8) + RecordsPadded("OPERATION", 20) +
               RecordsPadded("SERIAL", 16) + RecordsPadded("STATION", 16) + "ID");
    for (const StationRecord& r : found)
        c.out.Line(RecordsPadded(r.time, 25) + RecordsPadded(records::OutcomeName(r.outcome), 8) +
                   RecordsPadded(r.operation, 20) + RecordsPadded(RecordsOrDash(r.serialNumber), 16) +
                   RecordsPadded(r.station, 16) + r.id);
    c.out.Line(std::to_string(found.size()) + (found.size() == 1 ? " record" : " records") +
               (source == "server" ? " on the server" : " on this station"));
}

// The record from the server (when the line has one) or the station file.
StationRecord FindRecord(Context& c, const std::string& id, bool local)
{
    // Tries the server first and then the station file, also when the server answered but does not
    // have the record. An error of the server is kept until it is known whether the station has a
    // copy.
    const auto& server = c.options.recordsServer;
    std::string serverError;
    if (server && !local) {
        try {
            records::ServerRecordStore store(*server);
            if (auto r = store.Get(id))
                return *r;
        } catch (const records::ServerError& e) {
            // Not yet a failure: the text becomes the error message if the station has no copy
            // either, and a note beside the record if it has.
            serverError = e.what();
        } catch (const records::RecordStoreError& e) {
            // Other store errors end the command at once, without a look at the station file.
            throw CliFailure(kExitFailed, e.what());
        }
    }
    std::optional<StationRecord> r;
    if (auto store = OpenRecordsStation()) {
        try {
            r = store->Get(id);
        } catch (const records::RecordStoreError& e) {
            throw CliFailure(kExitFailed, e.what());
        }
    }
    if (!r) {
        // The server's error goes before "no record", because a server that could not be asked may
        // well have it.
        if (!serverError.empty())
            throw CliFailure(kExitFailed, serverError);
        throw CliFailure(kExitFailed,
                         "no record " + id +
                             (server && !local ? " on the server or this station" : " on this station"));
    }
    // Tells the user that the record did not come from the server, although it was asked first.
    if (!serverError.empty())
        PrintError(serverError + "; the record is this station's copy");
    return *r;
}

void ShowRecord(Context& c, const std::string& id, bool local)
{
    const StationRecord r = FindRecord(c, id, local);
    // Replaces the whole object, so it has to come before any further key is set.
    c.out.Object() = RecordJson(r, true);
    c.out.Object()["certificate_bytes"] = r.certificate.size();
    // The width of 13 fits the longest label: "Certificate:" has 12 characters and gets one blank,
    // and the values line up behind it.
    auto line = [&](const char* label, const std::string& value) {
        c.out.Line(RecordsPadded(label, 13) + value);
    };
    line("Record:", r.id);
    line("Time:", r.time);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    line("Seconds:", seconds);
    line("Station:", r.station);
    line("User:", r.user);
    line("Program:", r.program + " " + r.programVersion);
    line("Scanner:", RecordsOrDash(r.model) + ", serial number " + RecordsOrDash(r.serialNumber) +
                         ", firmware " + RecordsOrDash(r.firmware));
    line("Operation:", r.operation);
    line("Arguments:", Joined(r.arguments));
    line("Outcome:",
         std::string(records::OutcomeName(r.outcome)) + (r.message.empty() ? "" : ": " + r.message));
    line("Certificate:", r.certificate.empty()
                             ? "none"
                             : std::to_string(r.certificate.size()) + " bytes (\"records certificate " +
                                   r.id + " --out FILE.html\")");
    c.out.Line("Values:");
    // Values that parse are printed indented by two, with invalid UTF-8 replaced where dump would
    // otherwise throw. Text that does not parse is shown as it was stored.
    const nlohmann::json values = nlohmann::json::parse(r.measured, nullptr, false);
    std::string text = values.is_discarded()
                           ? r.measured
                           : values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Prints the text line by line with an indent. For "a\nb" the first pass prints a and moves at
    // to 2, the second finds no further line break, prints b and stops. Because the test is <= and
    // not <, an empty text still gives one line.
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('\n', at);
        c.out.Line("  " + text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
}

// Reads only the station file, so it works without a records server being set. A missing file
// gives an empty list.
void ListPendingRecords(Context& c)
{
    std::vector<records::SqliteRecordStore::Waiting> waiting;
    if (auto store = OpenRecordsStation()) {
        try {
            waiting = store->WaitingRecords();
        } catch (const records::RecordStoreError& e) {
            throw CliFailure(kExitFailed, e.what());
        }
    }
    size_t refused = 0;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : waiting) {
        nlohmann::json j = RecordJson(w.record, false);
        j["queued_at"] = w.queuedAt;
        j["attempts"] = w.attempts;
        j["last_error"] = w.lastError;
        // Refused records are in the same list as the waiting ones and are counted apart: of 5
        // entries with 2 refused, the object says waiting 3 and refused 2.
        if (!w.refused.empty()) {
            j["refused"] = w.refused;
            ++refused;
        }
        list.push_back(j);
    }
    c.out.Object()["waiting"] = waiting.size() - refused;
    c.out.Object()["refused"] = refused;
    c.out.Object()["records"] = list;
    // Tests the whole list, so records that were refused are still shown when no others wait.
    if (waiting.empty()) {
        c.out.Line("No records wait for the records server.");
        return;
    }
    c.out.Line(std::to_string(waiting.size() - refused) + " record(s) wait for the records server" +
               (refused ? ", " + std::to_string(refused) + " refused by it" : std::string()) +
               (c.options.recordsServer ? " (" + c.options.recordsServer->Shown() + ")" : std::string()));
    c.out.Line(RecordsPadded("TIME", 25) + RecordsPadded("OPERATION", 20) + RecordsPadded("SERIAL", 16) +
               RecordsPadded("TRIES", 6) + "ID");
    for (const auto& w : waiting) {
        c.out.Line(RecordsPadded(w.record.time, 25) + RecordsPadded(w.record.operation, 20) +
                   RecordsPadded(RecordsOrDash(w.record.serialNumber), 16) +
                   RecordsPadded(std::to_string(w.attempts), 6) + w.record.id);
        // A refusal takes the place of the last error: only one reason is printed under a record.
        if (!w.refused.empty())
            c.out.Line("  refused by the server: " + w.refused);
        else if (!w.lastError.empty())
            c.out.Line("  last attempt: " + w.lastError);
    }
}

// Needs a records server to be set, as the option is dereferenced without a test; PreflightRecords
// refuses send without one.
void SendRecords(Context& c, int timeoutSeconds)
{
    const auto& server = *c.options.recordsServer;
    if (!RecordsPathExists(RecordsStationFile())) {
        c.out.Line("No records wait for the records server.");
        c.out.Object()["waiting"] = 0;
        return;
    }
    records::RecordSender sender(RecordsStationFile(), server);
    c.progress.Step("Sending the waiting records to " + server.Shown() + "...");
    sender.Start();
    // Waits until the records are sent, the time is up or the callback reports an interrupt, so
    // the user need not sit out the full timeout.
    const bool sent = sender.Flush(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds),
                                   [] { return InterruptRequested(); });
    // Why the attempts failed, taken before the stop ends the one in flight (which then
    // fails for being stopped).
    const std::string why = sender.LastError();
    sender.Stop();
    c.progress.Done();
    // An interrupt counts only when the sending was not finished. One that arrives after the last
    // record was sent does not turn success into a failure.
    if (!sent && InterruptRequested())
        throw InterruptedError(
            std::to_string(std::max<int64_t>(sender.Waiting(), 0)) +
            " record(s) still wait in the station file; they are sent later, none is lost");
    // Asked again after the stop, so that the count no longer changes while it is reported.
    const int64_t waiting = std::max<int64_t>(sender.Waiting(), 0);
    c.out.Object()["waiting"] = waiting;
    c.out.Object()["refused"] = sender.Refused();
    if (!sent) {
        // When no attempt left an error text, the message gives the time waited instead, for
        // example "no answer within 30 s" with the default timeout.
        throw CliFailure(
            kExitFailed,
            std::to_string(waiting) + " record(s) still wait for the records server" +
                (why.empty() ? " (no answer within " + std::to_string(timeoutSeconds) + " s)" : ": " + why));
    }
    c.out.Line("Every record has reached " + server.Shown() + ".");
    // Refused records do not make the command fail: the server did answer for them, and sending
    // again is not what they wait for. They are reported after the success line.
    if (sender.Refused() > 0)
        c.out.Line(std::to_string(sender.Refused()) +
                   " record(s) were refused by the server and stay in the station "
                   "file (\"records --pending\")");
}

void WriteRecordCertificate(Context& c, const std::string& id, bool local,
                            const std::shared_ptr<OutputFile>& file)
{
    const StationRecord r = FindRecord(c, id, local);
    // Checked before the first write, so a record without a certificate leaves nothing in the
    // output file.
    if (r.certificate.empty())
        throw CliFailure(kExitFailed, "the record " + r.id + " (" + r.operation + ") holds no certificate");
    // The certificate is written as raw bytes by its length, unchanged. Commit follows only when
    // the write went through, as an exception would skip it.
    file->Write(reinterpret_cast<const uint8_t*>(r.certificate.data()), r.certificate.size());
    file->Commit();
    c.out.Line("certificate of " + r.id + ": " + file->Name());
    c.out.Object()["id"] = r.id;
    c.out.Object()["file"] = file->Path();
    c.out.Object()["bytes"] = r.certificate.size();
}

// Serves both as the names offered for ACTION and as the list the preflight checks against.
std::vector<std::string> RecordsActions()
{
    return {"list", "show", "certificate", "send"};
}

// Settles every question of which options go together before any work starts, so the functions
// above can rely on it: an id is present for show and certificate, a server is set for send, and a
// file is prepared for certificate.
Work PreflightRecords(const Arguments& a, const GlobalOptions& options)
{
    const std::string action = a.Text("ACTION");
    const std::vector<std::string> actions = RecordsActions();
    // A new action also needs its name in this message and a branch in the work below, where
    // whatever is left over ends up as a listing.
    if (std::find(actions.begin(), actions.end(), action) == actions.end())
        throw UsageError("ACTION: " + Quoted(action) + " is none of list, show, certificate, send");
    const bool list = action == "list";
    const bool filters = a.Given("--serial") || a.Given("--since") || a.Given("--operation") ||
                         a.Given("--station") || a.Given("--limit");
    const bool csv = a.Flag("--csv"), pending = a.Flag("--pending"), local = a.Flag("--local");
    if (!list && (filters || csv || pending))
        throw UsageError(
            "--serial, --since, --operation, --station, --limit, --csv and --pending go with the "
            "listing, not with " +
            action);
    if (pending && (filters || csv))
        throw UsageError("--pending lists every waiting record: it takes no --serial, --since, --operation, "
                         "--station, --limit or --csv");
    if (csv && options.json)
        throw UsageError("--csv and --json: choose one");
    std::string id = a.Text("ID");
    // Lowers only the letters A to F, so 12AB becomes 12ab. Other capitals stay and are left for
    // the id check, whose message quotes the id as the user typed it.
    for (char& ch : id)
        if (ch >= 'A' && ch <= 'F')
            ch = char(ch - 'A' + 'a');
    if (action == "show" || action == "certificate") {
        if (id.empty())
            throw UsageError("ID: " + action + " needs the record's id (as \"records\" lists it)");
        if (!records::IsRecordIdPrefix(id))
            throw UsageError("ID: " + Quoted(a.Text("ID")) +
                             " is no record id (hexadecimal digits and hyphens, at least 8)");
    } else if (!id.empty()) {
        throw UsageError("ID: only show and certificate take a record id");
    }
    // Given is asked because the option has a default: its value is there for every action, but
    // only a typed one is an error.
    if (action != "send" && a.Given("--timeout"))
        throw UsageError("--timeout: only with send");
    // The option's range of 1 to 3600 keeps the value well inside an int.
    const int timeout = int(a.Number("--timeout"));
    if (action == "send" && !options.recordsServer)
        throw UsageError(
            "send: no records server is set (--records URL, or \"Records URL\" under [General])");
    if (action == "send" && local)
        throw UsageError("--local: send goes to the server");
    // The text filters are copied as they are. The limit and the time need a check or a conversion
    // first, so they are set only when given and otherwise keep the query's own defaults.
    RecordQuery query;
    query.serialNumber = a.Text("--serial");
    query.operation = a.Text("--operation");
    query.station = a.Text("--station");
    if (a.Given("--limit")) {
        const uint64_t limit = ParseCount(a.Text("--limit"), "--limit");
        if (limit == 0)
            throw UsageError("--limit must be 1 or more");
        query.limit = size_t(limit);
    }
    if (a.Given("--since")) {
        // The query takes the converted time, not the text typed. Text that cannot be read as a
        // time gives no value and ends as a usage error.
        const std::optional<std::string> since = records::ParseUtcTime(a.Text("--since"));
        if (!since)
            throw UsageError("--since: " + Quoted(a.Text("--since")) +
                             " is no date (2024-05-01, 2024-05-01T12:30, 2024-05-01T12:30:00Z, ...)");
        query.since = *since;
    }
    // Shared, so that copies of the returned work refer to one file, which can also be written
    // through the lambda's constant capture. It is made for every action, because the work asks it
    // about standard output whatever the action is.
    auto file = std::make_shared<OutputFile>();
    if (action == "certificate") {
        if (!a.Given("--out"))
            throw UsageError("--out: certificate needs the file to write (FILE.html, - for standard output)");
        *file = a.PrepareOutput("--out", options.json);
    } else if (a.Given("--out")) {
        throw UsageError("--out: only with certificate");
    }
    return [=](Context& c) {
        // Must come before the first output line: when the certificate itself goes to standard
        // output, the command's messages have to go elsewhere or they would end up inside it.
        if (file->ToStandardOutput())
            c.out.UseStandardError();
        if (action == "show")
            ShowRecord(c, id, local);
        else if (action == "certificate")
            WriteRecordCertificate(c, id, local, file);
        else if (action == "send")
            SendRecords(c, timeout);
        else if (pending)
            ListPendingRecords(c);
        else
            ListRecords(c, query, csv, local);
    };
}

// ACTION defaults to list, so "records" alone gives the listing. Options are declared here for all
// actions together; which of them fit the chosen action is decided in PreflightRecords.
void AddRecords(CommandSet& set)
{
    set.Add(
        {"records",
         "The station records of what was done to each scanner: list them (from the records server when the "
         "line has one), show one, write its certificate again, or send those that wait for the server",
         {Positional("ACTION", "list (default), show, certificate or send")
              .Names(ValueKind::Name, RecordsActions)
              .Default("list"),
          Positional("ID", "show, certificate: the record's id (or its first 8 or more characters)"),
          Option("--serial", "S", "Only the records of this serial number"),
          Option("--since", "DATE", "Only the records at or after this time (UTC unless it names a zone)"),
          Option("--operation", "OP", "Only this operation (\"calibrate\" takes every calibration)"),
          Option("--station", "NAME", "Only the records of this station (host name)"),
          Option("--limit", "N", "Only the newest N").Kind(ValueKind::Number),
          Flag("--csv", "The listing as comma-separated values, with a header line"),
          Flag("--pending", "The records that wait in the station file for the records server"),
          Flag("--local", "This station's file even when the line has a records server"),
          Option("--out", "FILE.html", "certificate: the file to write (- for standard output)")
              .Writes(FileUse::Write),
          Option("--timeout", "SECONDS", "send: seconds to keep trying (default 30)")
              .Range(1, 3600)
              .Default("30")},
         PreflightRecords});
}

} // namespace

const CommandGroup kRecordsCommands{95, AddRecords};

} // namespace cli
