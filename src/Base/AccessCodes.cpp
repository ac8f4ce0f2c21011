/*
 * Loads hashed access codes from a text file and finds the user level that a typed code belongs
 * to. Load fills the list of level and hash pairs only after the folder chain, mode and owner of
 * the file have passed; LevelOf then hashes the candidate against each pair, so before a
 * successful load it finds level 0. HashCode makes the hash field for such a file. Both hash the
 * upper-cased code, so case does not matter for a to z, and both wipe their working copies
 * afterwards.
 */
#include "Base/AccessCodes.h"

#include "Base/Paths.h"
#include "Base/SafeFile.h"

#include <crypt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares without an early exit, so the time taken tells nothing about the hash.
bool SameText(const char* a, const std::string& b)
{
    const size_t length = std::strlen(a);
    if (length != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < length; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

void ForgetCode(std::string& text)
{
    // Growing to the full capacity needs no new allocation and lets the wipe reach bytes left
    // behind the current end by a longer earlier value.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string AccessCodes::DefaultPath()
{
    return Paths::ShareDirectory() + "/toviktool/access-codes";
}

bool AccessCodes::Load(const std::string& path, std::string& error)
{
    // Emptied first, so a failed load leaves no codes of an earlier file in force.
    m_codes.clear();
    // The checks below look at the file itself and at the directories it really lies
    // in, whatever symbolic links the path goes through.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        error = "The access code file " + path + " cannot be read: " + std::strerror(errno) + ".";
        return false;
    }
    const std::string resolved = real;
    std::free(real);
    // Every folder above the file must belong to root or to the user and be writable by
    // nobody else (but sticky, like /tmp), or else someone else could put another file
    // in its place.
    if (std::string unsafe, why; !FolderRules::CheckChain(FileRules::FolderOf(resolved), why, &unsafe)) {
        error = "The access code file " + path + " lies in the folder " + unsafe +
                ", which users other than root and you may change; it is not used.";
        return false;
    }
    OwnFile file;
    if (!file.Open(resolved, OwnFile::Use::Read)) {
        error = file.Error() == EINVAL || file.Error() == EISDIR
                    ? "The access code file " + path + " is not a regular file."
                    : "The access code file " + path + " cannot be read: " + file.Reason() + ".";
        return false;
    }
    struct stat st {};
    std::string text;
    const bool readOk = file.Stat(st) && file.ReadAll(text, 65536);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "The access code file " + path +
                " may be changed by other users (it is writable by group or others); it is not used. "
                "Install it read-only for everyone but its owner (mode 0644).";
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = "The access code file " + path + " belongs to another user; it is not used.";
        return false;
    }
    // Tested after mode and owner, so a file that also breaks those rules is reported for them;
    // nothing of the text is parsed before this point.
    if (!readOk) {
        error = "The access code file " + path + " cannot be read.";
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hash, rest;
        fields >> name >> hash;
        const int level = UserLevelFromName(name);
        // A line is a level name, blanks and a hash starting with "$"; a third field is refused.
        // An indented "#" is no comment: it is read as a level name, gives level 0 and fails the
        // whole file.
        if (level == 0 || hash.size() < 4 || hash[0] != '$' || (fields >> rest)) {
            error = "The access code file " + path + " has a malformed line " + std::to_string(number) + ".";
            m_codes.clear();
            return false;
        }
        m_codes.push_back({level, hash});
    }
    if (m_codes.empty()) {
        error = "The access code file " + path + " holds no access code.";
        return false;
    }
    return true;
}

int AccessCodes::LevelOf(const std::string& candidate) const
{
    std::string upper = UpperCaseCode(candidate);
    crypt_data data{};
    int level = 0;
    for (const Code& code : m_codes) {
        // The stored hash also serves as the setting: method and salt are taken from it, so lines
        // made with different methods can stand in one file.
        const char* result = crypt_rn(upper.c_str(), code.hash.c_str(), &data, sizeof data);
        if (result && result[0] != '*' && SameText(result, code.hash)) {
            // The first match in file order wins, so a code listed under two levels gets the level
            // of the earlier line.
            level = code.level;
            break;
        }
    }
    // crypt_data keeps the code it was given
    ::explicit_bzero(&data, sizeof data);
    ForgetCode(upper);
    return level;
}

std::string AccessCodes::HashCode(const std::string& code, bool fast)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Count 0 takes the method's default cost, and the null random bytes make the library draw the
    // salt from the system. On failure the hash is empty.
    if (!crypt_gensalt_rn(fast ? "$6$" : "$y$", 0, nullptr, 0, salt, sizeof salt))
        return {};
    std::string upper = UpperCaseCode(code);
    crypt_data data{};
    const char* result = crypt_rn(upper.c_str(), salt, &data, sizeof data);
    std::string hash = result && result[0] != '*' ? std::string(result) : std::string();
    ::explicit_bzero(&data, sizeof data);
    ForgetCode(upper);
    return hash;
}

std::string UserLevelName(int level)
{
    switch (level) {
    case 2:
        return "SERVICE";
    case 4:
        return "FACTORY";
    case 5:
        return "ADMIN";
    default:
        return {};
    }
}

int UserLevelFromName(const std::string& name)
{
    // Names come from UserLevelName, so a new level must be added there and in this list; 0 means
    // no such level.
    for (int level : {2, 4, 5})
        if (name == UserLevelName(level))
            return level;
    return 0;
}

std::string UpperCaseCode(const std::string& text)
{
    std::string upper = text;
    // Only ASCII letters change, whatever the locale: "ab-1" becomes "AB-1", and the bytes of a
    // UTF-8 umlaut stay. Changing this rule would stop existing hashes from matching.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}
