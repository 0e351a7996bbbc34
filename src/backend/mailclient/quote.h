// Quoted() lives with the other text helpers in core; this name stays for its includers.
#pragma once

#include "backend/core/ascii.h"
