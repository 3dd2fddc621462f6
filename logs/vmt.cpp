#include "logs/vmt.h"

#include "common/dbglog.h"
#include "common/envelope.h"
#include "platform/libxmlface/xmlface.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Two digits of a time part read as strtol reads it; out of range gives
// "00".
std::string twoDigits(const std::string &part, long max)
{
    errno = 0;
    long value = strtol(part.c_str(), nullptr, 10);
    if (errno != 0 || value < 0 || value > max)
        return "00";
    char text[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), 0};
    return text;
}

} // namespace

CVmt::CVmt() {}

CVmt::~CVmt() {}

int CVmt::GetVmtConfig(VmtInfo *info)
{
    const char *fn = "CVmt::GetVmtConfig";
    g_dbglog->debugLog(fn, "Enter");
    if (!info)
        return 0;

    std::string msg = envelopeGetRequest("VmtSettings");
    g_dbglog->debugLog(fn, "Message: %s", msg.c_str());

    char *reply = nullptr;
    CMessenger *messenger = new CMessenger();
    int sent = messenger->sendMsg(msg, &reply);
    delete messenger;
    if (sent != 1 || !reply || !strstr(reply, "Success")) {
        g_dbglog->debugLog(fn, "Get Settings: Fail");
        free(reply);
        return 0;
    }

    std::string text = reply;
    info->EnableVMTP = GetReplyValue(text, "EnableVMTP") == "0" ? 0 : 1;
    info->CountryCode = static_cast<int>(strtol(GetReplyValue(text, "CountryCode").c_str(), nullptr, 10));
    info->ServiceURL = GetReplyValue(text, "ServiceURL");
    if (info->ServiceURL.empty())
        info->ServiceURL = VMT_DEFAULT_SERVICE_URL;
    info->ScheduledTime = NormalizeScheduledTime(GetReplyValue(text, "ScheduledTime"));

    g_dbglog->debugLog(fn, "Get Settings Result: %s", reply);
    free(reply);
    return 1;
}

std::string CVmt::GetReplyValue(const std::string &reply, std::string key)
{
    const std::string marker = "ID=\"" + key + "\" Value=\"";
    size_t start = reply.find(marker);
    if (start == std::string::npos)
        return "";
    start += marker.size();
    size_t end = reply.find('"', start);
    if (end == std::string::npos)
        return "";
    return reply.substr(start, end - start);
}

std::string CVmt::NormalizeScheduledTime(std::string value)
{
    size_t first = value.find(':');
    size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (value.size() <= 4 || second == std::string::npos)
        return "00:00:00";
    return twoDigits(value.substr(0, first), 23) + ":" +
           twoDigits(value.substr(first + 1, second - first - 1), 59) + ":" +
           twoDigits(value.substr(second + 1), 59);
}
