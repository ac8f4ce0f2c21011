#include "Base/Language.h"

#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

// The language file is loaded once, at the first lookup that finds one of the
// candidate files; until then a lookup searches the candidates again when the last
// search is at least kLanguageFileSearchInterval ago (a search opens every place, and a
// flash transfer looks its label up for every chunk). Lookups come
// from the user-interface thread and from workers (progress lines), so the loaded
// state sits behind one mutex. An entry block is found by its "English=" line, the first
// such line of the list as a search from its start would find it; the first line of
// each text is indexed when the file is loaded.

namespace {

struct LanguageState {
    std::mutex mutex;
    bool loaded = false;
    std::string loadedPath;
    std::vector<std::string> lines;
    std::vector<std::pair<uint32_t, std::string>> table;
    // The text after "English=" of each such line of lines, with the first line that has it.
    std::unordered_map<std::string_view, size_t> entries;
    std::vector<std::string> candidates; // empty: the default places
    // The default places, made for the program name they were made for: they follow
    // only from the program's name and location, which stay for the run, and finding
    // the location costs more than the search itself.
    std::vector<std::string> defaultCandidates;
    std::string defaultsFor;
    // Files skipped and why, logged once each (the places are searched again).
    std::set<std::string> skipsLogged;
    // No search before this time while no file is loaded; the epoch: the next lookup.
    std::chrono::steady_clock::time_point nextSearch{};
    std::function<std::chrono::steady_clock::time_point()> clock; // empty: the steady clock
};

LanguageState& State()
{
    static LanguageState state;
    return state;
}

std::atomic<uint16_t> g_languageId{1033};

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 code units of one line to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void KeepLine(std::vector<std::string>& lines, std::string line)
{
    if (!line.empty() && (line[0] == '\'' || line[0] == ';'))
        return; // comment
    if (line.find('\\') != std::string::npos) {
        ReplaceAll(line, "\\n", "\n");
        ReplaceAll(line, "\\t", "\t");
        ReplaceAll(line, "\\\"", "\"");
    }
    lines.push_back(std::move(line));
}

// atoi of the text before the first '=': leading blanks, a sign, digits.
long LeadingNumber(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

std::vector<std::pair<uint32_t, std::string>> BuildLanguageTable(const std::vector<std::string>& lines)
{
    std::vector<std::pair<uint32_t, std::string>> table;
    size_t i = 0;
    while (i < lines.size() && lines[i] != "1033=English")
        ++i;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        const size_t eq = lines[i].find('=');
        if (eq == std::string::npos)
            continue;
        const long id = LeadingNumber(lines[i].substr(0, eq));
        if (id != 0)
            table.emplace_back(static_cast<uint32_t>(id), lines[i].substr(eq + 1));
    }
    return table;
}

const std::string* ChooseLanguageName(const std::vector<std::pair<uint32_t, std::string>>& table, uint32_t id)
{
    for (const auto& entry : table)
        if (entry.first == id)
            return &entry.second;
    const uint32_t primaryDefault = (id & 0x3FF) | 0x400;
    for (const auto& entry : table)
        if (entry.first == primaryDefault)
            return &entry.second;
    for (const auto& entry : table)
        if ((entry.first & 0x3FF) == (id & 0x3FF))
            return &entry.second;
    return nullptr;
}

std::vector<std::string> DefaultCandidates()
{
    return {"./" + Paths::ProgramName() + ".LOC", "./ServiceTool.LOC",
            Paths::ShareDirectory() + "/Lumarc/ServiceTool.LOC"};
}

// Texts for every dialog in a dozen languages take well under a megabyte; a larger file
// is not one (and is not read into memory).
constexpr off_t kMaxLanguageFileSize = 16 << 20;

// Reads one candidate. Every candidate must be a regular file, opened without blocking
// (a FIFO in its place must not hang the program). A candidate of the current folder
// (a relative path) is taken only when it belongs to us or root, others cannot write
// it, and its folder belongs to us or root and others cannot write it: run from a shared
// folder such as /tmp, or from another user's, someone else could put texts there that
// tell the user the opposite of what happened.
// False with the reason when the candidate is there but not taken; false with an empty
// reason when there is no such file.
bool ReadCandidate(const std::string& path, std::string& bytes, std::string& reason)
{
    reason.clear();
    OwnFile file;
    if (!file.Open(path, OwnFile::Use::Read)) {
        if (file.Error() != ENOENT && file.Error() != ENOTDIR)
            reason = file.Reason();
        return false;
    }
    struct stat st {};
    const bool current = !path.empty() && path[0] != '/';
    if (!file.Stat(st)) {
        reason = file.Reason();
    } else if (current && !FileRules::OwnedByUserOrRoot(st)) {
        reason = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if (current && !FolderRules::WritableByOwnerOnly(st)) {
        reason = "other users may write it";
    } else if (current) {
        const std::string folder = FileRules::FolderOf(path);
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0)
            reason = "its folder cannot be read";
        else if (!FileRules::OwnedByUserOrRoot(dir))
            reason = "its folder belongs to another user (uid " + std::to_string(dir.st_uid) + ")";
        else if (!FolderRules::WritableByOwnerOnly(dir))
            reason = "other users may write its folder";
    }
    if (reason.empty() && st.st_size > kMaxLanguageFileSize)
        reason = "it holds " + std::to_string(st.st_size) + " bytes, more than a language file can";
    if (reason.empty() && !file.ReadAll(bytes, uint64_t(kMaxLanguageFileSize)))
        reason = file.Error() == EFBIG ? "it grew beyond what a language file can hold while it was read"
                                       : file.Reason();
    return reason.empty();
}

constexpr std::string_view kEntryPrefix = "English=";

void IndexEntries(LanguageState& state)
{
    state.entries.clear();
    for (size_t i = 0; i < state.lines.size(); ++i) {
        const std::string_view line = state.lines[i];
        if (line.substr(0, kEntryPrefix.size()) == kEntryPrefix)
            state.entries.emplace(line.substr(kEntryPrefix.size()), i); // the first one stays
    }
}

// Tries the candidates in order, unless they were tried within the interval; called with
// the state's mutex held.
void LoadIfNeeded(LanguageState& state)
{
    if (state.loaded)
        return;
    const auto now = state.clock ? state.clock() : std::chrono::steady_clock::now();
    if (now < state.nextSearch)
        return;
    state.nextSearch = now + kLanguageFileSearchInterval;
    if (state.candidates.empty() && state.defaultsFor != Paths::ProgramName()) {
        state.defaultCandidates = DefaultCandidates();
        state.defaultsFor = Paths::ProgramName();
    }
    const std::vector<std::string>& candidates =
        state.candidates.empty() ? state.defaultCandidates : state.candidates;
    for (const std::string& path : candidates) {
        std::string bytes, reason;
        if (!ReadCandidate(path, bytes, reason)) {
            if (!reason.empty() && state.skipsLogged.insert(path + ": " + reason).second)
                LogPrintf("Language file %s skipped: %s\n", path.c_str(), reason.c_str());
            continue;
        }
        if (bytes.empty())
            continue;
        state.lines = ParseLanguageFileLines(bytes);
        // A file without the "1033=English" line gives an empty table: everything
        // stays English.
        state.table = BuildLanguageTable(state.lines);
        IndexEntries(state);
        // A file that leaves no line (only comments) counts as none loaded: the next
        // lookup searches the places again.
        state.loaded = !state.lines.empty();
        state.loadedPath = state.loaded ? path : std::string();
        return;
    }
}

std::string TranslateLocked(LanguageState& state, const std::string& english)
{
    if (!state.loaded)
        return english;
    const auto entry = state.entries.find(std::string_view(english));
    if (entry == state.entries.end())
        return english;
    size_t i = entry->second;
    const std::string* name = ChooseLanguageName(state.table, LanguageId());
    if (!name)
        return english;
    const std::string prefix = *name + "=";
    for (++i; i < state.lines.size() && !state.lines[i].empty(); ++i) {
        const std::string& line = state.lines[i];
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The line's first k characters against the name and "=", where k is the
        // larger of the position of the first "=" and the name's length plus one.
        const size_t k = std::max(eq, prefix.size());
        if (std::strncmp(line.c_str(), prefix.c_str(), k) != 0)
            continue;
        const std::string translation = line.substr(prefix.size());
        return translation.empty() ? english : translation;
    }
    return english;
}

} // namespace

