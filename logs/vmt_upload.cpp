// The daily upload of the detection counts to the virus-tracking service:
// the day range from vmt.ini, the log tables from the agent host, and GET
// requests of five names each through libcurl.
#include "logs/vmt.h"

#include "common/dbglog.h"
#include "common/envelope.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "logs/log_helpers.h"
#include "platform/libxmlface/xmlface.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

// Every response is kept in a buffer of this size, cleared before the
// request; the write callback leaves its last byte zero.
const size_t kReplyBufferSize = 100;
const size_t kMaxVirusName = sizeof(VmtVirusInfo{}.VirusName) - 1;
const int kRecordsPerRequest = 5;

// Bytes of the current response stored by CURLWriteFunction.
size_t s_replyStored = 0;

// Characters from..from+length-1 of text; as much as there is.
std::string part(const std::string &text, size_t from, size_t length)
{
    return from < text.size() ? text.substr(from, length) : "";
}

// One log query: the table of one log over the day range, fourteen
// parameters on one line.
std::string logQuery(const char *logName, const char *sortIndex, const std::string &start,
                     const std::string &end)
{
    const std::pair<const char *, std::string> parameters[] = {
        {"LogName", logName},
        {"LogDate", "5"},
        {"StartDateYear", part(start, 0, 4)},
        {"StartDateMon", part(start, 5, 2)},
        {"StartDateDay", part(start, 8, 2)},
        {"EndDateYear", part(end, 0, 4)},
        {"EndDateMon", part(end, 5, 2)},
        {"EndDateDay", part(end, 8, 2)},
        {"SortIndex", sortIndex},
        {"Ascend", "0"},
        {"LogPerPage", "100"},
        {"LogPage", "1"},
        {"AllData", "1"},
        {"Output", ""},
    };
    std::string msg = envelopeStartTag(ENVELOPE_REQUEST) + "\n  " +
                      operationStartTag(ENVELOPE_VIEW, "VmtVirusLog") + "\n";
    for (const auto &p : parameters)
        msg += "    " + parameterElement(p.first, p.second);
    msg += "  " + operationEndTag(ENVELOPE_VIEW) + "\n" + envelopeEndTag() + "\n";
    return msg;
}

void resetReply()
{
    CURLWriteFunction(nullptr, 0, 0, nullptr);
}

} // namespace

extern "C" size_t CURLWriteFunction(void *data, size_t size, size_t count, void *buffer)
{
    if (!buffer) {
        s_replyStored = 0;
        return 0;
    }
    size_t n = size * count;
    if (data && s_replyStored < kReplyBufferSize - 1) {
        size_t take = n < kReplyBufferSize - 1 - s_replyStored ? n : kReplyBufferSize - 1 - s_replyStored;
        memcpy(static_cast<char *>(buffer) + s_replyStored, data, take);
        s_replyStored += take;
    }
    // The whole response is taken, so the transfer goes on to its end.
    return n;
}

void CVmt::SendLog()
{
    g_dbglog->debugLog("CVmt::SendLog", "Enter");
    VmtInfo info;
    if (GetVmtConfig(&info) != 1)
        return;
    if (!IsServiceAvailable(info.ServiceURL)) {
        g_dbglog->debugLog("CVmt::SendLog", "VMT service unavailable, abort.");
        return;
    }
    VmtVirusInfo record;
    InitVirusInfo(&record);
    record.CountryCode = info.CountryCode;
    std::map<std::string, int> counts;
    GetVirusLog(&counts);
    if (!counts.empty())
        SendVirusLog(&counts, &record, &info.ServiceURL);
}

bool CVmt::IsServiceAvailable(std::string url)
{
    CURL *handle = curl_easy_init();
    if (!handle)
        return false;
    char buffer[kReplyBufferSize];
    memset(buffer, 0, sizeof buffer);
    std::string request = url + "?Status=SystemVariable";
    curl_easy_setopt(handle, CURLOPT_URL, request.c_str());
    InitializeCURL(handle, buffer);
    bool available = curl_easy_perform(handle) == CURLE_OK && strstr(buffer, "m_servlet_version");
    curl_easy_cleanup(handle);
    return available;
}

