#pragma once

// Message boxes and file dialogs go through one replaceable interface, so that tests
// answer them by script. The default answers with real Qt dialogs. The free functions
// may be called from any thread: a call from a worker is carried to the thread of the
// application and waits there for the answer. Tests answer the dialogs themselves through
// the shown hook of DialogRegistry.h.

#include "Platform/Ui/DialogRegistry.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Dialog;

// The caption of a message box that names none.
inline constexpr const char* kProgramCaption = "TovikTool";

// Message box type flags, with their Windows values: one of the buttons, one icon.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_BUTTONMASK = 0xF;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_ICONMASK = 0xF0;

// One description and its patterns of a filter string.
struct FileFilter {
    std::string description;
    std::vector<std::string> patterns; // "*.mot", "*.*"
};

// "description|pattern|description|pattern||", patterns separated by ';'. Parsing stops
// at the first empty description ("||"); a description without a pattern is dropped.
std::vector<FileFilter> ParseFileFilter(const std::string& filter);

// The path with ".ext" appended when its file name has no extension and ext is not
// empty (ext given with or without the dot).
std::string ApplyDefaultExtension(const std::string& path, const std::string& defaultExt);

struct FileDialogRequest {
    std::string filter;      // filter string as above
    std::string initialFile; // file name or path shown at start
    std::string defaultExt;  // appended to a name without extension
    std::string title;       // empty: "Open" / "Save As"
};

class UiServices {
public:
    virtual ~UiServices() = default;
    // Returns IDOK, IDCANCEL, IDRETRY, IDYES or IDNO. caption is never empty here.
    virtual int MessageBox(Dialog* owner, const std::string& text, const std::string& caption,
                           uint32_t type) = 0;
    // The chosen path, or empty when the user cancelled.
    virtual std::string GetOpenFileName(Dialog* owner, const FileDialogRequest& request) = 0;
    virtual std::string GetSaveFileName(Dialog* owner, const FileDialogRequest& request) = 0;
};

// The services in use: the Qt implementation unless replaced.
UiServices& CurrentUiServices();
// Replaces the services (nullptr: back to the Qt implementation). The caller keeps
// ownership and restores before the object goes.
void SetUiServices(UiServices* services);

// Message box owned by owner (may be nullptr); an empty caption gives "TovikTool".
int MessageBox(Dialog* owner, const std::string& text, const std::string& caption = {},
               uint32_t type = MB_OK);
// File dialogs; the default extension is applied to the answer.
std::string GetOpenFileName(Dialog* owner, const std::string& filter, const std::string& initialFile = {},
                            const std::string& defaultExt = {});
std::string GetSaveFileName(Dialog* owner, const std::string& filter, const std::string& initialFile = {},
                            const std::string& defaultExt = {});

// Answers by script, for tests. Thread-safe. Each question takes the next answer of
// its queue; with the queue empty a message box answers the cancelling button (IDCANCEL,
// or IDOK for MB_OK, IDNO for MB_YESNO) and a file dialog answers "" (cancel), and the
// question counts as unexpected.
class ScriptedUiServices : public UiServices {
public:
    enum class Kind { MessageBox, OpenFile, SaveFile };
    struct Question {
        Kind kind = Kind::MessageBox;
        std::string text;    // message box text
        std::string caption; // message box caption
        uint32_t type = 0;   // message box type
        FileDialogRequest file;
        int ownerTemplateId = 0; // template id of the owner, 0 without owner
    };

    void AnswerMessageBox(int result);
    // Called with the question instead of taking a queued answer, when set.
    void AnswerMessageBoxWith(std::function<int(const Question&)> answer);
    void AnswerFileDialog(std::string path);

    std::vector<Question> Questions() const;
    int UnexpectedQuestions() const;
    void Clear();

    int MessageBox(Dialog* owner, const std::string& text, const std::string& caption,
                   uint32_t type) override;
    std::string GetOpenFileName(Dialog* owner, const FileDialogRequest& request) override;
    std::string GetSaveFileName(Dialog* owner, const FileDialogRequest& request) override;

private:
    std::string FileAnswer(Kind kind, Dialog* owner, const FileDialogRequest& request);

    mutable std::mutex m_lock;
    std::deque<int> m_messageAnswers;
    std::function<int(const Question&)> m_messageAnswerFn;
    std::deque<std::string> m_fileAnswers;
    std::vector<Question> m_questions;
    int m_unexpected = 0;
};

// Installs services for a scope and restores the previous ones.
class ScopedUiServices {
public:
    explicit ScopedUiServices(UiServices& services);
    ~ScopedUiServices();
    ScopedUiServices(const ScopedUiServices&) = delete;
    ScopedUiServices& operator=(const ScopedUiServices&) = delete;

private:
    UiServices* m_previous;
};
