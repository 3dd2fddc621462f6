// Virus-tracking programme: its settings record, the client class that reads
// and writes them through the agent host (which keeps them; vnlxmain keeps
// no copy), the daily statistics upload, and the two commands -W and -S.
#ifndef VNLX_LOGS_VMT_H
#define VNLX_LOGS_VMT_H

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <string>

class CMessenger;

// Receiver of the uploads when the agent host names none.
#define VMT_DEFAULT_SERVICE_URL "https://virmetry.corvane.example/servlet/VirusFoundReceive"

struct VmtInfo {
    int EnableVMTP = 1;     // 1: the product takes part
    int CountryCode = 0;    // ISO 3166-1 numeric; 0 unknown
    std::string ServiceURL;
    std::string ScheduledTime = "00:00:00";  // "HH:MM:SS" after GetVmtConfig
};

// One record of an upload request.
struct VmtVirusInfo {
    char VirusName[129];  // at most 128 characters
    int VirusCount;
    int IMC;
    char PN[12];
    int PC;
    int CountryCode;
};

// The proxy of the upload requests, from the agent host's network settings.
struct VmtProxyInfo {
    std::string ProxyServer;
    std::string ProxyPort;
    std::string ProxyUserID;
    std::string ProxyPassword;
    int ProxyType = 0;  // 0 HTTP, 1 SOCKS4, 2 SOCKS5
};

struct CountryCodeEntry {
    const char *code;  // two letters; the first row is two blanks
    int number;
};
extern const CountryCodeEntry CountryCodeTable[239];

// What -W shows when it is given no answer; the cursor stays behind the
// prompt.
extern const char VmtOptInText[];

// No state: every operation works on its arguments, the agent host, files
// and system commands. Callers make one as a local for one command.
class CVmt {
public:
    CVmt();
    ~CVmt();

    // Fills the record from the agent host's "VmtSettings". 1 on success;
    // 0 for a null record or no answer, the record left as it was.
    int GetVmtConfig(VmtInfo *info);

    // Sends EnableVMTP and CountryCode to the agent host. 1 saved; -3 saved
    // but the host reports a full disk; 0 failure.
    int SetVmtConfig(VmtInfo *info);

    // The value of the parameter named key in a reply text: what follows
    // ID="key" Value=" up to the next '"'; empty when absent.
    std::string GetReplyValue(const std::string &reply, std::string key);

    // "HH:MM:SS" with every part in range, else "00" for that part;
    // "00:00:00" unless the value is longer than 4 and holds two ':'.
    std::string NormalizeScheduledTime(std::string value);

    // ISO numeric code of the locale's territory; 0 when unknown.
    int GetCountryCode();
    // Two upper-case letters, or two blanks for a name too short to hold
    // a territory.
    std::string GetLocaleTerritory();
    bool IsSuSE();
    // The locale name (at most 30 characters) into out, from the output of
    // "locale"; with flag 1 "n/a" when nothing but C or POSIX is set.
    void ReadLocaleCommand(char *out, int flag);
    // The same from the system's language settings file.
    void ReadSysconfigLanguage(char *out);
    // The first of the three that is set and not C or POSIX; "en_US" when
    // none is, or when that one is longer than 29 characters.
    void PickLocale(char *out, const char *lcTime, const char *lcAll, const char *lang);
    // The second word of the first line of the alias file that begins with
    // name, compared literally; false (alias untouched) when there is none,
    // when a word has 40 characters or more, or when the alias is longer
    // than 30.
    bool LookupLocaleAlias(const char *name, std::string *alias);

    // Whether another "vnlxmain -S" that root runs is in the process list;
    // this process and its ancestors do not count.
    bool IsSendRunning();

    // The upload of the detection counts since the last upload.
    void SendLog();
    bool IsServiceAvailable(std::string url);
    // Fills counts for the days from the last upload to yesterday and makes
    // today the first day not yet reported. When the agent host does not
    // answer a log query, nothing is filled and the date stays, so that the
    // next run asks for the same days again.
    void GetVirusLog(std::map<std::string, int> *counts);
    // The virus and the spyware log tables of the agent host, joined; dates
    // "%Y-%m-%d". answered, when given, tells whether both queries got an
    // answer.
    std::string QueryLogTable(std::string start, std::string end, bool *answered = nullptr);
    std::string GetLastSendDate();
    void SetLastSendDate(std::string date);
    // Today plus days calendar days, local time, "%Y-%m-%d".
    std::string GetDateString(int days);
    void InitVirusInfo(VmtVirusInfo *info);
    // Five records to a request; every name of at most 128 characters is
    // sent once.
    void SendVirusLog(std::map<std::string, int> *counts, VmtVirusInfo *info, std::string *url);
    // Record k (1 to 5) of a request.
    std::string FormatVirusRecord(VmtVirusInfo *info, int k);
    std::string UrlEncode(std::string text);
    // 1 after a request, whatever its outcome; 0 without a libcurl handle.
    int SendHTTPRequest(std::string url, std::string query);
    void InitializeCURL(CURL *handle, char *buffer);
    bool GetProxySettings(VmtProxyInfo *proxy);

private:
    // One exchange with the agent host: true when sendMsg succeeded, with
    // the reply text (the host's buffer is freed here).
    static bool Exchange(CMessenger &messenger, const std::string &msg, std::string *reply);
};

// libcurl's write callback: keeps the first 99 bytes of a response in
// buffer (which must hold 100 and start cleared). A null buffer starts a
// new response. Exported by name for the libraries that share it.
extern "C" size_t CURLWriteFunction(void *data, size_t size, size_t count, void *buffer);

// -W: join (any answer but one beginning with N, end of input included) or
// leave the programme.
void setVmtConfig(const std::string &value);
// -S: upload now, unless another upload is running.
void sendVmtLog();

#endif
