// The dialog font and its units, and the language file's dialog texts and font.
#include "DemoTemplate.h"
#include "DialogTestSupport.h"

#include "Base/Language.h"
#include "Platform/Ui/DialogFont.h"
#include "Support/TestEnvironment.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

// The text is "face/size". A size that is missing, empty or not a number becomes 8, and whatever
// follows a second slash is ignored, so "Arial/10/12" gives 10.
TEST_F(DialogTest, DialogFontSettingParsing)
{
    struct Case {
        const char* text;
        const char* face;
        int size;
    } cases[] = {
        {"MS Sans Serif/8", "MS Sans Serif", 8},
        {"Tahoma/9", "Tahoma", 9},
        {"Tahoma", "Tahoma", 8},
        {"Arial/", "Arial", 8},
        {"Arial/x", "Arial", 8},
        {"Arial/10/12", "Arial", 10},
    };
    for (const Case& c : cases) {
        const DialogFontSetting font = ParseDialogFontSetting(c.text);
        EXPECT_EQ(font.face, c.face) << c.text;
        EXPECT_EQ(font.pointSize, c.size) << c.text;
    }
}

TEST_F(DialogTest, DialogUnitsFollowTheFont)
{
    // DejaVu Sans is the face of the test machine; the units are taken from it.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    const DialogUnitBase units = DialogUnitsOf(font);
    int sum = 0;
    // The average width is taken over the 52 letters A to Z and a to z. The unit is a whole
    // number, so it may lie up to half a pixel from the exact average; the 1e-9 absorbs
    // floating-point error.
    for (char c = 'A'; c <= 'Z'; ++c) {
        sum += metrics.horizontalAdvance(QChar(c)) + metrics.horizontalAdvance(QChar(c - 'A' + 'a'));
    }
    EXPECT_NEAR(units.avgWidth, sum / 52.0, 0.5 + 1e-9);
    EXPECT_EQ(units.height, metrics.height());
    // A horizontal unit is a quarter of the average width and a vertical one an eighth of the
    // height. Adding 2 or 4 before the integer division rounds to the nearest pixel.
    EXPECT_EQ(units.XToPixels(239), (239 * units.avgWidth + 2) / 4);
    EXPECT_EQ(units.YToPixels(262), (262 * units.height + 4) / 8);
    // (2 * 7 + 2) / 4 = 4, and below (3 * 13 + 4) / 8 = 43 / 8 = 5.
    EXPECT_EQ((DialogUnitBase{7, 13}.XToPixels(2)), 4); // 3.5 rounds up
    EXPECT_EQ((DialogUnitBase{7, 13}.YToPixels(3)), 5); // 4.875

    QFont big = font;
    big.setPointSize(16);
    const DialogUnitBase bigUnits = DialogUnitsOf(big);
    // Twice the point size need not give exactly twice the pixels, because both measures are
    // rounded; the margins allow for that.
    EXPECT_GE(bigUnits.avgWidth, units.avgWidth * 2 - 1);
    EXPECT_GE(bigUnits.height, units.height * 2 - 2);

    // A created dialog lays its controls out in those units of the dialog font.
    const DialogUnitBase dialogUnits = DialogUnitsOf(MakeDialogFont(CurrentDialogFontSetting()));
    RecordingDialog dialog(kDemoTemplate);
    ASSERT_TRUE(dialog.Create());
    // 330 by 250 is the template's size in dialog units, converted with the font the dialog really
    // uses and not with the test's own 8 point font.
    EXPECT_EQ(dialog.Widget()->width(), dialogUnits.XToPixels(330));
    EXPECT_EQ(dialog.Widget()->height(), dialogUnits.YToPixels(250));
    const ItemRect px = dialog.GetItemRectPixels(kButton);
    EXPECT_EQ(px.x, dialogUnits.XToPixels(14));
    EXPECT_EQ(px.y, dialogUnits.YToPixels(16));
    EXPECT_EQ(px.cx, dialogUnits.XToPixels(50));
    EXPECT_EQ(px.cy, dialogUnits.YToPixels(14));
    dialog.MoveItem(kButton, {7, 141, 75, 27});
    // The position is set and read back in dialog units, so 27 must return unchanged and not pick
    // up a rounding from the pixels.
    EXPECT_EQ(dialog.GetItemRect(kButton).cy, 27);
    EXPECT_EQ(dialog.GetItemRectPixels(kButton).cy, dialogUnits.YToPixels(27));
}

TEST_F(DialogTest, UnknownFaceFallsBackToSansSerif)
{
    // The substitute must be proportional and keep the requested size, because the dialog units
    // are worked out from it.
    const QFont font = MakeDialogFont({"MS Sans Serif", 8});
    EXPECT_FALSE(QFontInfo(font).fixedPitch());
    EXPECT_EQ(font.pointSize(), 8);
}

TEST_F(DialogTest, TranslateWindowAndDialogFontFromTheLanguageFile)
{
    const std::string dir = TestEnvironment::MakeTempDir("language");
    // The file starts with the language ids, followed by pairs of an English text and its
    // translation. The font is an entry like the texts, so a language can bring its own face and
    // size.
    const std::string file =
        WriteUtf16File(dir + "/ServiceTool.LOC", "1033=English\r\n1031=German\r\n\r\n"
                                                 "English=Control Demo\r\nGerman=Steuerelemente\r\n\r\n"
                                                 "English=&Push\r\nGerman=&Druecken\r\n\r\n"
                                                 "English=Total Count :\r\nGerman=Gesamtzahl :\r\n\r\n"
                                                 "English=text\r\nGerman=Text\r\n\r\n"
                                                 "English=MS Sans Serif/8\r\nGerman=DejaVu Serif/12\r\n");
    // The reset comes after the new path is set, so that the file is looked up afresh and not
    // taken from an earlier load.
    SetLanguageFileCandidates({file});
    ResetLanguageFile();
    const uint16_t previousLanguage = LanguageId();
    SetLanguageId(1031);

    RecordingDialog dialog(kDemoTemplate);
    // Translating during initialisation means the texts are already German when the hook below
    // looks at them.
    dialog.onInit = [](RecordingDialog& d) { d.TranslateWindow(); };
    // The hook has to end the dialog, or the modal call would not return.
    ScopedDialogShownHook hook([&](Dialog& d) {
        EXPECT_EQ(d.GetItemText(kButton), "&Druecken");
        EXPECT_EQ(d.GetItemText(kEditPlain), "Text");
        EXPECT_EQ(d.GetItemText(IDOK), "OK"); // no entry: stays English
        EXPECT_EQ(d.Widget()->font().pointSize(), 12);
        EXPECT_EQ(QFontInfo(d.Widget()->font()).family().toStdString(), "DejaVu Serif");
        Screenshot(d, "ui_demo_dialog_translated.png", "Steuerelemente");
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(ShowModalTranslated(dialog, kDemoTemplateId), IDOK);
    // The current setting follows the language, so dialogs opened from now on get the German font
    // as well.
    const DialogFontSetting font = CurrentDialogFontSetting();
    EXPECT_EQ(font.face, "DejaVu Serif");
    EXPECT_EQ(font.pointSize, 12);

    // Language and file are shared by the whole process. Left as they are, they would turn the
    // dialogs of later tests German.
    SetLanguageId(previousLanguage);
    SetLanguageFileCandidates({});
    ResetLanguageFile();
}
