#include "Base/Language.h"

#include "Base/Log.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// UTF-8 text (ASCII and Latin-1 letters are enough here) as UTF-16 LE bytes.
std::string Utf16Le(const std::string& utf8, bool bom)
{
    std::string out;
    if (bom)
        out += "\xFF\xFE";
    for (size_t i = 0; i < utf8.size(); ++i) {
        uint32_t cp = static_cast<uint8_t>(utf8[i]);
        if ((cp & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            cp = ((cp & 0x1F) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F);
            ++i;
        }
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

const char* const kGerman = "1033=English\r\n"
                            "1031=German\r\n"
                            "\r\n"
                            "English=&Close\r\n"
                            "German=&Schliessen\r\n"
                            "\r\n"
                            "English=Wait...\r\n"
                            "; a comment does not end the block\r\n"
                            "German=Bitte warten...\r\n"
                            "\r\n"
                            "English=&Rescan\r\n"
                            "German=\r\n"
                            "\r\n"
                            "English=Line\\none\\ttab \\\"quoted\\\" C:\\dir\r\n"
                            "German=Zeile\\nEins\r\n"
                            "\r\n"
                            "English=Schlie\xC3\x9F\x65n\r\n"
                            "German=Gr\xC3\xBC\xC3\x9F\x65\r\n";

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("language");
        m_file = m_dir + "/ServiceTool.LOC";
        SetLanguageFileCandidates({m_dir + "/missing.LOC", m_file});
        SetLanguageFileClock([this] { return m_now; });
        ResetLanguageFile();
        SetLanguageId(1031);
    }
    void TearDown() override
    {
        SetLanguageFileCandidates({});
        SetLanguageFileClock({});
        ResetLanguageFile();
        SetLanguageId(1033);
    }
    // Time passes on the clock of the search interval.
    void Pass(std::chrono::milliseconds time) { m_now += time; }
    void Write(const std::string& utf8, bool bom = true)
    {
        TestEnvironment::WriteFile(m_file, Utf16Le(utf8, bom));
        ResetLanguageFile();
    }
    std::string m_dir;
    std::string m_file;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
};

} // namespace

TEST_F(LanguageTest, GermanTranslatesWithAndWithoutByteOrderMark)
{
    for (bool bom : {true, false}) {
        Write(kGerman, bom);
        EXPECT_EQ(Translate("&Close"), "&Schliessen") << "bom " << bom;
        EXPECT_EQ(LoadedLanguageFile(), m_file);
    }
    EXPECT_EQ(TranslateLength("&Close"), 11);
    char buffer[16];
    EXPECT_STREQ(TranslateCopy(buffer, "&Close"), "&Schliessen");
    EXPECT_EQ(Translate("Schlie\xC3\x9F\x65n"), "Gr\xC3\xBC\xC3\x9F\x65"); // UTF-16 to UTF-8
}

TEST_F(LanguageTest, LanguageChoiceFallsBackToPrimaryLanguage)
{
    Write(kGerman);
    struct Case {
        uint16_t id;
        const char* expected;
    };
    // 2055 German (Switzerland) -> 1031; 1033 English has no German line; 1036 French
    // is not in the table.
    for (const Case& c : {Case{1031, "&Schliessen"}, Case{2055, "&Schliessen"}, Case{3079, "&Schliessen"},
                          Case{1033, "&Close"}, Case{1036, "&Close"}}) {
        SetLanguageId(c.id);
        EXPECT_EQ(Translate("&Close"), c.expected) << c.id;
    }
}

TEST_F(LanguageTest, LowTenBitsMatchWhenNoDefaultSublanguageEntry)
{
    // only German (Austria) in the table: 2055 has neither its own nor 1031's entry
    Write("1033=English\r\n3079=Austrian\r\n\r\nEnglish=&Close\r\nAustrian=&Schliessen\r\n");
    SetLanguageId(2055);
    EXPECT_EQ(Translate("&Close"), "&Schliessen");
}