void CVmt::GetVirusLog(std::map<std::string, int> *counts)
{
    const char *fn = "CVmt::GetVirusLog";
    if (!counts)
        return;
    std::string start = GetLastSendDate();
    std::string end = GetDateString(-1);
    bool answered = false;
    std::string table = QueryLogTable(start, end, &answered);
    if (!answered) {
        // Nothing is known about these days yet: they are asked for again
        // next time rather than skipped.
        g_dbglog->debugLog(fn, "Log query failed, next upload starts from %s", start.c_str());
        return;
    }

    size_t from = 0;
    size_t semicolon;
    while ((semicolon = table.find(';', from)) != std::string::npos) {
        std::string entry = table.substr(from, semicolon - from);
        size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            // A count of 0 or less counts nothing.
            int count = ReadInt32(entry.substr(equals + 1).c_str());
            if (count > 0)
                (*counts)[entry.substr(0, equals)] = count;
        }
        from = semicolon + 1;
    }

    // From here on these days count as reported, whatever the uploads
    // answer: they are never sent twice.
    SetLastSendDate(GetDateString(0));
    g_dbglog->debugLog(fn, "Log from %s to %s, total virus: %d", start.c_str(), end.c_str(),
                       static_cast<int>(counts->size()));
}

std::string CVmt::QueryLogTable(std::string start, std::string end, bool *answered)
{
    CMessenger messenger;
    std::string table;
    bool all = true;
    const struct {
        const char *logName;
        const char *sortIndex;
    } logs[] = {{"Virus", "16"}, {"Spyware", "26"}};
    for (const auto &log : logs) {
        std::string reply;
        if (Exchange(messenger, logQuery(log.logName, log.sortIndex, start, end), &reply))
            table += GetReplyValue(reply, "LogTable");
        else
            all = false;
    }
    if (answered)
        *answered = all;
    return table;
}

std::string CVmt::GetLastSendDate()
{
    std::string yesterday = GetDateString(-1);
    std::string date = CIniFile(VNLX_VMT_INI).getString("Date", "LastSendDate", yesterday.c_str());
    if (date.size() < 9)
        return yesterday;
    int year = ReadInt32(part(date, 0, 4).c_str());
    int month = ReadInt32(part(date, 5, 2).c_str());
    int day = ReadInt32(part(date, 8, 2).c_str());
    if (year < 1900 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31)
        return yesterday;
    return date;
}

void CVmt::SetLastSendDate(std::string date)
{
    struct stat st;
    if (stat(VNLX_VMT_INI, &st) != 0) {
        // Made only when missing: an existing file is never truncated.
        FILE *fp = fopen(VNLX_VMT_INI, "wx");
        if (!fp && errno != EEXIST)
            return;
        if (fp) {
            bool written = fputs("[Date]\nLastSendDate=", fp) >= 0;
            if (fclose(fp) != 0 || !written)
                return;
        }
    }
    CIniFile(VNLX_VMT_INI).putString("Date", "LastSendDate", date.c_str());
}

std::string CVmt::GetDateString(int days)
{
    // Counted on the calendar, at noon: a day of 23 or 25 hours around a
    // daylight-saving change must not skip a date or give one twice.
    time_t now = time(nullptr);
    struct tm local;
    char text[32];
    if (!localtime_r(&now, &local))
        return "";
    local.tm_mday += days;
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    if (mktime(&local) == static_cast<time_t>(-1) ||
        strftime(text, sizeof text, "%Y-%m-%d", &local) == 0)
        return "";
    return text;
}

void CVmt::InitVirusInfo(VmtVirusInfo *info)
{
    if (!info)
        return;
    memset(info, 0, sizeof *info);
    info->VirusCount = 1;
    info->IMC = 1;
    strcpy(info->PN, "000");
    info->PC = 120;
    info->CountryCode = 0;
}

void CVmt::SendVirusLog(std::map<std::string, int> *counts, VmtVirusInfo *info, std::string *url)
{
    if (!counts || !info || !url)
        return;
    std::string batch;
    int number = 0;
    auto send = [&]() {
        resetReply();
        SendHTTPRequest(*url, batch);
        g_dbglog->debugLog("CVmt::SendVirusLog", "Send URL: %s", batch.c_str());
        batch.clear();
    };
    for (const auto &entry : *counts) {
        if (entry.first.size() > kMaxVirusName)
            continue;
        number++;
        memcpy(info->VirusName, entry.first.c_str(), entry.first.size() + 1);
        info->VirusCount = entry.second;
        int k = (number - 1) % kRecordsPerRequest + 1;
        if (k > 1)
            batch += ",";
        batch += FormatVirusRecord(info, k);
        if (k == kRecordsPerRequest)
            send();
    }
    // The last batch goes out also when the map ends with a name that is
    // passed over.
    if (!batch.empty())
        send();
}

