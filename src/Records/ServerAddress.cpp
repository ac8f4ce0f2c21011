/*
 * Parse turns the user's connection string into the keyword list libpq connects with and gathers
 * the password in its different spellings. libpq does the decoding, but it returns just the
 * decoded value, so the raw text is scanned a second time for the password as it was typed. Both
 * kinds land in m_secrets, which Mask and Overwrite go through in order. The list must be complete
 * and sorted before m_shown is built, because that text passes through Mask too.
 */
#include "Records/ServerAddress.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace records {

namespace {

bool IsSecretKeyword(const std::string& keyword)
{
    return keyword == "password" || keyword == "sslpassword";
}

// The cast matters: isspace is undefined for the negative values a plain char can have in UTF-8
// text.
bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "%40" as "@", as libpq decodes the parts of a URI.
std::string PercentDecoded(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // In "a%40b" the two digits give 0x40, '@', and i skips them, leaving "a@b". A '%' without
        // two hex digits after it is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The password of a URI as it is written (percent-encoded, perhaps): between "user:" and
// "@" of the authority, and the values of password and sslpassword in the query.
std::vector<std::string> UriPasswords(const std::string& text)
{
    std::vector<std::string> written;
    const size_t scheme = text.find("://");
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/?", start);
    const std::string authority =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Last '@' and first ':' give the widest span, so a password holding either character is taken
    // whole. In "u@db:5432" the colon comes after the '@': it belongs to the port and nothing is
    // taken.
    const size_t at = authority.rfind('@');
    const size_t colon = authority.find(':');
    if (at != std::string::npos && colon != std::string::npos && colon < at)
        written.push_back(authority.substr(colon + 1, at - colon - 1));
    const size_t query = text.find('?', start);
    // item stands on the '?' or '&' before each pair. The keyword is decoded for the comparison,
    // since it may be percent-encoded itself; the value is kept as written.
    for (size_t item = query; item != std::string::npos && item < text.size();) {
        const size_t next = text.find('&', item + 1);
        const std::string pair =
            text.substr(item + 1, next == std::string::npos ? std::string::npos : next - item - 1);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && IsSecretKeyword(PercentDecoded(pair.substr(0, eq))))
            written.push_back(pair.substr(eq + 1));
        item = next;
    }
    return written;
}

// The password of a keyword/value string as it is written, which is not its value when it
// is quoted or holds a backslash ("password='it\'s'"): the string read as libpq reads it.
std::vector<std::string> KeywordPasswords(const std::string& text)
{
    std::vector<std::string> written;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && IsBlank(text[i]))
            ++i;
        const size_t keywordStart = i;
        while (i < n && text[i] != '=' && !IsBlank(text[i]))
            ++i;
        const std::string keyword = text.substr(keywordStart, i - keywordStart);
        while (i < n && IsBlank(text[i]))
            ++i;
        // Passwords found before this point are still returned.
        if (i >= n || text[i] != '=')
            break; // libpq refuses the string
        ++i;
        while (i < n && IsBlank(text[i]))
            ++i;
        const bool quoted = i < n && text[i] == '\'';
        if (quoted)
            ++i;
        const size_t valueStart = i;
        // A backslash takes the next character with it, so \' does not close a quoted value and an
        // escaped blank does not end an unquoted one. For password='it\'s' the piece kept is
        // it\'s, without the outer quotes but with the backslash.
        while (i < n && (quoted ? text[i] != '\'' : !IsBlank(text[i]))) {
            if (text[i] == '\\' && i + 1 < n)
                ++i;
            ++i;
        }
        if (IsSecretKeyword(keyword))
            written.push_back(text.substr(valueStart, i - valueStart));
        if (quoted && i < n)
            ++i; // the closing quote
    }
    return written;
}

// Each form in which the text writes a password.
std::vector<std::string> WrittenPasswords(const std::string& text)
{
    const bool uri = text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
    return uri ? UriPasswords(text) : KeywordPasswords(text);
}

// libpq's complaint about a string it cannot read quotes pieces of it, which may be the
// password: every quoted piece that is part of the string is shown as "***".
std::string MaskQuotedPieces(const std::string& message, const std::string& text)
{
    // For the text "host=db hunter2" the complaint missing "=" after "hunter2" becomes missing
    // "***" after "***": the equals sign occurs in the text too, and masking too much is accepted.
    // A quote without a partner ends the search, and the rest is copied unchanged.
    std::string masked;
    size_t at = 0;
    for (;;) {
        const size_t open = message.find('"', at);
        if (open == std::string::npos)
            break;
        const size_t close = message.find('"', open + 1);
        if (close == std::string::npos)
            break;
        const std::string piece = message.substr(open + 1, close - open - 1);
        masked += message.substr(at, open - at + 1);
        // An empty piece would be found in any text, so it is left as "".
        masked += !piece.empty() && text.find(piece) != std::string::npos ? "***" : piece;
        masked += '"';
        at = close + 1;
    }
    masked += message.substr(at);
    while (!masked.empty() && (masked.back() == '\n' || masked.back() == ' '))
        masked.pop_back();
    return masked;
}

} // namespace

