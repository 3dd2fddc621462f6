#include "common/config_fetch.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "common/envelope.h"
#include "platform/libxmlface/xmlface.h"

using namespace xercesc;

namespace {

const int SEND_TRIES = 5;

// The reply (malloc'd), or null when no try got an answer. The agent host
// may still be starting, so every unanswered try waits a second, the last
// one included.
char *exchange(CMessenger &messenger, const std::string &message)
{
    for (int i = 0; i < SEND_TRIES; ++i) {
        char *reply = nullptr;
        if (messenger.sendMsg(message, &reply) == 1)
            return reply;
        sleep(1);
    }
    return nullptr;
}

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

int fetchConfigFromService(CXMLObject **out)
{
    if (!out)
        return 1;
    std::unique_ptr<CMessenger> messenger(new CMessenger);

    char *reply = exchange(*messenger, envelopeGetRequest("CheckConfigFile"));
    if (!reply)
        return 1;
    // A reply that merely begins with the word is not a refusal.
    const bool failed = reply[0] != '\0' && strstr(reply + 1, "Failed") != nullptr;
    free(reply);
    if (failed)
        return 1;

    reply = exchange(*messenger, envelopeGetRequest("Configuration"));
    if (!reply)
        return 1;
    const std::string answer(reply);
    free(reply);
    messenger.reset();

    // The Groups of the answer go under a root of our own. Both markers must
    // be there and in order; anything else is not a configuration.
    const size_t begin = answer.find("<Group");
    const size_t end = answer.rfind("</Document>");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return 1;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document Version=\"7\">" +
                       answer.substr(begin, end - begin) + "</Document>";
    // The agent host's parameters become the file's entries: ID and Value
    // turn into Name and Value.
    replaceAll(text, "<Parameter ID=", "<P Name=");

    try {
        *out = new CXMLObject(text.c_str(), CXMLObject::INPUT_TEXT, false, false, "UTF-8",
                              XMLFormatter::UnRep_CharRef, true, false);
    } catch (const CXMLObjectException &) {
        return 1;
    } catch (const XMLException &) {
        return 1;
    } catch (const DOMException &) {
        return 1;
    } catch (const OutOfMemoryException &) {
        return 1;
    } catch (const std::exception &) {
        return 1;
    }
    return 0;
}