TEST_F(LanguageTest, NoGermanEntryStaysEnglish)
{
    Write("1033=English\r\n1036=French\r\n\r\nEnglish=&Close\r\nFrench=&Fermer\r\n");
    SetLanguageId(2055);
    EXPECT_EQ(Translate("&Close"), "&Close");
}

TEST_F(LanguageTest, EntryRules)
{
    Write(kGerman);
    EXPECT_EQ(Translate("&Rescan"), "&Rescan");                               // empty translation
    EXPECT_EQ(Translate("Wait..."), "Bitte warten...");                       // comment inside the block
    EXPECT_EQ(Translate("Unknown text"), "Unknown text");                     // no entry block
    EXPECT_EQ(Translate("&close"), "&close");                                 // case-sensitive
    EXPECT_EQ(Translate("Line\none\ttab \"quoted\" C:\\dir"), "Zeile\nEins"); // backslash sequences
}

TEST_F(LanguageTest, FirstEntryBlockOfATextCounts)
{
    // A text given twice: the block found first from the start of the file, even when it
    // has no line for the language; "English=" inside a block starts none.
    Write("1033=English\r\n1031=German\r\n\r\n"
          "English=A\r\nGerman=first\r\n\r\nEnglish=A\r\nGerman=second\r\n\r\n"
          "English=B\r\nFrench=premier\r\n\r\nEnglish=B\r\nGerman=zweites\r\n\r\n"
          "English=C\r\nEnglish=D\r\nGerman=C und D\r\n");
    EXPECT_EQ(Translate("A"), "first");
    EXPECT_EQ(Translate("B"), "B");
    EXPECT_EQ(Translate("C"), "C und D");
    EXPECT_EQ(Translate("D"), "C und D");
    EXPECT_EQ(Translate(""), "");
}

TEST_F(LanguageTest, EmptyLineEndsTheBlockAndNamesNeedTheirEqualSign)
{
    Write("1033=English\r\n1031=German\r\n\r\n"
          "English=A\r\n\r\nGerman=too late\r\n\r\n"
          "English=B\r\nGermanX=wrong\r\nGerman =wrong\r\nGerman=b=c\r\n");
    EXPECT_EQ(Translate("A"), "A");
    EXPECT_EQ(Translate("B"), "b=c");
}

TEST_F(LanguageTest, LineEndsAndLoneCarriageReturn)
{
    // LF alone, NUL, and a lone CR that cuts the rest of its line
    std::string text = "1033=English\n1031=German\n\nEnglish=X\nGerman=Ypsilon\rignored\nEnglish=Z";
    text += '\0';
    Write(text + "German=Zett\n", false);
    EXPECT_EQ(Translate("X"), "Ypsilon");
    Write("1033=English\n1031=German\n\nEnglish=X\nGerman=Ypsilon\n\nEnglish=Z\nGerman=Zett", false);
    EXPECT_EQ(Translate("Z"), "Zett"); // last line without a line end
}

TEST_F(LanguageTest, FileWithoutLanguageTableKeepsEnglish)
{
    Write("1031=German\r\n\r\nEnglish=&Close\r\nGerman=&Schliessen\r\n");
    EXPECT_EQ(Translate("&Close"), "&Close");
    EXPECT_EQ(LoadedLanguageFile(), m_file);
}

