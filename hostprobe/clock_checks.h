// The clock checks of the domain test set.
#pragma once

namespace vexo {

// "TIME": this host's clock against the chosen controller's.
void checkClock();

// "ADSYNC": the controllers' clocks against each other.
void checkDomainClocks();

}  // namespace vexo
