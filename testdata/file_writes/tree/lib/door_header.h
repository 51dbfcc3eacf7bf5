// A header of the area that brings the door with it.
#pragma once

#include "platform/nvHeldFolder.h"
