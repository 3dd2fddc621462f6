// Outbreak prevention through OPS.ini, and the configuration file sent to
// and taken from the management server.
#include "mgmtmodule/frame.h"
#include "mgmtmodule/modlog.h"
#include "common/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Item lists end at 0; the group list picks items from inside the product's group.
const int WANTED_BLOCKING[] = {1001, 12, 1002, 1005, 1008, 1047, 1048, 1049, 0};
const int WANTED_BLOCKING_GROUP[] = {1092, 1093, 0};
const int WANTED_REDALERT[] = {1001, 12, 1002, 1008, 1048, 1133, 1005, 0};
const int WANTED_DATA[] = {1001, 12, 1135, 1136, 1005, 1138, 0};

const unsigned int LOGCODE_BLOCKING = 4;
const unsigned int LOGCODE_REDALERT = 0x4000011;
const unsigned int LOGCODE_DATA = 0x400000b;

// A failing flush is tried again this many times in all, then given up.
const int FLUSH_ATTEMPTS = 10;

// A value is one line of the file: a line end in the server's text would
// start keys (or sections) of its own, so the value ends before it.
void writeKey(CommandFrame &frame, const char *section, const char *key, int item,
              const char *file)
{
    // narrow caps the value at 1023 bytes before it is cut at a line end.
    std::string value = frame.narrow(item);
    // For "abc\r\ndef" the first line end is at 3, so "abc" is kept; with none, find_first_of
    // gives npos, min gives the size and nothing is erased.
    value.erase(std::min(value.find_first_of("\r\n"), value.size()));
    MOD_DEBUGF(frame.name(), "%s|%s=%s", section, key, value.c_str());
    En_Write_Private_Profile_String(section, key, value.c_str(), file);
}

// The configuration commands keep their messages narrow and widen them at
// the end into a buffer of 128 wide characters.
void sendDataResult(CommandFrame &frame, short code, const char *message, short status)
{
    wchar_t wide[128];
    memset(wide, 0, sizeof wide);
    // At most 127 characters are converted, so element 127 stays the zero from memset.
    mbstowcs(wide, message, 127);
    frame.sendResult(code, LOGCODE_DATA, wide, status);
}

// The data ID of a configuration command; 0 when it has none.
uint16_t commandDataID(CommandFrame &frame)
{
    uint16_t id;
    // operator[] inserts an empty item when 1135 is absent.
    frame.items()[1135].uint16(&id);
    MOD_DEBUGF(frame.name(), "%04X", (unsigned)id);
    return id;
}

} // namespace

// Makes sure OPS.ini exists, checks the host application, writes the blocking keys and asks the
// OPS manager to start blocking. The result record says whether every step succeeded.
int CommandProcessorEx::OnStartBlockingNow(void *data)
{
    CommandFrame frame("CommandProcessorEx::OnStartBlockingNow", data);
    if (!frame.start("StartBlockingNow", WANTED_BLOCKING, WANTED_BLOCKING_GROUP))
        return 0;

    bool ok = true;
    const char *ops = frame.facts().getOPSConfigFileName();
    // Only a file that is not there is made, and never by truncating: an
    // OPS.ini that exists but cannot be read keeps the keys it holds.
    FILE *fp = fopen(ops, "r");
    // Only a missing file is created; any other open error fails the command without touching the
    // file.
    if (!fp && errno == ENOENT) {
        MOD_WARNF("%s", "CommandProcessorEx::OnStartBlockingNow: OPS config file does not exist. "
                        "Not in RedAlert mode !!!");
        fp = fopen(ops, "a");
    }
    if (fp) {
        fclose(fp);
    } else {
        MOD_ERRORF("CommandProcessorEx::OnStartBlockingNow: fopen() failed: %s", strerror(errno));
        ok = false;
    }

    ServiceManager *service = ServiceManager::instance();
    // A false check fails the command before any key is written.
    if (ok && !service->checkMIREXAPP())
        ok = false;
    if (ok) {
        writeKey(frame, "OPS", "RedAlertID", 1008, ops);
        writeKey(frame, "OPS", "RedAlertDescription", 1047, ops);
        writeKey(frame, "OPS", "IssueTime", 1048, ops);
        uint16_t duration;
        // The duration is written only when item 1049 reads as a 16-bit unsigned value; otherwise
        // the key keeps its old value.
        if (frame.items()[1049].uint16(&duration))
            En_Write_Private_Profile_Int("OPS", "MaxOutbreakPreventionPolicyDuration", duration,
                                         ops);
        writeKey(frame, "OPS", "DenyWrite", 1092, ops);
        writeKey(frame, "OPS", "DenyWriteFileNames", 1093, ops);
        OPSManager manager;
        if (manager.StartBlockingNow(ops) != 0)
            ok = false;
    }
    // The handler deletes the ServiceManager it obtained, on success and failure alike.
    delete service;

    if (ok) {
        frame.sendResult(1009, LOGCODE_BLOCKING,
                         L"The entity has successfully received the command: Enable file "
                         L"blocking.",
                         CmdStatus_Success);
    } else {
        MOD_ERRORF("%s: Unable to enable file blocking.", frame.name());
        frame.sendResult(1009, LOGCODE_BLOCKING,
                         L"The requested command was not executed successfully: Unable to "
                         L"enable file blocking.",
                         CmdStatus_Failed);
    }
    return 0;
}

