/*
 * Puts questions to the user through whichever services are installed: Qt dialogs by default, or
 * scripted answers. The free functions fill in a missing caption or build a request, call
 * CurrentUiServices, and give file answers the default extension. The Qt implementation runs on
 * the application's thread if there is one; the scripted one answers on the calling thread and
 * records each question under its mutex. The installed pointer is shared by all threads, so a
 * replacement must be set before the questions it should answer and outlive its use.
 */
#include "Platform/Ui/UiServices.h"

#include "Base/Log.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/UiApplication.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <atomic>

namespace {

// Cuts spaces and tabs at both ends; a text of nothing else gives an empty string.
std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

QWidget* OwnerWidget(Dialog* owner)
{
    return owner ? owner->Widget() : nullptr;
}

// Runs fn on the application's thread and waits for it.
template <typename Fn> auto OnGuiThread(Fn fn) -> decltype(fn())
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so fn runs directly there.
    // Without an application object it also runs directly, and EnsureUiApplication inside fn makes
    // one.
    if (!app || QThread::currentThread() == app->thread()) {
        return fn();
    }
    decltype(fn()) result{};
    // The caller sleeps until the application's thread handles the event, so that thread must be
    // processing events and must not be waiting for this one. The captured references stay valid
    // because this function cannot return earlier.
    QMetaObject::invokeMethod(
        app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

// The id that stands for dismissing a box without a choice. Both implementations use it, so a
// script that has run out of answers behaves like a user pressing Escape.
int CancelAnswer(uint32_t type)
{
    switch (type & MB_BUTTONMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

QStringList QtFilters(const std::string& filter)
{
    QStringList filters;
    for (const FileFilter& entry : ParseFileFilter(filter)) {
        QStringList patterns;
        for (const std::string& pattern : entry.patterns) {
            patterns << QString::fromStdString(pattern);
        }
        // Turns "Motion|*.mot;*.bin" into "Motion (*.mot *.bin)", the form Qt expects. The
        // two-argument arg() replaces both places in one pass, so a "%2" inside a description
        // stays as it is.
        filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(entry.description),
                                                 patterns.join(' '));
    }
    return filters;
}

class QtUiServices : public UiServices {
public:
    int MessageBox(Dialog* owner, const std::string& text, const std::string& caption, uint32_t type) override
    {
        return OnGuiThread([&]() -> int {
            EnsureUiApplication();
            QMessageBox box(OwnerWidget(owner));
            box.setWindowTitle(QString::fromStdString(caption));
            // Texts come from the program and the device: never read them as markup.
            box.setTextFormat(Qt::PlainText);
            box.setText(QString::fromStdString(text));
            // The icon values are numbers in a field, not single bits: MB_ICONWARNING (0x30)
            // contains the bits of both error and question. Hence the masked value is compared
            // whole.
            switch (type & MB_ICONMASK) {
            case MB_ICONERROR:
                box.setIcon(QMessageBox::Critical);
                break;
            case MB_ICONQUESTION:
                box.setIcon(QMessageBox::Question);
                break;
            case MB_ICONWARNING:
                box.setIcon(QMessageBox::Warning);
                break;
            case MB_ICONINFORMATION:
                box.setIcon(QMessageBox::Information);
                break;
            default:
                break;
            }
            // Pairs each Qt button with the id to return for it, in the order added; the default
            // button, the Escape button and the answer are all looked up here.
            std::vector<std::pair<QAbstractButton*, int>> buttons;
            auto add = [&](QMessageBox::StandardButton button, int id) {
                buttons.emplace_back(box.addButton(button), id);
            };
            switch (type & MB_BUTTONMASK) {
            case MB_OKCANCEL:
                add(QMessageBox::Ok, IDOK);
                add(QMessageBox::Cancel, IDCANCEL);
                break;
            case MB_RETRYCANCEL:
                add(QMessageBox::Retry, IDRETRY);
                add(QMessageBox::Cancel, IDCANCEL);
                break;
            case MB_YESNO:
                add(QMessageBox::Yes, IDYES);
                add(QMessageBox::No, IDNO);
                break;
            case MB_YESNOCANCEL:
                add(QMessageBox::Yes, IDYES);
                add(QMessageBox::No, IDNO);
                add(QMessageBox::Cancel, IDCANCEL);
                break;
            default:
                add(QMessageBox::Ok, IDOK);
                break;
            }
            // Enter takes the first button added, which is the affirmative one or Retry. The
            // switch above adds at least one button in every case, so front() exists.
            box.setDefaultButton(static_cast<QPushButton*>(buttons.front().first));
            const int cancel = CancelAnswer(type);
            for (const auto& [button, id] : buttons) {
                if (id == cancel) {
                    box.setEscapeButton(button);
                }
            }
            box.exec();
            for (const auto& [button, id] : buttons) {
                if (box.clickedButton() == button) {
                    return id;
                }
            }
            // Reached when no listed button was clicked; the caller then gets the dismissing
            // answer.
            return cancel;
        });
    }

    std::string GetOpenFileName(Dialog* owner, const FileDialogRequest& request) override
    {
        return Ask(owner, request, false);
    }

    std::string GetSaveFileName(Dialog* owner, const FileDialogRequest& request) override
    {
        return Ask(owner, request, true);
    }

private:
    // Shared body of both file dialogs; save selects the title, the accept mode and whether the
    // name may be new. Returns the first selected path, or empty on cancel.
    static std::string Ask(Dialog* owner, const FileDialogRequest& request, bool save)
    {
        return OnGuiThread([&]() -> std::string {
            EnsureUiApplication();
            QFileDialog dialog(OwnerWidget(owner));
            dialog.setWindowTitle(
                QString::fromStdString(request.title.empty() ? (save ? "Save As" : "Open") : request.title));
            dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            // AnyFile lets the user type a name that does not exist yet, while ExistingFile
            // accepts only a file that is there.
            dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            const QStringList filters = QtFilters(request.filter);
            if (!filters.isEmpty()) {
                dialog.setNameFilters(filters);
            }
            if (!request.defaultExt.empty()) {
                std::string ext = request.defaultExt;
                if (ext.front() == '.') {
                    ext.erase(0, 1);
                }
                dialog.setDefaultSuffix(QString::fromStdString(ext));
            }
            if (!request.initialFile.empty()) {
                dialog.selectFile(QString::fromStdString(request.initialFile));
            }
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                return {};
            }
            return dialog.selectedFiles().front().toStdString();
        });
    }
};

// Built on first use, which the language makes thread-safe for a local static.
QtUiServices& DefaultServices()
{
    static QtUiServices services;
    return services;
}

// Null means the Qt implementation. Being atomic protects the pointer alone, not the lifetime of
// the object behind it.
std::atomic<UiServices*> g_services{nullptr};

} // namespace

// Works in two passes: split at every '|', then read the parts in pairs. "Motion|*.mot;
// *.bin|All|*.*||" splits into six parts, the last two empty; it yields Motion with two patterns
// and All with one, and stops at the fifth part.
std::vector<FileFilter> ParseFileFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // A start equal to the size is still handled: after a trailing '|' it adds one empty part.
    while (start <= filter.size()) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    std::vector<FileFilter> filters;
    for (size_t i = 0; i < parts.size(); i += 2) {
        if (parts[i].empty()) {
            break; // "||" ends the list
        }
        FileFilter entry;
        entry.description = parts[i];
        // An odd number of parts leaves the last description without patterns, so the entry is
        // dropped below.
        if (i + 1 < parts.size()) {
            const std::string& patterns = parts[i + 1];
            size_t from = 0;
            while (from <= patterns.size()) {
                const size_t semicolon = patterns.find(';', from);
                const std::string pattern = Trim(patterns.substr(
                    from, semicolon == std::string::npos ? std::string::npos : semicolon - from));
                if (!pattern.empty()) {
                    entry.patterns.push_back(pattern);
                }
                if (semicolon == std::string::npos) {
                    break;
                }
                from = semicolon + 1;
            }
        }
        if (!entry.patterns.empty()) {
            filters.push_back(std::move(entry));
        }
    }
    return filters;
}