// Without a file the places are searched again, at most once per interval: a file that
// appears is used from the first lookup after it, the lookups before do not look.
TEST_F(LanguageTest, NoFileSearchesAgainAfterTheIntervalAndLoadsOnce)
{
    std::filesystem::remove(m_file);
    EXPECT_EQ(Translate("&Close"), "&Close");
    EXPECT_EQ(LoadedLanguageFile(), "");
    TestEnvironment::WriteFile(m_file, Utf16Le(kGerman, true));
    Pass(kLanguageFileSearchInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(Translate("&Close"), "&Close");
    EXPECT_EQ(LoadedLanguageFile(), "");
    Pass(std::chrono::milliseconds(1));
    EXPECT_EQ(Translate("&Close"), "&Schliessen");
    EXPECT_EQ(LoadedLanguageFile(), m_file);
    // once loaded, the file is not read again
    TestEnvironment::WriteFile(m_file, Utf16Le("1033=English\r\n", true));
    Pass(kLanguageFileSearchInterval * 2);
    EXPECT_EQ(Translate("&Close"), "&Schliessen");

    // New places are searched at the next lookup.
    ResetLanguageFile();
    std::filesystem::remove(m_file);
    EXPECT_EQ(Translate("&Close"), "&Close");
    const std::string other = m_dir + "/other.LOC";
    TestEnvironment::WriteFile(other, Utf16Le(kGerman, true));
    SetLanguageFileCandidates({other});
    EXPECT_EQ(Translate("&Close"), "&Schliessen");
}

TEST_F(LanguageTest, FileOfCommentsOnlyCountsAsNoneLoaded)
{
    Write("; nothing but a comment\r\n' and another\r\n");
    EXPECT_EQ(Translate("&Close"), "&Close");
    EXPECT_EQ(LoadedLanguageFile(), "");
    TestEnvironment::WriteFile(m_file, Utf16Le(kGerman, true));
    Pass(kLanguageFileSearchInterval);
    EXPECT_EQ(Translate("&Close"), "&Schliessen");
}

TEST_F(LanguageTest, CandidatesInOrderAndEmptyFileSkipped)
{
    const std::string first = m_dir + "/toviktool.LOC";
    TestEnvironment::WriteFile(first, "");
    SetLanguageFileCandidates({first, m_file});
    Write(kGerman);
    EXPECT_EQ(Translate("&Close"), "&Schliessen");
    EXPECT_EQ(LoadedLanguageFile(), m_file);
}

TEST_F(LanguageTest, DefaultCandidates)
{
    SetLanguageFileCandidates({});
    const std::vector<std::string> places = LanguageFileCandidates();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[1], "./ServiceTool.LOC");
    EXPECT_TRUE(places[0].ends_with(".LOC"));
    EXPECT_TRUE(places[2].ends_with("/share/Lumarc/ServiceTool.LOC"));
}

