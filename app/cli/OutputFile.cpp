/*
 * Takes a command's output from a checked path to a finished file. Prepare picks one of four
 * routes: standard output, a device or FIFO written directly, a temporary file that replaces the
 * path, or a path left to a writer that opens it by name. The flags it sets steer Write, Commit
 * and Discard afterwards. Bad paths end in UsageError during Prepare, while later write failures
 * end in CliFailure, or InterruptedError when the user stops a stream.
 */
#include "cli/OutputFile.h"

#include "cli/CliSupport.h"
#include "cli/Interrupt.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace cli {

OutputFile OutputFile::Prepare(const std::string& path, const std::string& what, bool json,
                               OutputTarget targetKind)
{
    OutputFile file;
    file.m_prepared = true;
    file.m_path = path;
    // Only the exact text "-" matches, so "./-" still reaches a file of that name.
    if (path == kStandardOutput) {
        if (targetKind == OutputTarget::NoStandardOutput)
            throw UsageError(what + " -: standard output carries the command's own text; give a file name "
                                    "(/dev/null to discard)");
        if (targetKind == OutputTarget::RegularFile)
            throw UsageError(what + " -: this file is written by name; give a file name");
        // Only AnyStream gets this far; data and the JSON object would otherwise mix in one
        // stream.
        if (json)
            throw UsageError(what +
                             " - writes the data to standard output, where --json writes its object: use "
                             "one of them");
        file.m_stdout = true;
        file.m_stream.UseStandardOutput();
        return file;
    }
    if (path.empty())
        throw UsageError(what + " needs a file name");
    // Refused by spelling alone, so "out/" fails here whether or not such a folder exists.
    if (path.back() == '/')
        throw UsageError(what + " " + Quoted(path) + " names a folder, not a file");

    switch (OutputStream::KindOf(path)) {
    case OutputStream::Kind::Folder:
        throw UsageError(what + " " + Quoted(path) + " is a folder, not a file");
    case OutputStream::Kind::Other:
        throw UsageError(what + " " + Quoted(path) + " is not a file (a block device or a socket)");
    case OutputStream::Kind::Descriptor:
        throw UsageError(what + " " + Quoted(path) +
                         " names a file this program has open (standard output "
                         "or a descriptor): give - or the file's own name");
    case OutputStream::Kind::Stream:
        // A device or FIFO is written as it is.
        if (targetKind == OutputTarget::RegularFile)
            throw UsageError(what + " " + Quoted(path) +
                             " is a device or a FIFO; this file is written by "
                             "name: give a regular file");
        if (!file.m_stream.Open(path))
            throw UsageError("cannot write " + Quoted(path) + ": " + file.m_stream.Reason());
        file.m_direct = true;
        return file;
    // A new name and an existing regular file share the route below.
    case OutputStream::Kind::Missing:
    case OutputStream::Kind::File:
        break;
    }

    const std::string folder = FileRules::FolderOf(path);
    struct stat dir {};
    // stat follows links, so a link to a folder is accepted as the folder.
    if (::stat(folder.c_str(), &dir) != 0)
        throw UsageError("cannot write " + Quoted(path) + ": the folder " + Quoted(folder) + ": " +
                         std::strerror(errno));
    if (!S_ISDIR(dir.st_mode))
        throw UsageError("cannot write " + Quoted(path) + ": " + Quoted(folder) + " is not a folder");
    if (!file.m_replacement.Begin(path, 0666))
        throw UsageError("cannot write " + Quoted(path) + ": " + file.m_replacement.Reason());
    // A writer that opens the file by name replaces it itself: the temporary file made here
    // only showed that the folder takes one.
    if (targetKind == OutputTarget::RegularFile) {
        file.m_replacement.Discard();
        file.m_byName = true;
    }
    return file;
}

std::string OutputFile::Name() const
{
    return m_stdout ? std::string("standard output") : Quoted(m_path);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        // Whatever this object still holds is dropped before its members are overwritten. The
        // self-assignment test above matters for this reason: without it, the object would discard
        // its own output.
        Discard();
        m_prepared = other.m_prepared;
        m_stdout = other.m_stdout;
        m_direct = other.m_direct;
        m_byName = other.m_byName;
        m_path = std::move(other.m_path);
        m_stream = std::move(other.m_stream);
        m_replacement = std::move(other.m_replacement);
        other.m_prepared = false;
    }
    return *this;
}

OutputFile::~OutputFile()
{
    Discard();
}

void OutputFile::Write(const uint8_t* data, size_t length)
{
    if (m_stdout || m_direct) {
        // InterruptRequested lets a blocked write be stopped. The 30 second stall limit is passed
        // only for a device or FIFO; standard output gets zero.
        if (m_stream.Write(data, length, InterruptRequested,
                           m_direct ? kStallLimit : std::chrono::seconds(0)))
            return;
        // ECANCELED marks a stop by the user, which is reported apart from a real failure. Bytes
        // already sent cannot be taken back, so both messages give the count.
        if (m_stream.Error() == ECANCELED)
            throw InterruptedError(Name() + " took " + std::to_string(m_stream.Written()) +
                                   " bytes, the rest was not written");
        throw CliFailure(kExitFailed, "cannot write " + Name() + ": " + m_stream.Reason() + " (" +
                                          std::to_string(m_stream.Written()) + " bytes went to it)");
    }
    if (!m_replacement.IsOpen())
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": the file is not open");
    if (!m_replacement.Write(data, length))
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": " + m_replacement.Reason());
}

void OutputFile::Commit()
{
    if (m_stdout)
        return;
    if (m_direct) {
        // A device or FIFO has had every byte already; there is nothing to put in place.
        if (!m_stream.IsOpen())
            throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": the file is not open");
        // Closing can report an error that the writes did not, so its result decides whether the
        // output counts as written.
        if (!m_stream.Close())
            throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": " + m_stream.Reason());
        return;
    }
    if (m_byName)
        return; // the writer has put the file in place itself
    if (!m_replacement.IsOpen())
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": the file is not open");
    // Until this succeeds the path keeps its earlier content. After a failure the exception leaves
    // the object to its destructor, which calls Discard.
    if (!m_replacement.Commit())
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": " + m_replacement.Reason());
}

void OutputFile::Discard() noexcept
{
    // Standard output never sets m_direct, so it is not closed here. The result of Close is
    // ignored because the output is being abandoned and this runs from the destructor, where
    // nothing may be thrown.
    if (m_direct && m_stream.IsOpen())
        m_stream.Close();
    m_replacement.Discard();
}

} // namespace cli
