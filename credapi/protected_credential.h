// The sealed credential file under the name its first users include.
#pragma once

#include "credapi/protectedcred.h"