TEST_F(LanguageTest, ConcurrentFirstLookups)
{
    Write(kGerman);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (Translate("&Close") != "&Schliessen")
                    ++wrong;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(LanguageTest, CopyUsesTheFileTheLengthSaw)
{
    // no file when the length is taken; the file appears before the copy
    std::filesystem::remove(m_file);
    const int32_t length = TranslateLength("&Close");
    ASSERT_EQ(length, 6);
    TestEnvironment::WriteFile(m_file, Utf16Le(kGerman, true));
    std::vector<char> buffer(size_t(length) + 1);
    EXPECT_STREQ(TranslateCopy(buffer.data(), "&Close"), "&Close");
    Pass(kLanguageFileSearchInterval);
    EXPECT_EQ(TranslateLength("&Close"), 11); // the next length after the interval loads it

    // the sized copy cuts, and never inside a UTF-8 sequence
    char small[5];
    EXPECT_STREQ(TranslateCopy(small, sizeof small, "&Close"), "&Sch");
    char three[4];
    EXPECT_STREQ(TranslateCopy(three, sizeof three, "Schlie\xC3\x9F\x65n"), "Gr"); // ü is two bytes
}

// The current folder is searched first, but a file there is taken only when nobody else
// can have put it there; a FIFO in its place does not hang the lookup. Why a file was
// skipped goes to the log.
TEST_F(LanguageTest, FileOfTheCurrentFolderOnlyWhenOthersCannotHavePutItThere)
{
    namespace fs = std::filesystem;
    const fs::path saved = fs::current_path();
    const std::string log = m_dir + "/skip.log";
    StartLog(log);
    SetLanguageFileCandidates({});
    struct Case {
        const char* name;
        fs::perms folder;
        fs::perms file;
        bool fifo;
        const char* reason; // empty: the file is used
    } cases[] = {
        {"private", fs::perms::owner_all, fs::perms(0644), false, ""},
        {"shared-tmp", fs::perms(01777), fs::perms(0644), false, "other users may write its folder"},
        {"open-file", fs::perms::owner_all, fs::perms(0666), false, "other users may write it"},
        {"fifo", fs::perms::owner_all, fs::perms(0644), true, "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_dir + "/" + c.name;
        fs::create_directory(folder);
        const std::string file = folder + "/ServiceTool.LOC";
        if (c.fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        else
            TestEnvironment::WriteFile(file, Utf16Le(kGerman, true));
        fs::permissions(file, c.file);
        fs::permissions(folder, c.folder);
        fs::current_path(folder);
        ResetLanguageFile();
        const std::string text = Translate("&Close");
        if (*c.reason == 0) {
            EXPECT_EQ(text, "&Schliessen");
            EXPECT_EQ(LoadedLanguageFile(), "./ServiceTool.LOC");
        } else {
            EXPECT_EQ(text, "&Close");
            EXPECT_EQ(LoadedLanguageFile(), "");
            EXPECT_NE(
                TestEnvironment::ReadFile(log).find(std::string("./ServiceTool.LOC skipped: ") + c.reason),
                std::string::npos)
                << TestEnvironment::ReadFile(log);
        }
    }
    if (::getuid() == 0) {
        // A folder its group may write, the group being another than our private one.
        const std::string shared = m_dir + "/group-folder";
        fs::create_directory(shared);
        TestEnvironment::WriteFile(shared + "/ServiceTool.LOC", Utf16Le(kGerman, true));
        ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
        fs::permissions(shared, fs::perms(0770));
        fs::current_path(shared);
        ResetLanguageFile();
        EXPECT_EQ(Translate("&Close"), "&Close");

        const std::string folder = m_dir + "/foreign-file";
        fs::create_directory(folder);
        TestEnvironment::WriteFile(folder + "/ServiceTool.LOC", Utf16Le(kGerman, true));
        ASSERT_EQ(::chown((folder + "/ServiceTool.LOC").c_str(), 65534, 65534), 0);
        fs::current_path(folder);
        ResetLanguageFile();
        EXPECT_EQ(Translate("&Close"), "&Close");
        EXPECT_NE(TestEnvironment::ReadFile(log).find("it belongs to another user (uid 65534)"),
                  std::string::npos);

        // Our own file in another user's folder: that user may replace it at any time.
        const std::string theirs = m_dir + "/foreign-folder";
        fs::create_directory(theirs);
        TestEnvironment::WriteFile(theirs + "/ServiceTool.LOC", Utf16Le(kGerman, true));
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        fs::permissions(theirs, fs::perms(0755));
        fs::current_path(theirs);
        ResetLanguageFile();
        EXPECT_EQ(Translate("&Close"), "&Close");
        EXPECT_NE(TestEnvironment::ReadFile(log).find("its folder belongs to another user (uid 65534)"),
                  std::string::npos);
    }
    // A file larger than any language file is not read into memory.
    const std::string large = m_dir + "/large";
    fs::create_directory(large);
    TestEnvironment::WriteFile(large + "/ServiceTool.LOC", Utf16Le(kGerman, true));
    fs::resize_file(large + "/ServiceTool.LOC", uintmax_t(17) << 20);
    fs::current_path(large);
    ResetLanguageFile();
    EXPECT_EQ(Translate("&Close"), "&Close");
    EXPECT_NE(TestEnvironment::ReadFile(log).find("more than a language file can"), std::string::npos);
    fs::current_path(saved);
    StopLog();
}
