// The subboard layer's state. Reset whole by InitMessageBase; the chain
// itself (SubboardChain) is the program's one, kept by the directory.
#pragma once

#include "subboards/message_base.h"

namespace subboards {

struct SubboardsState {
  // The program's one message base, used for each subboard in turn.
  MessageBase TheMessageBase;
};
extern SubboardsState State;

}  // namespace subboards
