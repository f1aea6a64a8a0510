// The registry of subsystem health under the name its first users include.
#pragma once

#include "credapi/syshealth.h"
