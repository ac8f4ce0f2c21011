/*
 * Maps the bitmap ids of the service dialogs to Qt resource paths and registers each pair during
 * static initialisation, so that a template row can name its picture by id alone.
 */
#include "Resources/DiagnosticTemplates.h"

// The bitmaps of the service dialogs, built into the library as Qt resources.
namespace {

struct Bitmap {
    int id;
    const char* path;
};

constexpr Bitmap kBitmaps[] = {
    {IDB_REGIST_OFF, ":/tovik/bitmaps/139_regist_off.xpm"},
    {IDB_FEED_OFF, ":/tovik/bitmaps/140_feed_off.xpm"},
    {IDB_DOOR_CLOSED, ":/tovik/bitmaps/141_door_closed.xpm"},
    {IDB_DOOR_OPEN, ":/tovik/bitmaps/142_door_open.xpm"},
    {IDB_FEED_ON, ":/tovik/bitmaps/143_feed_on.xpm"},
    {IDB_REGIST_ON, ":/tovik/bitmaps/144_regist_on.xpm"},
    {IDB_LOOP_ON, ":/tovik/bitmaps/172_loop_on.xpm"},
    {IDB_LOOP_OFF, ":/tovik/bitmaps/173_loop_off.xpm"},
    {IDB_COVER_OPEN, ":/tovik/bitmaps/177_cover_open.xpm"},
    {IDB_COVER_CLOSED, ":/tovik/bitmaps/178_cover_closed.xpm"},
    {IDB_STATUS_OFF, ":/tovik/bitmaps/186_dot_off.xpm"},
    {IDB_STATUS_ON, ":/tovik/bitmaps/187_dot_on.xpm"},
};

// The flag exists only so that its initialiser runs the loop; kBitmaps is constexpr and therefore
// complete before that.
const bool s_registered = [] {
    for (const Bitmap& bitmap : kBitmaps)
        RegisterImageResource(bitmap.id, bitmap.path);
    return true;
}();

} // namespace
