// Runs reloads of the process-wide local account handler, for tests that
// start it under strace. The configuration comes from the (sandboxed)
// product configuration file; the zone records from a file in the zone
// loader double's format.
//
//   localacct_reload_driver ZONE_FILE STORE_TIME RELOADS
//
// After each reload it prints "users:" and the user names of the maps,
// joined by ",". Exit 0, or 1 when a reload raised (the text on stderr).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "localacct/handler.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "tests/localacct/doubles/zone_script.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: localacct_reload_driver ZONE_FILE STORE_TIME RELOADS\n";
        return 2;
    }
    // The log as the configuration file says (destination, levels).
    vexo::Properties& props = vexo::Props();
    vexo::Logger::ReconfigureLevels(props);
    vexo::configureDestination(props, true);
    std::ifstream zone(argv[1]);
    std::stringstream text;
    text << zone.rdbuf();
    vexo::test::loadZoneRecords(vexo::test::zoneScript(), text.str());
    vexo::test::ScriptedStore store;
    store.cacheTime = std::atol(argv[2]);
    vexo::installLocalAccountStore(&store);
    const int reloads = std::atoi(argv[3]);
    try {
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        for (int i = 0; i < reloads; ++i) {
            handler.reload(false);
            vexo::LocalAccountHandler::UserSet users;
            handler.getLocalUsers(users);
            std::string names;
            for (const auto& user : users)
                names += (names.empty() ? "" : ",") + user->name;
            std::cout << "users:" << names << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        vexo::installLocalAccountStore(nullptr);
        return 1;
    }
    vexo::installLocalAccountStore(nullptr);
    return 0;
}