// With "mot" or ".mot", "out/run" becomes "out/run.mot", while "out/run.bin" stays unchanged.
std::string ApplyDefaultExtension(const std::string& path, const std::string& defaultExt)
{
    std::string ext = defaultExt;
    if (!ext.empty() && ext.front() == '.') {
        ext.erase(0, 1);
    }
    // An empty path means the user cancelled and must stay empty, or callers would take ".mot" for
    // a chosen file.
    if (path.empty() || ext.empty()) {
        return path;
    }
    // Only the part after the last slash counts, so a dot in a folder name, as in "v1.2/run", does
    // not pass for an extension.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The search starts at the second character: a leading dot is part of the name, so ".run"
    // still gets the extension. A path that ends in a slash has no name and is returned as it is.
    if (name.empty() || name.find('.', 1) != std::string::npos) {
        return path;
    }
    return path + "." + ext;
}

UiServices& CurrentUiServices()
{
    UiServices* services = g_services.load();
    return services ? *services : DefaultServices();
}

void SetUiServices(UiServices* services)
{
    g_services.store(services);
}

int MessageBox(Dialog* owner, const std::string& text, const std::string& caption, uint32_t type)
{
    // The caption is filled in here, before the services are called, so each implementation
    // receives one that is not empty.
    return CurrentUiServices().MessageBox(owner, text,
                                          caption.empty() ? std::string(kProgramCaption) : caption, type);
}

