#pragma once
// The state package: every node type of the annotation tree in one include.

#include "orvan/state/cell.h"
#include "orvan/state/channel_adjustment.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/item.h"
#include "orvan/state/piece.h"
#include "orvan/state/synapse.h"
#include "orvan/state/view_memo.h"
