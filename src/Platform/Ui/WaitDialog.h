#pragma once

// The wait box: shows a message modally over its owner while a function runs on a
// thread of its own, and ends once the function has returned, never before.

#include "DeviceLink/CmdError.h"
#include "Platform/Ui/DialogTemplate.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

class Dialog;

inline constexpr int kWaitDialogTemplateId = 158;
inline constexpr int kWaitDialogTextId = 1134;
inline constexpr int kWaitDialogTimerId = 100;

// Work that can fail returns its error, or nothing on success. An exception of type
// CCmdError that escapes the function is returned as its result as well.
using WaitWork = std::function<std::optional<CCmdError>()>;

// Runs work on a new thread while the wait dialog shows message (already translated by
// the caller) over owner; returns the work's result once the thread has ended.
std::optional<CCmdError> RunInWaitDialog(Dialog* owner, const std::string& message, WaitWork work);
// The same for work that can stop early: Escape (or the close command) sets stop, which
// the work watches. The box still ends only once the work has returned.
std::optional<CCmdError> RunInWaitDialog(Dialog* owner, const std::string& message, WaitWork work,
                                         std::atomic<bool>& stop);

// The template of the wait dialog (registered under kWaitDialogTemplateId).
extern const DialogTemplate kWaitDialogTemplate;