int CommandProcessorEx::OnStartRedAlert(void *data)
{
    CommandFrame frame("CommandProcessorEx::OnStartRedAlert", data);
    if (!frame.start("StartRedAlert", WANTED_REDALERT))
        return 0;

    const char *ops = frame.facts().getOPSConfigFileName();
    // Mode "w" truncates, so the file holds only the three RedAlert keys written below.
    FILE *fp = fopen(ops, "w");
    if (!fp) {
        MOD_ERRORF("CommandProcessorEx::OnStartRedAlert: fopen() failed: %s", strerror(errno));
        frame.sendResult(2111, LOGCODE_REDALERT,
                         L"The requested command was not executed successfully: Unable to "
                         L"start Outbreak Prevention Mode.",
                         CmdStatus_Failed);
        return 0;
    }
    fclose(fp);
    writeKey(frame, "RedAlert", "RedAlertID", 1008, ops);
    writeKey(frame, "RedAlert", "IssueTime", 1048, ops);
    writeKey(frame, "RedAlert", "VirusName", 1133, ops);
    frame.sendResult(2111, LOGCODE_REDALERT,
                     L"The entity has successfully received the command: Start Outbreak "
                     L"Prevention Mode.",
                     CmdStatus_Success);
    return 0;
}

int CommandProcessorEx::OnStopRedAlert(void *data)
{
    CommandFrame frame("CommandProcessorEx::OnStopRedAlert", data);
    if (!frame.start("StopRedAlert", WANTED_REDALERT))
        return 0;

    const char *ops = frame.facts().getOPSConfigFileName();
    // A file that is missing or unreadable is left alone; StopOPS is called in every case, and
    // only its result decides the record.
    if (access(ops, R_OK) == 0 && unlink(ops) != 0)
        MOD_ERRORF("CommandProcessorEx::OnStopRedAlert: unlink() failed: %s", strerror(errno));
    if (g_opsManager->StopOPS() != 0) {
        MOD_ERRORF("%s: Stop OPP unsuccessful", frame.name());
        frame.sendResult(2113, LOGCODE_REDALERT,
                         L"The requested command was not executed successfully: Unable to stop "
                         L"Outbreak Prevention Mode.",
                         CmdStatus_Failed);
    } else {
        frame.sendResult(2113, LOGCODE_REDALERT,
                         L"The entity has successfully received the command: Stop Outbreak "
                         L"Prevention Mode.",
                         CmdStatus_Success);
    }
    return 0;
}

// Clears wszAgentGUID before converting, so a shorter or absent GUID leaves no old characters
// behind. At most 36 wide characters are converted, and the host's buffer is freed here with
// delete[].
void refreshAgentGUID(const char *fn)
{
    char *guid = nullptr;
    int length = 0;
    En_Action_Info(CMAgent::m_hHandle, Query_GUID, &guid, &length);
    MOD_DEBUGF(fn, "After call En_Action_Info(Query_GUID), Guid:(%s)(%d)", guid ? guid : "(null)",
               length);
    memset(wszAgentGUID, 0, sizeof wszAgentGUID);
    if (guid)
        mbstowcs(wszAgentGUID, guid, 36);
    delete[] guid;
}

