#include "Platform/Ui/DeviceChangeSource.h"

#include "DeviceLink/StillImage/StillImage.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>

void PostDeviceChange(const DeviceChange& change)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [change] {
            // A handler may close other dialogs: each is checked before it is called.
            for (Dialog* dialog : OpenDialogs()) {
                const std::vector<Dialog*> open = OpenDialogs();
                // Like the system's broadcast, only windows of their own get it, not
                // child panels.
                if (std::find(open.begin(), open.end(), dialog) != open.end() && dialog->Widget() &&
                    dialog->Widget()->isWindow()) {
                    dialog->SendDeviceChange(change);
                }
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<DeviceSubscription> FeedDeviceChangesFrom(IStillImage& stillImage)
{
    return stillImage.SubscribeDeviceEvents([](const DeviceEvent& event) {
        PostDeviceChange({DBT_DEVNODES_CHANGED, {}, {}});
        const uint32_t type =
            event.kind == DeviceEventKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        PostDeviceChange({type, event.internalName, event.friendlyName});
    });
}
