// Stand-in for the management-agent host "entity". It prints nothing on the
// console; what it did is in its records directory (entity_records.h).
//
//   entity        the host: answers XML messages, reloads on SIGHUP
//   entity -U     unregisters the agent and ends
#include "platform/fake-entity/agent.h"
#include "platform/fake-entity/xmlserver.h"

#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 1)
        return serveMessages();
    if (strcmp(argv[1], "-U") == 0)
        return unregisterAgent(argc - 1, argv + 1);
    return 2;
}
