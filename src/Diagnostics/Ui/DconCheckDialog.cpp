#include "Diagnostics/Ui/DconCheckDialog.h"

#include "Base/Language.h"
#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "Calibration/Ui/AdjustmentDialog.h"
#include "Diagnostics/Ui/DfdSettingsDialog.h"
#include "Resources/DiagnosticTemplates.h"
#include "Resources/MonitorTemplates.h"
#include "Scanner/StatusWord.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

namespace {

// The picture of each sensor, in the order of StatusWord::kSensors.
struct SensorPicture {
    int control;
    int setBitmap;
    int clearBitmap;
};
constexpr SensorPicture kSensorPictures[] = {
    {IDC_SENSOR_DOOR, IDB_DOOR_OPEN, IDB_DOOR_CLOSED},    {IDC_SENSOR_REGIST, IDB_REGIST_ON, IDB_REGIST_OFF},
    {IDC_SENSOR_FEED, IDB_FEED_ON, IDB_FEED_OFF},         {IDC_SENSOR_LOOP, IDB_LOOP_ON, IDB_LOOP_OFF},
    {IDC_SENSOR_COVER, IDB_COVER_OPEN, IDB_COVER_CLOSED},
};
static_assert(std::size(kSensorPictures) == std::size(StatusWord::kSensors));

constexpr uint16_t kSpeeds[] = {100, 200, 300, 600};
constexpr int kPictureSize = 48;
// The lowest rows of a sensor bitmap are left for its name.
constexpr int kNameTop = 29;

// A sensor bitmap with the sensor's name over its lowest rows: black when the sensor is
// set, grey on the grey ground of the cleared picture otherwise.
QImage NamedPicture(int bitmap, const std::string& name, bool set)
{
    QImage image(QString::fromStdString(FindImageResource(bitmap)));
    if (image.isNull()) {
        image = QImage(kPictureSize, kPictureSize, QImage::Format_RGB32);
        image.fill(set ? QColor(Qt::white) : QColor(192, 192, 192));
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(8);
    painter.setFont(font);
    painter.setPen(set ? QColor(Qt::black) : QColor(128, 128, 128));
    painter.drawText(QRect(0, kNameTop, image.width(), image.height() - kNameTop),
                     Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(name));
    return image;
}

} // namespace

CDconCheckDialog::CDconCheckDialog(CScanner& scanner, records::OperationRecorder& recorder, int userLevel,
                                   Dialog* parent)
    : Dialog(kDconCheckTemplate, parent), m_scanner(scanner), m_recorder(recorder), m_userLevel(userLevel),
      m_main(scanner, MotorController::Motor::Main), m_pick(scanner, MotorController::Motor::Pick),
      m_leds(scanner), m_poller(scanner, std::chrono::milliseconds(kPollMs))
{
}

CDconCheckDialog::~CDconCheckDialog()
{
    DestroyWindow();
}

bool CDconCheckDialog::OnInitDialog()
{
    TranslateWindow();
    SetTimer(kTimerId, kPollMs);

    ShowItem(IDC_DFD_SETTING, m_userLevel == 5);
    EnableItem(IDC_DFD_SETTING, m_userLevel == 5);
    ShowItem(IDC_PAPER_ADJUST, m_userLevel >= 4);
    EnableItem(IDC_PAPER_ADJUST, m_userLevel >= 4);
    for (int id : {IDC_DFD_LABEL, IDC_DFD_LIGHT, IDC_DFD_LIGHT_SPIN, IDC_DFD_SET})
        ShowItem(id, true);

    // LEDs: the front side chosen, every colour off; this sends all six switches off.
    CheckItem(IDC_LED_FRONT, true);
    CheckItem(IDC_LED_BACK, false);
    for (int id : {IDC_LED_RED, IDC_LED_GREEN, IDC_LED_BLUE})
        CheckItem(id, false);
    m_leds.SetFront(true);

    for (int list : {IDC_MAIN_SPEED, IDC_PICK_SPEED}) {
        for (uint16_t speed : kSpeeds)
            ComboAddString(list, std::to_string(speed));
    }
    for (int list : {IDC_MAIN_COLOUR, IDC_PICK_COLOUR}) {
        ComboAddString(list, Translate("Gray"));
        ComboAddString(list, Translate("Color"));
    }
    for (int list : {IDC_MAIN_DIRECTION, IDC_PICK_DIRECTION}) {
        ComboAddString(list, Translate("Forward"));
        ComboAddString(list, Translate("Reverse"));
    }
    for (int list : {IDC_MAIN_SPEED, IDC_MAIN_COLOUR, IDC_MAIN_DIRECTION, IDC_PICK_SPEED, IDC_PICK_COLOUR,
                     IDC_PICK_DIRECTION})
        ComboSetCurSel(list, 0);
    for (MotorController* motor : {&m_main, &m_pick}) {
        motor->SetSpeed(kSpeeds[0]);
        motor->SetGrey();
        motor->SetForward();
    }

    for (size_t i = 0; i < std::size(kSensorPictures); ++i) {
        const std::string name = Translate(StatusWord::kSensors[i].name);
        m_pictures[i][0] = NamedPicture(kSensorPictures[i].clearBitmap, name, false);
        m_pictures[i][1] = NamedPicture(kSensorPictures[i].setBitmap, name, true);
    }
    ShowSensors(0);

    if (!m_poller.Start())
        return true; // no sensor is polled; the up-down keeps its template state
    SetUpDownRange(IDC_DFD_LIGHT_SPIN, 0, 255);
    ShowDfdLight();
    return true;
}

void CDconCheckDialog::ShowDfdLight()
{
    SetUpDownPos(IDC_DFD_LIGHT_SPIN, std::clamp(m_scanner.Calibration().DfdDefaultReceiveLight(), 0, 255));
}

void CDconCheckDialog::ShowSensors(uint32_t word)
{
    for (size_t i = 0; i < std::size(kSensorPictures); ++i) {
        const bool set = (word & StatusWord::kSensors[i].bit) != 0;
        if (!m_sensorsShown || set != ((m_shownWord & StatusWord::kSensors[i].bit) != 0))
            SetItemImage(kSensorPictures[i].control, m_pictures[i][set ? 1 : 0]);
    }
    m_shownWord = word;
    m_sensorsShown = true;
}

void CDconCheckDialog::OnTimer(int timerId)
{
    if (timerId == kTimerId)
        ShowSensors(m_poller.Word());
    else
        Dialog::OnTimer(timerId);
}

bool CDconCheckDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_DCON_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    case IDC_MAIN_MOTOR:
        ToggleMotor(m_main, id);
        return true;
    case IDC_PICK_MOTOR:
        ToggleMotor(m_pick, id);
        return true;
    case IDC_MAIN_SPEED:
    case IDC_MAIN_COLOUR:
    case IDC_MAIN_DIRECTION:
        if (code == Notify::kSelChange)
            ChangeMotor(m_main, {IDC_MAIN_MOTOR, IDC_MAIN_SPEED, IDC_MAIN_COLOUR, IDC_MAIN_DIRECTION}, id);
        return true;
    case IDC_PICK_SPEED:
    case IDC_PICK_COLOUR:
    case IDC_PICK_DIRECTION:
        if (code == Notify::kSelChange)
            ChangeMotor(m_pick, {IDC_PICK_MOTOR, IDC_PICK_SPEED, IDC_PICK_COLOUR, IDC_PICK_DIRECTION}, id);
        return true;
    case IDC_LED_RED:
    case IDC_LED_GREEN:
    case IDC_LED_BLUE:
    case IDC_LED_FRONT:
    case IDC_LED_BACK:
        ToggleLed(id);
        return true;
    case IDC_DFD_SET:
        StoreDfdLight();
        return true;
    case IDC_PAPER_ADJUST:
        OpenPaperAdjust();
        return true;
    case IDC_DFD_SETTING:
        OpenDfdSetting();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CDconCheckDialog::ToggleMotor(MotorController& motor, int button)
{
    // The button shows what a click does. The pick motor's button keeps the letter of
    // its template text, so that Alt+S and Alt+T reach one motor each whatever runs.
    const bool pick = button == IDC_PICK_MOTOR;
    if (motor.Running()) {
        SetItemText(button, Translate(pick ? "S&tart" : "&Start"));
        motor.Stop();
    } else {
        SetItemText(button, Translate(pick ? "S&top" : "&Stop"));
        motor.Start();
    }
}

void CDconCheckDialog::ChangeMotor(MotorController& motor, const MotorControls& controls, int list)
{
    const bool wasRunning = motor.Running();
    if (wasRunning)
        motor.Stop();
    const int selection = ComboGetCurSel(list);
    if (list == controls.speed) {
        const bool known = selection >= 0 && selection < int(std::size(kSpeeds));
        motor.SetSpeed(kSpeeds[known ? selection : 0]);
        ComboSetCurSel(list, known ? selection : 0);
    } else if (list == controls.colour) {
        if (selection == 1)
            motor.SetColour();
        else
            motor.SetGrey();
    } else if (list == controls.direction) {
        if (selection == 1)
            motor.SetReverse();
        else
            motor.SetForward();
    }
    if (wasRunning)
        motor.Start();
}

void CDconCheckDialog::ToggleLed(int id)
{
    bool on = false;
    switch (id) {
    case IDC_LED_RED:
        on = !m_leds.Red();
        m_leds.SetRed(on);
        break;
    case IDC_LED_GREEN:
        on = !m_leds.Green();
        m_leds.SetGreen(on);
        break;
    case IDC_LED_BLUE:
        on = !m_leds.Blue();
        m_leds.SetBlue(on);
        break;
    case IDC_LED_FRONT:
        on = !m_leds.Front();
        m_leds.SetFront(on);
        break;
    default:
        on = !m_leds.Back();
        m_leds.SetBack(on);
        break;
    }
    CheckItem(id, on);
}

void CDconCheckDialog::StoreDfdLight()
{
    bool ok = false;
    const int64_t value = GetItemInt(IDC_DFD_LIGHT, &ok);
    if (!ok || value < 0 || value > 255) {
        MessageBox(Translate("Double Feed Detection") + ": " + Translate("enter a light value of 0 to 255."));
        return;
    }
    ProfileInt& setting = m_scanner.Calibration().m_dfdDefaultReceiveLight;
    if (setting.m_key.empty()) { // settings never loaded: the key they would have come from
        setting.m_section = CalibrationSettings::kSection;
        setting.m_key = "DFD Default Receive Light";
    }
    setting.m_value = static_cast<int32_t>(value);
    // Written now, whether or not it differs from the value read at start-up.
    if (SettingsStore::WriteInt(setting.m_section, setting.m_key, setting.m_value))
        setting.m_valueAsRead = setting.m_value;
    else
        MessageBox(Translate("The setting could not be saved.") + "\n" + SettingsStore::File());
}

void CDconCheckDialog::OpenPaperAdjust()
{
    // The adjustment run dialog in sequence mode with the double-feed and film flags. The
    // sensor poll rests meanwhile: the adjustment has the scanner to itself.
    const bool polling = m_poller.Running();
    m_poller.Stop();
    RunAdjustmentSequence(m_scanner, m_recorder, this, {.doubleFeed = true, .film = true});
    if (polling)
        m_poller.Start();
    ShowDfdLight();
}

void CDconCheckDialog::OpenDfdSetting()
{
    CDfdSettingsDialog dialog(m_scanner, m_recorder, this);
    ShowModalTranslated(dialog, IDD_DFD_SETTINGS);
}

void CDconCheckDialog::OnDestroy()
{
    KillTimer(kTimerId);
    m_poller.Stop();
    try {
        m_scanner.SetLeds(false, false, false, false, false, false, false);
    } catch (const CCmdError&) {
    }
    try {
        m_scanner.ThirdMotor(false, false, false);
    } catch (const CCmdError&) {
    }
    m_pick.Stop();
    if (m_main.Running())
        m_main.Stop();
}
