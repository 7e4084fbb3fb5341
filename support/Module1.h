#pragma once
// The support module: the settings store and the small utilities.

#include "SettingsStore.h"
#include "SystemUtils.h"