std::string GetOpenFileName(Dialog* owner, const std::string& filter, const std::string& initialFile,
                            const std::string& defaultExt)
{
    // The title is left empty, which makes the Qt dialog choose its own.
    FileDialogRequest request{filter, initialFile, defaultExt, {}};
    return ApplyDefaultExtension(CurrentUiServices().GetOpenFileName(owner, request), defaultExt);
}

std::string GetSaveFileName(Dialog* owner, const std::string& filter, const std::string& initialFile,
                            const std::string& defaultExt)
{
    FileDialogRequest request{filter, initialFile, defaultExt, {}};
    return ApplyDefaultExtension(CurrentUiServices().GetSaveFileName(owner, request), defaultExt);
}

// --- scripted answers ---

void ScriptedUiServices::AnswerMessageBox(int result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messageAnswers.push_back(result);
}

void ScriptedUiServices::AnswerMessageBoxWith(std::function<int(const Question&)> answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty function switches back to the queued answers.
    m_messageAnswerFn = std::move(answer);
}

void ScriptedUiServices::AnswerFileDialog(std::string path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fileAnswers.push_back(std::move(path));
}

std::vector<ScriptedUiServices::Question> ScriptedUiServices::Questions() const
{
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still ask.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_questions;
}

int ScriptedUiServices::UnexpectedQuestions() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unexpected;
}

void ScriptedUiServices::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messageAnswers.clear();
    m_messageAnswerFn = nullptr;
    m_fileAnswers.clear();
    m_questions.clear();
    m_unexpected = 0;
}

int ScriptedUiServices::MessageBox(Dialog* owner, const std::string& text, const std::string& caption,
                                   uint32_t type)
{
    Question question;
    question.kind = Kind::MessageBox;
    question.text = text;
    question.caption = caption;
    question.type = type;
    question.ownerTemplateId = owner ? owner->TemplateId() : 0;
    std::function<int(const Question&)> answerFn;
    int answer = 0;
    {
        // The question is recorded before an answer is sought, so unexpected ones appear in
        // Questions() too. A set function takes precedence and leaves the queue untouched.
        std::lock_guard<std::mutex> guard(m_lock);
        m_questions.push_back(question);
        answerFn = m_messageAnswerFn;
        if (!answerFn) {
            if (m_messageAnswers.empty()) {
                ++m_unexpected;
                LogPrintf("unexpected message box \"%s\"\n", text.c_str());
                return CancelAnswer(type);
            }
            answer = m_messageAnswers.front();
            m_messageAnswers.pop_front();
        }
    }
    // The function runs on a copy and after the lock is released, because it may call back into
    // this object, for example Questions(), and the mutex is not recursive.
    return answerFn ? answerFn(question) : answer;
}

// Open and save questions take their answers from one queue, so a script must queue paths in the
// order the dialogs appear, whatever their kind.
std::string ScriptedUiServices::FileAnswer(Kind kind, Dialog* owner, const FileDialogRequest& request)
{
    Question question;
    question.kind = kind;
    question.file = request;
    question.ownerTemplateId = owner ? owner->TemplateId() : 0;
    std::lock_guard<std::mutex> guard(m_lock);
    m_questions.push_back(question);
    if (m_fileAnswers.empty()) {
        ++m_unexpected;
        return {};
    }
    std::string answer = m_fileAnswers.front();
    m_fileAnswers.pop_front();
    return answer;
}

std::string ScriptedUiServices::GetOpenFileName(Dialog* owner, const FileDialogRequest& request)
{
    return FileAnswer(Kind::OpenFile, owner, request);
}

std::string ScriptedUiServices::GetSaveFileName(Dialog* owner, const FileDialogRequest& request)
{
    return FileAnswer(Kind::SaveFile, owner, request);
}

// Remembers the raw pointer, which is null when the Qt implementation was in use. Nested scopes
// must end in reverse order, or an older one would put back the wrong services.
ScopedUiServices::ScopedUiServices(UiServices& services) : m_previous(g_services.load())
{
    SetUiServices(&services);
}

ScopedUiServices::~ScopedUiServices()
{
    SetUiServices(m_previous);
}

// The dialog's own message boxes are these services': defined with them, so that the
// dialog layer below needs none of them.
int Dialog::MessageBox(const std::string& text, const std::string& caption, uint32_t type)
{
    // The leading :: is needed: inside the class the plain name finds this member, not the free
    // function.
    return ::MessageBox(this, text, caption, type);
}
