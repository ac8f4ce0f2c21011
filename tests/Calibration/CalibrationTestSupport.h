#pragma once

#include "DeviceLink/CmdError.h"

#include <functional>
#include <string>

// The text of the command error that f raises, or "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CCmdError& e) {
        return e.ErrorText();
    }
    return "";
}
