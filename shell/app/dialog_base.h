#pragma once
// The dialog base lives in ui/, where every dialog of the program can reach it; this name stays
// for the frame's sources.
#include "ui/dialog_base.h"
