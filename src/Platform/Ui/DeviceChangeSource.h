#pragma once

// The process-wide source of device-change events for dialogs. Any thread posts an
// event; every open dialog receives OnDeviceChange on its own thread.

#include "Platform/Ui/Dialog.h"

#include <memory>

class IStillImage;
class DeviceSubscription;

// Any thread. Delivered to the dialogs open when the event reaches the dialog thread.
void PostDeviceChange(const DeviceChange& change);

// Feeds the source from the still-image layer: each arrival is posted as
// DBT_DEVNODES_CHANGED followed by DBT_DEVICEARRIVAL, each removal as
// DBT_DEVNODES_CHANGED followed by DBT_DEVICEREMOVECOMPLETE, with the device's names.
// Delivery ends when the returned subscription is destroyed.
std::unique_ptr<DeviceSubscription> FeedDeviceChangesFrom(IStillImage& stillImage);