// Only data ID 1, the configuration file, is served; any other ID gets an invalid-input record. A
// valid file goes out in its own reply message, and the 2105 result record follows in every case.
int CommandProcessorEx::OnGetData(void *data)
{
    CommandFrame frame("CommandProcessorEx::OnGetData", data);
    if (!frame.start(nullptr, WANTED_DATA, nullptr, false))
        return 0;
    short status = CmdStatus_Failed;
    const char *message;
    uint16_t dataID = commandDataID(frame);
    if (dataID == 1) {
        MOD_DEBUG(frame.name(), "ID_GetConfiguration");
        Configurator *config = Configurator::instance(VNLX_CONFIG_FILE);
        // A nonzero result means the file validated.
        if (config->ValidateConfigFile() != 0) {
            std::string text = config->getDataString();
            status = CmdStatus_Success;
            message = "The entity has successfully received the command: Get configuration file.";
            MOD_DEBUG(frame.name(), "Get configuration file success");
            // The GUID is refreshed so the reply carries the host's current one.
            refreshAgentGUID(frame.name());
            void *reply = nullptr;
            En_Msg_CreateHandle(&reply);
            if (!reply) {
                MOD_ERRORF("%s: Error: En_Msg_CreateHandle() gave no message", frame.name());
            } else {
                En_Msg_Push_WString(reply, 1001, wszAgentGUID);
                En_Msg_Push_UInt32(reply, 11, Rec_ConfigurationData);
                En_Msg_Push_WString(reply, 12, frame.text(12));
                En_Msg_Push_Int16(reply, 1135, (short)dataID);
                // The configuration goes out as a byte blob of exactly text.size() bytes, with no
                // terminator added.
                En_Msg_Push_Blob(reply, 1136, Type_Byte, text.data(), (unsigned)text.size());
                En_Msg_Push_WString(reply, 1005, frame.text(1005));
                En_Msg_Push_WString(reply, 1138, frame.text(1138));
                // The reply is sent, then its handle is closed; the result record is sent
                // separately afterwards.
                En_Msg_Send(CMAgent::m_hHandle, reply, 2, 14);
                En_Msg_CloseHandle(reply);
            }
        } else {
            MOD_ERROR("CommandProcessorEx::OnGetData: Configuration file is invalid");
            message = "The requested command was not executed successfully: Invalid source "
                      "configuration file.";
        }
    } else {
        MOD_WARNF("%s", "CommandProcessorEx::OnGetData: No specified Data ID");
        message = "The requested command was not executed successfully: Invalid command input "
                  "data.";
    }
    sendDataResult(frame, 2105, message, status);
    return 0;
}

// Replaces the configuration with the server's data for data ID 1. The file is backed up, the data
// replicated, the file flushed and validated, and rolled back when the flush or the validation
// fails.
int CommandProcessorEx::OnSetData(void *data)
{
    CommandFrame frame("CommandProcessorEx::OnSetData", data);
    if (!frame.start(nullptr, WANTED_DATA, nullptr, false))
        return 0;
    short status = CmdStatus_Failed;
    const char *message;
    uint16_t dataID = commandDataID(frame);
    const CItem &item = frame.items()[1136];
    if (dataID == 1)
        MOD_DEBUG(frame.name(), "ID_SetConfiguration");
    if (dataID != 1) {
        MOD_WARNF("%s", "CommandProcessorEx::OnSetData: No specified Data ID");
        message = "The requested command was not executed successfully: Invalid command input "
                  "data.";
    } else if (!item.Value()) {
        MOD_WARNF("%s", "CommandProcessorEx::OnSetData: Can't get any replication data");
        message = "The requested command was not executed successfully: Unable to obtain "
                  "source configuration information.";
    } else {
        const char *bytes = (const char *)item.Value();
        // strnlen bounds the read by the item's size, so an unterminated blob is safe to read and
        // text stops at its first zero byte.
        std::string text(bytes, strnlen(bytes, item.Size));
        Configurator *config = Configurator::instance(VNLX_CONFIG_FILE);
        // A failed backup is only logged; replication still goes ahead.
        if (config->BackupFile() == 0)
            MOD_WARNF("%s", "CommandProcessorEx::OnSetData: Backup configuration file failed!");
        if (!config->ConfigurationReplicationFromCM(text)) {
            MOD_ERROR("CommandProcessorEx::OnSetData: Replication data format error");
            message = "The requested command was not executed successfully: Invalid data in "
                      "source configuration file.";
        } else {
            bool flushed = false;
            // Up to 10 flushes, with a 1-second sleep before each retry, so at most 9 seconds of
            // waiting.
            for (int attempt = 0; attempt < FLUSH_ATTEMPTS && !flushed; attempt++) {
                if (attempt > 0)
                    CApr::Sleep(1000);
                flushed = config->flush("SrcType");
                if (!flushed)
                    MOD_WARNF("%s", "CommandProcessorEx::OnSetData: Retry to flush config file");
            }
            if (flushed) {
                sync();
                MOD_DEBUG(frame.name(), "Replication Finish!");
            }
            // A file that was never written is not the server's configuration,
            // whatever the old one still validates to.
            if (flushed && config->ValidateConfigFile() != 0) {
                status = CmdStatus_Success;
                message = "The entity has successfully received the command: Configuration "
                          "replication.";
                MOD_DEBUG(frame.name(), "Replication Success!");
            } else {
                MOD_ERROR("CommandProcessorEx::OnSetData: Replication failed!");
                message = "The requested command was not executed successfully: Destination "
                          "configuration file may be corrupted after synchronization.";
                // A nonzero result means the rollback succeeded.
                if (config->RollBackConfigFile() != 0)
                    MOD_DEBUG(frame.name(), "Roll back config file success");
                else
                    MOD_ERROR("CommandProcessorEx::OnSetData: Roll back config file failed");
            }
        }
    }
    sendDataResult(frame, 2107, message, status);
    return 0;
}
