// The safe-file module: what each way of writing does with what a name may hold, a
// replacement that appears only when it is whole, a stream whose reader takes nothing,
// and the user's own folder inside a shared one.

#include "Base/SafeFile.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Support/FifoReader.h"
#include "Support/OtherUser.h"
#include "Support/ScopedEnv.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

using TestEnvironment::FilesIn;

namespace {

// What a name holds before a writer comes. The link and the hard link name the victim,
// a file of ours elsewhere that holds "keep".
enum class Holds {
    Nothing,
    OwnFile,
    Link,
    HardLink,
    FifoWithReader,
    FifoWithoutReader,
    Folder,
    OtherUsersFile,
    OtherUsersFifo,
};

struct NameCase {
    const char* name;
    Holds holds;
    bool replaced; // FileWriter::How::Replace puts the bytes at the name
    bool inPlace;  // FileWriter::How::InPlace (and Append, KeepRest) writes them there
    bool streamed; // OutputStream writes them to it
    const char* streamRefusal;
};

bool OtherUsers(Holds holds)
{
    return holds == Holds::OtherUsersFile || holds == Holds::OtherUsersFifo;
}

// Makes the name in dir; the reader, when the name is a FIFO with one.
std::unique_ptr<FifoReader> Plant(const std::string& dir, const std::string& name, Holds holds)
{
    const std::string path = dir + "/" + name;
    const std::string victim = dir + "/victim";
    TestEnvironment::WriteFile(victim, "keep");
    switch (holds) {
    case Holds::Nothing:
        break;
    case Holds::OwnFile:
        TestEnvironment::WriteFile(path, "before");
        break;
    case Holds::Link:
        EXPECT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        break;
    case Holds::HardLink:
        EXPECT_EQ(::link(victim.c_str(), path.c_str()), 0);
        break;
    case Holds::FifoWithReader:
    case Holds::FifoWithoutReader:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case Holds::Folder:
        fs::create_directory(path);
        break;
    case Holds::OtherUsersFile:
        EXPECT_TRUE(OtherUser::Run([&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            const bool written = fd >= 0 && ::write(fd, "theirs", 6) == 6;
            return ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 && written;
        }));
        break;
    case Holds::OtherUsersFifo:
        EXPECT_TRUE(OtherUser::Run(
            [&] { return ::mkfifo(path.c_str(), 0666) == 0 && ::chmod(path.c_str(), 0666) == 0; }));
        break;
    }
    if (holds == Holds::FifoWithReader || holds == Holds::OtherUsersFifo) {
        auto reader = std::make_unique<FifoReader>(path);
        EXPECT_TRUE(reader->IsOpen());
        return reader;
    }
    return nullptr;
}

// Every kind of name against every way of writing it: what the name may hold is written
// at it, and a link, a hard link or a FIFO never passes the bytes on to something else.
TEST(SafeFile, EachWayOfWritingTakesOnlyWhatItMayWrite)
{
    const NameCase cases[] = {
        {"nothing", Holds::Nothing, true, true, false, "No such file"},
        {"own-file", Holds::OwnFile, true, true, false, "not a character device or a FIFO"},
        {"link", Holds::Link, true, false, false, "not a character device or a FIFO"},
        {"hard-link", Holds::HardLink, true, false, false, "not a character device or a FIFO"},
        {"fifo-with-reader", Holds::FifoWithReader, false, false, true, ""},
        {"fifo-without-reader", Holds::FifoWithoutReader, false, false, false, "no program reads the FIFO"},
        {"folder", Holds::Folder, false, false, false, "not a character device or a FIFO"},
        {"other-users-file", Holds::OtherUsersFile, false, false, false, "not a character device or a FIFO"},
        {"other-users-fifo", Holds::OtherUsersFifo, false, false, false,
         "the FIFO belongs to another user (uid 65534)"},
    };
    const OtherUser::SharedFolder shared;
    int folder = 0;
    for (const NameCase& c : cases) {
        if (OtherUsers(c.holds) && !OtherUser::Available())
            continue;
        for (const char* way : {"replace", "in-place", "append", "stream"}) {
            SCOPED_TRACE(std::string(c.name) + " " + way);
            const std::string dir = shared.Path() + "/" + std::to_string(++folder);
            fs::create_directory(dir);
            ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
            const std::string path = dir + "/name";
            const std::unique_ptr<FifoReader> reader = Plant(dir, "name", c.holds);
            const std::string way_ = way;
            bool written = false;
            if (way_ == "stream") {
                OutputStream stream;
                written = stream.Open(path) && stream.Write("new", 3, {}, std::chrono::seconds(1)) &&
                          stream.Close();
                EXPECT_EQ(written, c.streamed) << stream.Reason();
                if (!c.streamed) {
                    EXPECT_NE(stream.Reason().find(c.streamRefusal), std::string::npos) << stream.Reason();
                }
            } else {
                const FileWriter::How how = way_ == "replace"    ? FileWriter::How::Replace
                                            : way_ == "in-place" ? FileWriter::How::InPlace
                                                                 : FileWriter::How::Append;
                FileWriter file;
                written = file.Open(path, how) && file.Write("new", 3) && file.Close();
                EXPECT_EQ(written, how == FileWriter::How::Replace ? c.replaced : c.inPlace)
                    << file.ErrorText();
            }
            // What was written is at the name; nothing went anywhere else.
            EXPECT_EQ(TestEnvironment::ReadFile(dir + "/victim"), "keep");
            if (reader) {
                EXPECT_EQ(reader->Drain(), written ? "new" : "");
            } else if (written) {
                const bool appended = way_ == "append" && c.holds == Holds::OwnFile;
                EXPECT_EQ(TestEnvironment::ReadFile(path), appended ? "beforenew" : "new");
            }
            if (c.holds == Holds::OtherUsersFile) {
                EXPECT_EQ(TestEnvironment::ReadFile(path), "theirs");
            }
            // Nothing is left behind beside it.
            std::vector<std::string> left = FilesIn(dir);
            std::vector<std::string> expected = {"victim"};
            if (c.holds != Holds::Nothing || written)
                expected.insert(expected.begin(), "name");
            EXPECT_EQ(left, expected);
        }
    }
}

// A replaced file shows its old bytes until the new ones are whole, keeps its mode, and a
// replacement that is dropped leaves no trace.
TEST(SafeFile, AReplacementAppearsOnlyWhenItIsWhole)
{
    const std::string dir = TestEnvironment::MakeTempDir("replace");
    const std::string path = dir + "/data";
    TestEnvironment::WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        FileWriter file;
        ASSERT_TRUE(file.Open(path)) << file.ErrorText();
        ASSERT_TRUE(file.Write("new bytes", 9));
        EXPECT_EQ(TestEnvironment::ReadFile(path), "old");
        EXPECT_EQ(FilesIn(dir).size(), 2u) << "the temporary file beside it";
        ASSERT_TRUE(file.Close()) << file.ErrorText();
    }
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(TestEnvironment::ReadFile(path), "new bytes");
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file, renamed over the name";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    {
        FileWriter dropped;
        ASSERT_TRUE(dropped.Open(path));
        ASSERT_TRUE(dropped.Write("lost", 4));
    }
    EXPECT_EQ(TestEnvironment::ReadFile(path), "new bytes");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"data"});

    // A new file gets the mode asked for, less the umask.
    const mode_t umask = ::umask(022);
    FileReplacement fresh;
    ASSERT_TRUE(fresh.Begin(dir + "/fresh", 0666));
    ASSERT_TRUE(fresh.Write("x", 1));
    ASSERT_TRUE(fresh.Commit(FileReplacement::Durability::Plain));
    ::umask(umask);
    struct stat made {};
    ASSERT_EQ(::stat((dir + "/fresh").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
}

// A FIFO whose reader holds it open and takes nothing: the write ends at the stall limit,
// or at once when it is stopped, never blocking for good; what went out is counted.
TEST(SafeFile, AStreamWhoseReaderTakesNothingEndsAtTheLimitOrTheStop)
{
    const std::string dir = TestEnvironment::MakeTempDir("stall");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.IsOpen());
    const std::vector<uint8_t> bytes(4 << 20, 0x5A); // far more than a pipe holds

    OutputStream stream;
    ASSERT_TRUE(stream.Open(fifo)) << stream.Reason();
    EXPECT_FALSE(stream.Write(bytes.data(), bytes.size(), {}, std::chrono::milliseconds(300)));
    EXPECT_EQ(stream.Error(), ETIMEDOUT) << stream.Reason();
    const uint64_t first = stream.Written();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, bytes.size());

    const auto start = std::chrono::steady_clock::now();
    const auto stopped = [&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
    };
    EXPECT_FALSE(stream.Write(bytes.data(), bytes.size(), stopped, std::chrono::seconds(0)));
    EXPECT_EQ(stream.Error(), ECANCELED);
    EXPECT_TRUE(stream.Close());
    EXPECT_EQ(reader.Drain().size(), stream.Written());
}