std::optional<ServerAddress> ServerAddress::Parse(const std::string& text, std::string& error)
{
    // libpq accepts an empty string and would connect with its defaults, so it is turned down
    // here.
    if (text.find_first_not_of(" \t") == std::string::npos) {
        error = "the connection string is empty";
        return std::nullopt;
    }
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &parseError);
    if (!options) {
        error = parseError ? "cannot read the connection string: " + MaskQuotedPieces(parseError, text)
                           : std::string("cannot read the connection string (out of memory)");
        PQfreemem(parseError);
        return std::nullopt;
    }
    ServerAddress address;
    std::string user, host, port, dbname, userOptions;
    bool timeoutGiven = false;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        // Options the string does not set come back null; skipping them leaves libpq's own
        // defaults in force.
        if (!o->val || !*o->val)
            continue;
        const std::string keyword = o->keyword;
        const std::string value = o->val;
        if (IsSecretKeyword(keyword))
            address.m_secrets.push_back(value);
        // host wins over hostaddr whichever comes first in the list.
        if (keyword == "user")
            user = value;
        else if (keyword == "host" || (keyword == "hostaddr" && host.empty()))
            host = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "dbname")
            dbname = value;
        // Held back to be joined with our own settings below: libpq uses the last value of a
        // repeated keyword, so a second "options" entry would replace the user's.
        if (keyword == "options") {
            userOptions = value;
            continue;
        }
        if (keyword == "connect_timeout") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            // *end refuses trailing text such as "10s". The option list has to be freed on this
            // way out as well.
            if (*end || seconds < 1 || seconds > 3600) {
                PQconninfoFree(options);
                error = "connect_timeout must be 1 to 3600 seconds, not \"" + value + "\"";
                return std::nullopt;
            }
            address.m_connectSeconds = int(seconds);
            timeoutGiven = true;
        }
        // Both are set below with fixed values. An application_name of the user's is passed on and
        // takes precedence over the fallback.
        if (keyword == "client_encoding" || keyword == "fallback_application_name")
            continue;
        address.m_parameters.emplace_back(keyword, value);
    }
    PQconninfoFree(options);
    for (const std::string& written : WrittenPasswords(text))
        if (!written.empty())
            address.m_secrets.push_back(written);
    // Longest first, because one form can contain another: with "ab" replaced before "abc", the
    // text "abc" would become "***c" and show the rest.
    std::sort(address.m_secrets.begin(), address.m_secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // Texts travel as UTF-8 whatever the server's default; the server ends a statement of
    // ours that hangs, and a transaction left open by a program that went away.
    address.m_parameters.emplace_back("client_encoding", "UTF8");
    address.m_parameters.emplace_back("fallback_application_name", "toviktool");
    // Ours follow the user's options so that they win when both set the same thing. The values are
    // milliseconds: 5000 for a statement, 10000 for an idle transaction.
    address.m_parameters.emplace_back(
        "options", (userOptions.empty() ? "" : userOptions + " ") +
                       "-c statement_timeout=" + std::to_string(kStatementSeconds * 1000) +
                       " -c idle_in_transaction_session_timeout=" + std::to_string(kStatementSeconds * 2000));
    if (!timeoutGiven)
        address.m_parameters.emplace_back("connect_timeout", std::to_string(kConnectSeconds));

    address.m_shown = "postgresql://" + (user.empty() ? "" : user + "@") +
                      (host.empty() ? "(local socket)" : host) + (port.empty() ? "" : ":" + port) + "/" +
                      dbname;
    address.m_shown = address.Mask(address.m_shown);
    return address;
}

std::string ServerAddress::Mask(const std::string& text) const
{
    std::string masked = text;
    for (const std::string& secret : m_secrets) {
        if (secret.empty())
            continue;
        // Going on at + 3 steps over the stars just written; otherwise a password of "*" would
        // match them without end. An empty secret would match everywhere, hence the check above.
        for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3))
            masked.replace(at, secret.size(), "***");
    }
    return masked;
}

// Works in place on a writable, null-terminated text and keeps its length, since program arguments
// have no room to grow.
void ServerAddress::Overwrite(char* text) const
{
    if (!text)
        return;
    for (const std::string& secret : m_secrets) {
        if (secret.empty())
            continue;
        for (char* at = std::strstr(text, secret.c_str()); at;
             at = std::strstr(at + secret.size(), secret.c_str()))
            std::memset(at, 'x', secret.size());
    }
}

} // namespace records
