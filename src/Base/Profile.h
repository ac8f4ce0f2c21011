#pragma once

#include <cstdint>
#include <string>

// A setting held in memory: its section, its key and the value as it was read. The
// owner changes the value; a write-back stores it only when it differs from the
// value as read.
class ProfileValue {
public:
    virtual int ValueKind() const { return 0; }
    virtual bool IsChanged() const { return false; }
    virtual ~ProfileValue() = default;

    std::string m_section;
    std::string m_key;
};

class ProfileInt : public ProfileValue {
public:
    int ValueKind() const override { return 1; }
    bool IsChanged() const override { return m_value != m_valueAsRead; }

    int32_t m_value = 0;
    int32_t m_valueAsRead = 0;
};

class ProfileString : public ProfileValue {
public:
    int ValueKind() const override { return 2; }
    bool IsChanged() const override { return m_value != m_valueAsRead; }

    std::string m_value;
    std::string m_valueAsRead;
};

int32_t ReadProfileInt(ProfileInt& target, const std::string& section, const std::string& key,
                       int32_t defaultValue);
std::string ReadProfileString(ProfileString& target, const std::string& section, const std::string& key,
                              const std::string& defaultValue);
void WriteBackInt(const ProfileInt& value);
void WriteBackString(const ProfileString& value);

// Full path of the program file.
std::string ModulePath();
