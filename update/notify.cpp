#include "update/notify.h"

#include "common/dbglog.h"
#include "common/envelope.h"
#include "platform/libxmlface/xmlface.h"

#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string>> Parameters;

// The report envelope around one Set; tags on lines of their own, indented
// by tabs, no line end after the last. Every value is escaped.
std::string buildSetMessage(const std::string &id, const Parameters &parameters)
{
    std::string msg = envelopeStartTag(ENVELOPE_REPORT);
    msg += "\n\t" + operationStartTag(ENVELOPE_SET, id);
    for (const auto &p : parameters)
        msg += "\n\t\t" + parameterElement(p.first, p.second);
    msg += "\n\t" + operationEndTag(ENVELOPE_SET);
    msg += "\n" + envelopeEndTag();
    return msg;
}

} // namespace

int SendToAgentHost(const std::string &message)
{
    CMessenger *messenger = new CMessenger();
    int sent = 0;
    for (int attempt = 0; attempt < 10 && sent != 1; attempt++) {
        // Fresh before each try: a failed try must not leave a reply
        // behind that would be taken for this one's.
        char *reply = nullptr;
        sent = messenger->sendMsg(message, &reply);
        if (sent == 1)
            free(reply);
        sleep(1);
    }
    delete messenger;
    return sent;
}

void NotifyCMUpdateResult(bool scheduled, int componentMask, int resultKind,
                          std::string description, std::string reason)
{
    std::string component;
    if (componentMask & 0x21)
        component += " UPDATE_PATTERN ";
    if (componentMask & 0x02)
        component += " UPDATE_ENGINE ";

    const char *result = "";
    switch (resultKind) {
    case UPDATE_RESULT_SUCCESS: result = "Success"; break;
    case UPDATE_RESULT_FAIL: result = "Fail"; break;
    case UPDATE_RESULT_NOT_COMPLETED: result = "Not Completed"; break;
    default: break;
    }

    SendToAgentHost(buildSetMessage("NotifyCMUpdateResult",
                            {{"UpdateType", scheduled ? "ScheduledUpdate" : "ManualUpdate"},
                             {"UpdateComponent", component},
                             {"UpdateResult", result},
                             {"Description", description},
                             {"Reason", reason}}));
}

int MailNotificationPtnUpdateFail(std::string reason)
{
    if (g_dbglog)
        g_dbglog->debugLog("MailNotificationPtnUpdateFail", "Enter");
    SendToAgentHost(buildSetMessage("MailNotifyActionAndPtnFail", {{"Type", "1"}, {"Reason", reason}}));
    return 0;
}
