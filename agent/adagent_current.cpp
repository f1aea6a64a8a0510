// The stored agent, in a unit of its own: asking for it does not bring the
// agent's members into a program that never makes one.
#include "agent/adagent.h"

namespace {

// Destroying the agent clears it.
ADAgent* storedAgent = nullptr;

}  // namespace

void storeAgent(ADAgent* agent) { storedAgent = agent; }

ADAgent* ADAgent::current() { return storedAgent; }
