// The texts of a record: times as stored, and texts cleaned for every store.

#include "Records/StationRecord.h"

#include <gtest/gtest.h>

using namespace records;

TEST(RecordText, TimesAreReadInTheirFormsAndStoredInUtc)
{
    struct Case {
        const char* text;
        const char* stored; // null: refused
    } cases[] = {
        {"2024-05-01", "2024-05-01T00:00:00.000Z"},
        {"2024-05-01T12:30", "2024-05-01T12:30:00.000Z"},
        {"2024-05-01 12:30:15", "2024-05-01T12:30:15.000Z"},
        {"2024-05-01T12:30:15.5Z", "2024-05-01T12:30:15.500Z"},
        {"2024-05-01T12:30:15.123456Z", "2024-05-01T12:30:15.123Z"},
        {"2024-05-01T01:30+02:00", "2024-04-30T23:30:00.000Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"2999-12-31T23:59Z", "2999-12-31T23:59:00.000Z"},
        {"2023-02-29", nullptr},
        {"2024-13-01", nullptr},
        {"2024-05-01T24:00", nullptr},
        {"2024-05-01T12", nullptr},
        {"2024-05-01Tnoon", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseUtcTime(c.text);
        if (c.stored)
            EXPECT_EQ(parsed.value_or("refused"), c.stored) << c.text;
        else
            EXPECT_FALSE(parsed) << c.text << " -> " << *parsed;
    }
    EXPECT_EQ(UtcTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(1714566615123))),
              "2024-05-01T12:30:15.123Z");
}

TEST(RecordText, EveryStoreTakesTheTextsAsCleaned)
{
    EXPECT_EQ(CleanText("Größe 'q' \"d\" 日本 \xF0\x9F\x98\x80"), "Größe 'q' \"d\" 日本 \xF0\x9F\x98\x80");
    EXPECT_EQ(CleanText(std::string("a\0b", 3)), "a\xEF\xBF\xBD"
                                                 "b");
    EXPECT_EQ(CleanText("\xFF\xC3"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(CleanText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
    const std::string id = NewRecordId();
    EXPECT_TRUE(IsRecordId(id)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(NewRecordId(), id);
    EXPECT_EQ(ArgumentsFromJson(ArgumentsJson({"--set", "a\"b", ""})),
              (std::vector<std::string>{"--set", "a\"b", ""}));
}
