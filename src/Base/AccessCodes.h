#pragma once

#include <string>
#include <vector>

// The access codes that grant the user levels. The program holds no code itself: the
// codes come from a file installed with the program, one line per code, "LEVEL HASH",
// where LEVEL is SERVICE, FACTORY or ADMIN and HASH a crypt(3) hash of the upper-case
// code. Lines are compared in file order. Blank lines and lines starting with '#' are
// skipped. The file is refused when others than its owner may write it, when its
// owner is neither root nor the user running the program, or when a folder it lies in
// (after symbolic links) may be changed by others than root and that user.
class AccessCodes {
public:
    struct Code {
        int level = 0;
        std::string hash;
    };

    // <share>/toviktool/access-codes of the installation (or of the build tree)
    static std::string DefaultPath();

    // Reads and checks the file; false with a message for the user when it cannot be used.
    bool Load(const std::string& path, std::string& error);

    // The level the candidate grants (2, 4 or 5), 0 when no code matches. The candidate
    // is upper-cased first; nothing is trimmed.
    int LevelOf(const std::string& candidate) const;

    const std::vector<Code>& Codes() const { return m_codes; }

    // A new hash of the upper-cased code with a fresh salt ("$y$" yescrypt, or "$6$"
    // SHA-512 with fast = true); empty when the system cannot make one.
    static std::string HashCode(const std::string& code, bool fast = false);

private:
    std::vector<Code> m_codes;
};

// "SERVICE", "FACTORY", "ADMIN"; empty for any other level.
std::string UserLevelName(int level);
// 2, 4, 5 for the names above, 0 otherwise.
int UserLevelFromName(const std::string& name);
// Overwrites a text that held an access code and empties it.
void ForgetCode(std::string& text);
// ASCII upper case, byte by byte; other bytes stay.
std::string UpperCaseCode(const std::string& text);