std::string CVmt::FormatVirusRecord(VmtVirusInfo *info, int k)
{
    if (!info)
        return "";
    std::string name(info->VirusName, strnlen(info->VirusName, sizeof info->VirusName));
    char number[16];
    auto decimal = [&number](int value) {
        snprintf(number, sizeof number, "%u", static_cast<uint32_t>(value));
        return std::string(number);
    };
    std::string record;
    if (k == 1)
        record += "Ver=2.1&Data=";
    record += "R" + std::to_string(k - 1) + "=";
    record += "VN@" + UrlEncode(name) + ";";
    record += "IVC@" + decimal(info->VirusCount) + ";";
    record += "IMC@" + decimal(info->IMC) + ";";
    if (k == 1) {
        record += "PC@" + decimal(info->PC) + ";";
        record += "CC@" + decimal(info->CountryCode) + ";";
        record += "PN@" + std::string(info->PN, strnlen(info->PN, sizeof info->PN)) + ";";
    }
    record += "QKS@1";
    return record;
}

std::string CVmt::UrlEncode(std::string text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
        // Control bytes are encoded too: libcurl refuses a URL holding one,
        // which would lose the whole request with the other names in it.
        bool control = c < 0x20 || c == 0x7F;
        if (c == ' ') {
            out += '+';
        } else if (punctuation || control) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

int CVmt::SendHTTPRequest(std::string url, std::string query)
{
    const char *fn = "CVmt::SendHTTPRequest";
    CURL *handle = curl_easy_init();
    if (!handle)
        return 0;
    std::string request = url + "?" + query;
    curl_easy_setopt(handle, CURLOPT_URL, request.c_str());
    char buffer[kReplyBufferSize];
    memset(buffer, 0, sizeof buffer);
    InitializeCURL(handle, buffer);
    if (curl_easy_perform(handle) != CURLE_OK)
        g_dbglog->debugLog(fn, "Fail");
    else if (strstr(buffer, "Success"))
        g_dbglog->debugLog(fn, "Success");
    else
        g_dbglog->debugLog(fn, "Reject");
    curl_easy_cleanup(handle);
    return 1;
}

void CVmt::InitializeCURL(CURL *handle, char *buffer)
{
    if (!handle)
        return;
    // The service address comes from the management side: only the web
    // protocols, never a local file or another scheme.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);

    VmtProxyInfo proxy;
    if (GetProxySettings(&proxy)) {
        // libcurl keeps its own copies of these texts.
        std::string address = proxy.ProxyServer + ":" + proxy.ProxyPort;
        curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());
        long type = CURLPROXY_HTTP;
        if (proxy.ProxyType == 1) {
            type = CURLPROXY_SOCKS4;
            curl_easy_setopt(handle, CURLOPT_PROXYTYPE, type);
            g_dbglog->debugLog("CVmt::InitializeCURL", "Warning: May not support SOCKS4.");
        } else {
            if (proxy.ProxyType == 2)
                type = CURLPROXY_SOCKS5;
            curl_easy_setopt(handle, CURLOPT_PROXYTYPE, type);
        }
        if (!proxy.ProxyUserID.empty()) {
            std::string credentials = proxy.ProxyUserID + ":" + proxy.ProxyPassword;
            curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, credentials.c_str());
        }
    }

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CURLWriteFunction);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, buffer);
    resetReply();
}

bool CVmt::GetProxySettings(VmtProxyInfo *proxy)
{
    if (!proxy)
        return false;
    CMessenger messenger;
    std::string reply;
    if (!Exchange(messenger, envelopeGetRequest("PrNetworkSettings"), &reply) ||
        reply.find("Success") == std::string::npos)
        return false;
    if (GetReplyValue(reply, "EnableProxy") == "0")
        return false;
    proxy->ProxyServer = GetReplyValue(reply, "ProxyServer");
    if (proxy->ProxyServer.empty())
        return false;
    proxy->ProxyPort = GetReplyValue(reply, "ProxyPort");
    if (proxy->ProxyPort.empty())
        return false;
    std::string type = GetReplyValue(reply, "ProxyType");
    proxy->ProxyType = type == "1" ? 1 : type == "2" ? 2 : 0;
    proxy->ProxyUserID = GetReplyValue(reply, "ProxyUserID");
    proxy->ProxyPassword = GetReplyValue(reply, "ProxyPassword");
    return true;
}
