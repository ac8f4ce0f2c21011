/*
 * Loads settings from SettingsStore into ProfileInt and ProfileString objects and stores them
 * again only when their value has changed.
 */
#include "Base/Profile.h"

#include "Base/Paths.h"
#include "Base/SettingsStore.h"

int32_t ReadProfileInt(ProfileInt& target, const std::string& section, const std::string& key,
                       int32_t defaultValue)
{
    ProfileInt read;
    read.m_section = section;
    read.m_key = key;
    // A missing entry puts the default into both fields, so a default that nobody edits counts as
    // unchanged and is not stored.
    read.m_value = read.m_valueAsRead = SettingsStore::ReadInt(section, key).value_or(defaultValue);
    target = read;
    return target.m_value;
}

std::string ReadProfileString(ProfileString& target, const std::string& section, const std::string& key,
                              const std::string& defaultValue)
{
    ProfileString read;
    read.m_section = section;
    read.m_key = key;
    read.m_value = read.m_valueAsRead = SettingsStore::ReadString(section, key).value_or(defaultValue);
    target = read;
    return target.m_value;
}

void WriteBackInt(const ProfileInt& value)
{
    // m_valueAsRead stays as it was, so a changed value is stored again by each further
    // write-back.
    if (value.IsChanged())
        SettingsStore::WriteInt(value.m_section, value.m_key, value.m_value);
}

void WriteBackString(const ProfileString& value)
{
    if (value.IsChanged())
        SettingsStore::WriteString(value.m_section, value.m_key, value.m_value);
}

std::string ModulePath()
{
    return Paths::ModulePath();
}