// Files of fixed names (the log, the adjustment data, the capture images) never lie in a
// folder that others may write: there they go to the user's private folder in it, which
// is checked like the device directory.
TEST(SafeFile, FixedNamesInASharedFolderGoToTheUsersOwnFolder)
{
    const std::string own = "toviktool-" + std::to_string(::geteuid());
    const OtherUser::SharedFolder shared;
    std::string error;
    EXPECT_EQ(FolderRules::OwnFolderIn(shared.Path(), error), shared.Path() + "/" + own);
    EXPECT_EQ(error, "");
    struct stat st {};
    ASSERT_EQ(::lstat((shared.Path() + "/" + own).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    const std::string mine = TestEnvironment::MakeTempDir("private");
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    EXPECT_EQ(FolderRules::OwnFolderIn(mine, error), mine);
    {
        ScopedEnv tmp("TMPDIR", shared.Path());
        EXPECT_EQ(Paths::TempDirectory(), shared.Path() + "/" + own + "/");
        ::setenv("TMPDIR", mine.c_str(), 1);
        EXPECT_EQ(Paths::TempDirectory(), mine + "/");
    }
    const fs::path saved = fs::current_path();
    fs::current_path(shared.Path());
    EXPECT_EQ(Paths::CurrentFolder(), own + "/");
    fs::current_path(mine);
    EXPECT_EQ(Paths::CurrentFolder(), "");
    fs::current_path(saved);

    // What someone may have put at the private folder's name is refused, and the shared
    // folder is not used instead.
    struct Planted {
        const char* name;
        std::function<bool(const std::string&)> plant;
        const char* refusal;
    } planted[] = {
        {"link", [](const std::string& at) { return ::symlink("/tmp", at.c_str()) == 0; },
         "is not a directory"},
        {"open folder",
         [](const std::string& at) {
             return ::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), 0777) == 0;
         },
         "is writable by other users"},
        {"other user's folder",
         [](const std::string& at) { return OtherUser::Run([&] { return ::mkdir(at.c_str(), 0700) == 0; }); },
         "belongs to another user (uid 65534)"},
    };
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        if (std::string(p.name) == "other user's folder" && !OtherUser::Available())
            continue;
        const OtherUser::SharedFolder folder;
        ASSERT_TRUE(p.plant(folder.Path() + "/" + own));
        EXPECT_EQ(FolderRules::OwnFolderIn(folder.Path(), error), folder.Path() + "/" + own);
        EXPECT_NE(error.find(p.refusal), std::string::npos) << error;
        // Nothing is written in it either (root could write into another user's 0700
        // folder, anyone into an open one), and the refusal names why.
        FileWriter file;
        for (const FileWriter::How how : {FileWriter::How::Replace, FileWriter::How::InPlace}) {
            EXPECT_FALSE(file.Open(folder.Path() + "/" + own + "/TovikData.dat", how));
            EXPECT_NE(file.ErrorText().find(p.refusal), std::string::npos) << file.ErrorText();
        }
        AppendToLog(folder.Path() + "/" + own + "/TovikTool.log");
        LogPrintf("a record\n");
        StopLog();
        if (std::string(p.name) != "link") { // which leads to /tmp, where others may have them
            EXPECT_FALSE(fs::exists(folder.Path() + "/" + own + "/TovikData.dat"));
            EXPECT_FALSE(fs::exists(folder.Path() + "/" + own + "/TovikTool.log"));
        }
    }
    // A private folder that has been put right is used again.
    const OtherUser::SharedFolder folder;
    const std::string again = folder.Path() + "/" + own;
    ASSERT_EQ(::mkdir(again.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(again.c_str(), 0777), 0);
    FolderRules::OwnFolderIn(folder.Path(), error);
    EXPECT_NE(error, "");
    ASSERT_EQ(::chmod(again.c_str(), 0700), 0);
    EXPECT_EQ(FolderRules::OwnFolderIn(folder.Path(), error), again);
    EXPECT_EQ(error, "");
    FileWriter file;
    EXPECT_TRUE(file.Open(again + "/TovikData.dat")) << file.ErrorText();
    EXPECT_TRUE(file.Close());
}

} // namespace
