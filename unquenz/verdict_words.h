// SPDX-License-Identifier: MIT
// The words for a verdict: the one place where what unquenz decided about
// an entry becomes the text on the screen.
#pragma once

#include <string>

#include "unquenz/recovery_state.h"
#include "unquenz/verdict.h"

namespace unquenz {

// Why an entry cannot be recovered, or what it is in conflict over
// ("cluster 5 was reused by ?B.TXT (erased later)"); `cited` is the shown
// name of the entry the verdict cites, when it cites one. Empty for a
// verdict without a reason.
std::string reasonText(const Verdict& verdict, const std::string& cited);

// How an entry of this verdict can be recovered, as its line in the list
// ends ("recoverable by the Vorn File Table", "not recoverable: REASON").
std::string describe(const Verdict& verdict, const std::string& cited);

// The same for a candidate of the run, the entry it cites named as shown.
std::string describe(const RecoveryState& state, const Candidate& candidate);

}  // namespace unquenz
