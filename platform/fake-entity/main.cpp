// Stand-in for the management-agent host "entity". It prints nothing on the
// console; what it did is in its records directory (entity_records.h).
#include "platform/fake-entity/xmlserver.h"

int main(int argc, char **)
{
    if (argc == 1)
        return serveMessages();
    return 2;
}
