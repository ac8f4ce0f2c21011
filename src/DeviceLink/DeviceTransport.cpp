/*
 * Holds the out-of-line virtual destructor that deletion through the interface needs.
 */
#include "DeviceLink/DeviceTransport.h"

DeviceTransport::~DeviceTransport() = default;
