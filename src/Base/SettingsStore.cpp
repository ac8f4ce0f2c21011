#include "Base/SettingsStore.h"

#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/SafeFile.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::string g_file;

// Empty when there is no settings file: no home folder is known. That is said once,
// and every setting then has its default.
std::string CurrentFile()
{
    std::string file;
    {
        std::lock_guard lock(g_mutex);
        file = g_file.empty() ? Paths::SettingsFile() : g_file;
    }
    static std::once_flag said;
    if (file.empty())
        std::call_once(said, [] {
            const char* text = "No home folder is known (HOME and XDG_CONFIG_HOME are not set, and the "
                               "password database has none): settings are not read or written, "
                               "every setting has its default\n";
            std::fputs(text, stderr);
            LogPrintf("%s", text);
        });
    return file;
}

// Holds an advisory lock on "<file>.lock" so that write-backs from other processes
// (the dialog program and the command line) do not lose each other's values. A lock file
// that cannot be had (a link or another user's file at its name) leaves the write
// without the lock.
class FileLock {
public:
    explicit FileLock(const std::string& file)
    {
        if (m_file.Open(file + ".lock", OwnFile::Use::Lock, 0600))
            m_file.Lock();
    }
    ~FileLock() { m_file.Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    OwnFile m_file;
};

// A settings file is small; a larger one is not read (nor replaced).
constexpr off_t kMaxFileSize = 16 << 20;

// The file's bytes; false when it is there but cannot be read, is not a regular file (a
// FIFO at its name must not hang the program) or is too large for a settings file.
bool ReadFile(const std::string& file, std::string& text, bool& missing)
{
    OwnFile settings;
    const bool opened = settings.Open(file, OwnFile::Use::Read);
    missing = !opened && settings.Error() == ENOENT;
    if (opened && settings.ReadAll(text, uint64_t(kMaxFileSize)))
        return true;
    if (settings.Error() == EINVAL || settings.Error() == EISDIR || settings.Error() == EFBIG)
        LogPrintf("settings file %s is not read: it is not a regular file or holds more than %lld bytes\n",
                  file.c_str(), static_cast<long long>(kMaxFileSize));
    return false;
}

// The file as a table. A missing file is an empty table; a file that exists but
// cannot be read or parsed gives nothing, so that a write never replaces it with a
// table that lacks its values.
std::optional<toml::table> Load(const std::string& file)
{
    if (file.empty())
        return toml::table{};
    std::string text;
    bool missing = false;
    if (!ReadFile(file, text, missing))
        return missing ? std::optional<toml::table>(toml::table{}) : std::nullopt;
    try {
        return toml::parse(text, file);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

const toml::node* Find(const toml::table& root, const std::string& section, const std::string& key)
{
    if (section.empty())
        return root.get(key);
    const toml::table* table = root.get_as<toml::table>(section);
    return table ? table->get(key) : nullptr;
}

std::mutex g_writeMutex;

template <typename T> bool Write(const std::string& section, const std::string& key, T value)
{
    const std::string file = CurrentFile();
    if (file.empty())
        return false;
    std::lock_guard threads(g_writeMutex);
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    FileLock processes(file);

    std::optional<toml::table> loaded = Load(file);
    if (!loaded) {
        LogPrintf("settings file %s cannot be read; \"%s\" of \"%s\" is not written\n", file.c_str(),
                  key.c_str(), section.c_str());
        return false;
    }
    toml::table& root = *loaded;
    if (section.empty()) {
        root.insert_or_assign(key, value);
    } else {
        toml::table* table = root.get_as<toml::table>(section);
        if (!table) {
            root.insert_or_assign(section, toml::table{});
            table = root.get_as<toml::table>(section);
        }
        table->insert_or_assign(key, value);
    }

    // Every text as a one-line string with escapes: a TOML reader drops the line break
    // that begins a multi-line string, so a value beginning with one would not come back,
    // and the writer would put line breaks into a literal string, which no reader takes.
    constexpr toml::format_flags kFlags =
        toml::toml_formatter::default_flags &
        ~(toml::format_flags::allow_multi_line_strings | toml::format_flags::allow_literal_strings);
    std::ostringstream text;
    text << toml::toml_formatter{root, kFlags} << '\n';
    const std::string bytes = text.str();
    // The file may hold an access code ("Key"): a new file is readable by its user only,
    // and a rewritten file keeps the mode it had.
    FileReplacement replacement;
    return replacement.Begin(file, 0600) && replacement.Write(bytes.data(), bytes.size()) &&
           replacement.Commit();
}

} // namespace

namespace SettingsStore {

void SetFile(const std::string& path)
{
    std::lock_guard lock(g_mutex);
    g_file = path;
}

std::string File()
{
    return CurrentFile();
}

std::optional<int32_t> ReadInt(const std::string& section, const std::string& key)
{
    const std::optional<toml::table> root = Load(CurrentFile());
    const toml::node* node = root ? Find(*root, section, key) : nullptr;
    if (!node || !node->is_integer())
        return std::nullopt;
    const int64_t value = node->as_integer()->get();
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<std::string> ReadString(const std::string& section, const std::string& key)
{
    const std::optional<toml::table> root = Load(CurrentFile());
    const toml::node* node = root ? Find(*root, section, key) : nullptr;
    if (!node || !node->is_string())
        return std::nullopt;
    return node->as_string()->get();
}

std::optional<std::string> ReadAsText(const std::string& section, const std::string& key)
{
    const std::optional<toml::table> root = Load(CurrentFile());
    const toml::node* node = root ? Find(*root, section, key) : nullptr;
    if (!node)
        return std::nullopt;
    std::ostringstream text;
    node->visit([&](const auto& value) { text << value; });
    return text.str();
}

bool WriteInt(const std::string& section, const std::string& key, int32_t value)
{
    return Write(section, key, int64_t{value});
}

bool WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    return Write(section, key, value);
}

} // namespace SettingsStore
