// The background task that renews the Kerberos credentials of the users
// and service accounts, posted on the time queue "bg-SECOND" after the
// bindings reconnected.
#pragma once

#include <string>

#include "runtime/runqueue.h"

namespace vexo {

class BGKrb5CredRenew : public QueueAble {
public:
    // The renewal pass on a clone of the process's agent's context, when
    // there is an agent.
    void run() override;
    bool isDeDupable() override;
    // "BGKrb5CredRenew".
    std::string getID() override;

    std::string id = "BGKrb5CredRenew";
};

}  // namespace vexo