std::vector<std::string> ParseLanguageFileLines(const std::string& bytes)
{
    size_t start = 0;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE)
        start = 2;
    std::u16string units;
    units.reserve((bytes.size() - start) / 2);
    for (size_t i = start; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                              (static_cast<uint8_t>(bytes[i + 1]) << 8)));

    std::vector<std::string> lines;
    std::u16string line;
    bool cut = false; // a lone carriage return ended the line's text
    bool pending = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') {
            KeepLine(lines, Utf16ToUtf8(line));
            line.clear();
            cut = pending = false;
            ++i;
        } else if (unit == u'\n' || unit == u'\0') {
            KeepLine(lines, Utf16ToUtf8(line));
            line.clear();
            cut = pending = false;
        } else {
            pending = true;
            if (unit == u'\r')
                cut = true;
            else if (!cut)
                line.push_back(unit);
        }
    }
    if (pending)
        KeepLine(lines, Utf16ToUtf8(line));
    return lines;
}

std::string Translate(const std::string& english)
{
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    LoadIfNeeded(state);
    return TranslateLocked(state, english);
}

int32_t TranslateLength(const std::string& english)
{
    return static_cast<int32_t>(Translate(english).size());
}

// TranslateCopy does not look for the file: a file found between a caller's
// TranslateLength and its TranslateCopy would otherwise give a longer text than the
// buffer was sized for.
char* TranslateCopy(char* buffer, const std::string& english)
{
    std::string text;
    {
        LanguageState& state = State();
        std::lock_guard lock(state.mutex);
        text = TranslateLocked(state, english);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

char* TranslateCopy(char* buffer, size_t size, const std::string& english)
{
    if (size == 0)
        return buffer;
    std::string text;
    {
        LanguageState& state = State();
        std::lock_guard lock(state.mutex);
        text = TranslateLocked(state, english);
    }
    size_t length = std::min(text.size(), size - 1);
    // never cut a UTF-8 sequence in two
    while (length < text.size() && length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return buffer;
}

void SetLanguageId(uint16_t id)
{
    g_languageId = id;
}

uint16_t LanguageId()
{
    return g_languageId;
}

void SetLanguageFileCandidates(const std::vector<std::string>& paths)
{
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    state.candidates = paths;
    state.nextSearch = {};
}

std::vector<std::string> LanguageFileCandidates()
{
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    return state.candidates.empty() ? DefaultCandidates() : state.candidates;
}

void ResetLanguageFile()
{
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    state.loaded = false;
    state.loadedPath.clear();
    state.entries.clear();
    state.lines.clear();
    state.table.clear();
    state.skipsLogged.clear();
    state.nextSearch = {};
}

void SetLanguageFileClock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    state.clock = std::move(clock);
    state.nextSearch = {};
}

std::string LoadedLanguageFile()
{
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    return state.loadedPath;
}
