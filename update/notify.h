// Update outcomes told to the agent host, one "Set" message each. Both
// senders try the delivery up to 10 times, pausing one second after every
// try (also the one that succeeds), and report nothing when it fails.
#ifndef VNLX_UPDATE_NOTIFY_H
#define VNLX_UPDATE_NOTIFY_H

#include <string>

// Result kinds of NotifyCMUpdateResult.
enum {
    UPDATE_RESULT_SUCCESS = 0,        // "Updraft Success"
    UPDATE_RESULT_FAIL = 1,           // "Updraft Fail"
    UPDATE_RESULT_NOT_COMPLETED = 2,  // "Updraft not completed"
};

// "NotifyCMUpdateResult": scheduled or manual, the components of the mask
// (0x01/0x20 patterns, 0x02 engine), the result kind (0..2; any other kind
// sends an empty result), the event's kind text and message.
void NotifyCMUpdateResult(bool scheduled, int componentMask, int resultKind,
                          std::string description, std::string reason);

// Up to 10 tries of sending the message to the agent host, each followed
// by a pause of one second; the reply is not read. 1 when a try delivered
// it, else 0.
int SendToAgentHost(const std::string &message);

// "MailNotifyActionAndPtnFail": asks the agent host for its mail on a
// failed pattern update. Always 0.
int MailNotificationPtnUpdateFail(std::string reason);

#endif
