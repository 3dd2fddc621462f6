#include "logs/vmt.h"

#include "common/dbglog.h"
#include "common/envelope.h"
#include "common/paths.h"
#include "common/procinfo.h"
#include "logs/log_helpers.h"
#include "platform/libxmlface/xmlface.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const CountryCodeEntry CountryCodeTable[239] = {
    {"  ", 0},
    {"AD", 20}, {"AE", 784}, {"AF", 4}, {"AG", 28}, {"AI", 660}, {"AL", 8}, {"AM", 51},
    {"AN", 530}, {"AO", 24}, {"AQ", 10}, {"AR", 32}, {"AS", 16}, {"AT", 40}, {"AU", 36},
    {"AW", 533}, {"AZ", 31}, {"BA", 70}, {"BB", 52}, {"BD", 50}, {"BE", 56}, {"BF", 854},
    {"BG", 100}, {"BH", 48}, {"BI", 108}, {"BJ", 204}, {"BM", 60}, {"BN", 96}, {"BO", 68},
    {"BR", 76}, {"BS", 44}, {"BT", 64}, {"BV", 74}, {"BW", 72}, {"BY", 112}, {"BZ", 84},
    {"CA", 124}, {"CC", 166}, {"CF", 140}, {"CG", 178}, {"CH", 756}, {"CI", 384}, {"CK", 184},
    {"CL", 152}, {"CM", 120}, {"CN", 156}, {"CO", 170}, {"CR", 188}, {"CU", 192}, {"CV", 132},
    {"CX", 162}, {"CY", 196}, {"CZ", 203}, {"DE", 276}, {"DJ", 262}, {"DK", 208}, {"DM", 212},
    {"DO", 214}, {"DZ", 12}, {"EC", 218}, {"EE", 233}, {"EG", 818}, {"EH", 732}, {"ER", 232},
    {"ES", 724}, {"ET", 231}, {"FI", 246}, {"FJ", 242}, {"FK", 238}, {"FM", 583}, {"FO", 234},
    {"FR", 250}, {"FX", 249}, {"GA", 266}, {"GB", 826}, {"GD", 308}, {"GE", 268}, {"GF", 254},
    {"GH", 288}, {"GI", 292}, {"GL", 304}, {"GM", 270}, {"GN", 324}, {"GP", 312}, {"GQ", 226},
    {"GR", 300}, {"GT", 320}, {"GU", 316}, {"GW", 624}, {"GY", 328}, {"HK", 344}, {"HM", 334},
    {"HN", 340}, {"HR", 191}, {"HT", 332}, {"HU", 348}, {"ID", 360}, {"IE", 372}, {"IL", 376},
    {"IN", 356}, {"IO", 86}, {"IQ", 368}, {"IR", 364}, {"IS", 352}, {"IT", 380}, {"JM", 388},
    {"JO", 400}, {"JP", 392}, {"KE", 404}, {"KG", 417}, {"KH", 116}, {"KI", 296}, {"KM", 174},
    {"KN", 659}, {"KP", 408}, {"KR", 410}, {"KW", 414}, {"KY", 136}, {"KZ", 398}, {"LA", 418},
    {"LB", 422}, {"LC", 662}, {"LI", 438}, {"LK", 144}, {"LR", 430}, {"LS", 426}, {"LT", 440},
    {"LU", 442}, {"LV", 428}, {"LY", 434}, {"MA", 504}, {"MC", 492}, {"MD", 498}, {"MG", 450},
    {"MH", 584}, {"MK", 807}, {"ML", 466}, {"MM", 104}, {"MN", 496}, {"MO", 446}, {"MP", 580},
    {"MQ", 474}, {"MR", 478}, {"MS", 500}, {"MT", 470}, {"MU", 480}, {"MV", 462}, {"MW", 454},
    {"MX", 484}, {"MY", 458}, {"MZ", 508}, {"NA", 516}, {"NC", 540}, {"NE", 562}, {"NF", 574},
    {"NG", 566}, {"NI", 558}, {"NL", 528}, {"NO", 578}, {"NP", 524}, {"NR", 520}, {"NU", 570},
    {"NZ", 554}, {"OM", 512}, {"PA", 591}, {"PE", 604}, {"PF", 258}, {"PG", 598}, {"PH", 608},
    {"PK", 586}, {"PL", 616}, {"PM", 666}, {"PN", 612}, {"PR", 630}, {"PT", 620}, {"PW", 585},
    {"PY", 600}, {"QA", 634}, {"RE", 638}, {"RO", 642}, {"RU", 643}, {"RW", 646}, {"SA", 682},
    {"SB", 90}, {"SC", 690}, {"SD", 736}, {"SE", 752}, {"SG", 702}, {"SH", 654}, {"SI", 705},
    {"SJ", 744}, {"SK", 703}, {"SL", 694}, {"SM", 674}, {"SN", 686}, {"SO", 706}, {"SR", 740},
    {"ST", 678}, {"SV", 222}, {"SY", 760}, {"SZ", 748}, {"TC", 796}, {"TD", 148}, {"TF", 260},
    {"TG", 768}, {"TH", 764}, {"TJ", 762}, {"TK", 772}, {"TL", 626}, {"TM", 795}, {"TN", 788},
    {"TO", 776}, {"TR", 792}, {"TT", 780}, {"TV", 798}, {"TW", 158}, {"TZ", 834}, {"UA", 804},
    {"UG", 800}, {"UM", 581}, {"US", 840}, {"UY", 858}, {"UZ", 860}, {"VA", 336}, {"VC", 670},
    {"VE", 862}, {"VG", 92}, {"VI", 850}, {"VN", 704}, {"VU", 548}, {"WF", 876}, {"WS", 882},
    {"YE", 887}, {"YT", 175}, {"YU", 891}, {"ZA", 710}, {"ZM", 894}, {"ZR", 180}, {"ZW", 716},
};

const char VmtOptInText[] =
    "Virmetry Program\n"
    "\n"
    "Corvane consolidates virus-scanning results from worldwide customers, \n"
    "compiles real-time statistics, and displays them on the Spreadscape\n"
    "(https://spreadscape.corvane.example/). Use this map to view the development of viruses for \n"
    "each continent and selected countries. \n"
    "\n"
    "  Yes, I would like to join the Virmetry Program. \n"
    "       I understand that when a virus is detected on my system, aggregated \n"
    "       detection information, including virus names and number of detections, \n"
    "       will be sent to the Virmetry Program. It will not send out \n"
    "       company names, individual names, machine names, site names, IP addresses,\n"
    "       or any other identifying information. I understand that I can disable \n"
    "       this automatic reporting function at any time by changing the \n"
    "       configuration to \"No\" within the product's management console. \n"
    "\n"
    "  No,  I don't want to participate.\n"
    "\n"
    "Please input your choice [Yes] :";

namespace {

// Room for a locale name and its terminating zero.
const size_t kLocaleNameSize = 31;
const size_t kLocaleValueMax = kLocaleNameSize - 2;
// The alias file's words are taken in buffers of this size, from the first
// 1023 characters of the line.
const size_t kAliasWordSize = 40;
const size_t kAliasLineMax = 1023;

// Runs a program (looked up on PATH) with an argument vector, never through
// a shell, so text from the environment can be handed to it as it is. Its
// standard output is read through fp(); its input and error output are
// /dev/null, so nothing of it reaches the console. A program that cannot be
// started gives no output.
class ProgramOutput {
public:
    explicit ProgramOutput(char *const argv[])
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            close(fds[0]);
            return;
        }
        m_fp = fdopen(fds[0], "r");
        if (!m_fp)
            close(fds[0]);
    }
    ~ProgramOutput()
    {
        if (m_fp)
            fclose(m_fp);
        if (m_pid > 0)
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    ProgramOutput(const ProgramOutput &) = delete;
    ProgramOutput &operator=(const ProgramOutput &) = delete;

    FILE *fp() const { return m_fp; }

    // The next whole line without its line end; false at the end.
    bool nextLine(std::string &line)
    {
        line.clear();
        if (!m_fp)
            return false;
        int c;
        while ((c = getc(m_fp)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        return c != EOF || !line.empty();
    }

private:
    pid_t m_pid = -1;
    FILE *m_fp = nullptr;
};

// The value of a "NAME=value" line whose name is nameLength long: what
// follows the '=', without the line end, and inside the quotes when it is
// quoted. Only what is there is dropped: a line cut short keeps its last
// character, and a value without a closing quote keeps its end.
std::string lineValue(const char *line, size_t nameLength)
{
    size_t length = strlen(line);
    if (length <= nameLength + 1)
        return "";
    std::string value(line + nameLength + 1, length - nameLength - 1);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    if (!value.empty() && value[0] == '"') {
        value.erase(0, 1);
        if (!value.empty() && value.back() == '"')
            value.pop_back();
    }
    return value;
}

// C and POSIX, with or without a character set (C.UTF-8, POSIX.UTF-8), are
// no choice of a language: the letters after "C." are no territory.
bool unsetLocale(const std::string &value)
{
    if (value.empty())
        return true;
    const std::string base = value.substr(0, value.find('.'));
    return base == "C" || base == "POSIX";
}

// The alias step and the modifier step that every source of the locale
// name ends with: an alias replaces the name when it fits, and "@modifier"
// is cut off.
void finishLocaleName(CVmt &vmt, char *name)
{
    std::string alias;
    if (vmt.LookupLocaleAlias(name, &alias))
        strcpy(name, alias.c_str());
    if (char *at = strchr(name, '@'))
        *at = '\0';
}

// Two digits of a time part read as strtol reads it; out of range gives
// "00".
std::string twoDigits(const std::string &part, int max)
{
    int value = ReadInt32(part.c_str());
    if (value < 0 || value > max)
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

    CMessenger messenger;
    std::string text;
    if (!Exchange(messenger, msg, &text) || text.find("Success") == std::string::npos) {
        g_dbglog->debugLog(fn, "Get Settings: Fail");
        return 0;
    }

    info->EnableVMTP = GetReplyValue(text, "EnableVMTP") == "0" ? 0 : 1;
    info->CountryCode = ReadInt32(GetReplyValue(text, "CountryCode").c_str());
    info->ServiceURL = GetReplyValue(text, "ServiceURL");
    if (info->ServiceURL.empty())
        info->ServiceURL = VMT_DEFAULT_SERVICE_URL;
    info->ScheduledTime = NormalizeScheduledTime(GetReplyValue(text, "ScheduledTime"));

    g_dbglog->debugLog(fn, "Get Settings Result: %s", text.c_str());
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

bool CVmt::Exchange(CMessenger &messenger, const std::string &msg, std::string *reply)
{
    char *text = nullptr;
    if (messenger.sendMsg(msg, &text) != 1)
        return false;
    if (reply)
        *reply = text ? text : "";
    free(text);
    return true;
}

int CVmt::SetVmtConfig(VmtInfo *info)
{
    const char *fn = "CVmt::SetVmtConfig";
    g_dbglog->debugLog(fn, "Enter");
    if (!info)
        return 0;

    std::string msg = envelopeStartTag(ENVELOPE_REQUEST) + "\n" +
                      operationStartTag(ENVELOPE_SET, "VmtSettings") + "\n" +
                      parameterElement("EnableVMTP", std::to_string(info->EnableVMTP)) + "\n" +
                      parameterElement("CountryCode", std::to_string(info->CountryCode)) + "\n" +
                      operationEndTag(ENVELOPE_SET) + "\n" + envelopeEndTag() + "\n";
    g_dbglog->debugLog(fn, "Message: %s", msg.c_str());

    CMessenger messenger;
    std::string reply;
    bool sent = Exchange(messenger, msg, &reply);
    if (sent && reply.find("Success") != std::string::npos) {
        if (reply.find("DiskFull") != std::string::npos) {
            g_dbglog->debugLog(fn, "Save Settings: Diskfull");
            return -3;
        }
        g_dbglog->debugLog(fn, "Save Settings: Success");
        return 1;
    }
    g_dbglog->debugLog(fn, "Save Settings: Fail");
    return 0;
}

int CVmt::GetCountryCode()
{
    std::string territory = GetLocaleTerritory();
    for (const CountryCodeEntry &row : CountryCodeTable)
        if (strncmp(row.code, territory.c_str(), 2) == 0)
            return row.number;
    return 0;
}

std::string CVmt::GetLocaleTerritory()
{
    char name[kLocaleNameSize] = {0};
    if (IsSuSE()) {
        ReadLocaleCommand(name, 1);
        if (strcmp(name, "n/a") == 0)
            ReadSysconfigLanguage(name);
    } else {
        ReadLocaleCommand(name, 0);
    }
    if (strlen(name) <= 4)
        return "  ";
    std::string territory(name + 3, 2);
    for (char &c : territory)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return territory;
}

bool CVmt::IsSuSE()
{
    FILE *fp = fopen(VNLX_SUSE_RELEASE, "re");
    if (!fp)
        return false;
    fclose(fp);
    return true;
}

void CVmt::ReadLocaleCommand(char *out, int flag)
{
    if (!out)
        return;
    std::string lcTime, lcAll, lang;
    {
        char arg0[] = "locale";
        char *argv[] = {arg0, nullptr};
        ProgramOutput locale(argv);
        char line[256];
        int taken = 0;
        while (locale.fp() && taken < 3 && fgets(line, sizeof line, locale.fp())) {
            // A name counts only with its '=': LANGUAGE (a list of
            // languages for messages, printed right after LANG) is not
            // LANG, and taken as LANG it would replace LANG's value with a
            // piece of its own line and use up the lines before LC_ALL.
            if (strncmp(line, "LC_TIME=", 8) == 0)
                lcTime = lineValue(line, 7);
            else if (strncmp(line, "LC_ALL=", 7) == 0)
                lcAll = lineValue(line, 6);
            else if (strncmp(line, "LANG=", 5) == 0)
                lang = lineValue(line, 4);
            else
                continue;
            taken++;
        }
    }
    if (flag == 1 && unsetLocale(lcTime) && unsetLocale(lcAll) && unsetLocale(lang)) {
        strcpy(out, "n/a");
        return;
    }
    PickLocale(out, lcTime.c_str(), lcAll.c_str(), lang.c_str());
    finishLocaleName(*this, out);
}

void CVmt::ReadSysconfigLanguage(char *out)
{
    if (!out)
        return;
    // The first line holding each name; RC_LANG only from a line that also
    // begins with it. Lines count up to 1023 characters.
    std::string lang, lcTime, lcAll;
    bool haveLang = false, haveTime = false, haveAll = false;
    if (FILE *fp = fopen(VNLX_SYSCONFIG_LANGUAGE, "re")) {
        char *buf = nullptr;
        size_t size = 0;
        ssize_t length;
        while ((length = getline(&buf, &size, fp)) >= 0) {
            std::string whole(buf, static_cast<size_t>(length));
            std::string line = whole.substr(0, 1023);
            if (!haveLang && whole.find("RC_LANG") != std::string::npos &&
                line.compare(0, 7, "RC_LANG") == 0) {
                lang = lineValue(line.c_str(), 7);
                haveLang = true;
            }
            if (!haveTime && whole.find("RC_LC_TIME") != std::string::npos) {
                lcTime = lineValue(line.c_str(), 10);
                haveTime = true;
            }
            if (!haveAll && whole.find("RC_LC_ALL") != std::string::npos) {
                lcAll = lineValue(line.c_str(), 9);
                haveAll = true;
            }
        }
        free(buf);
        fclose(fp);
    }
    PickLocale(out, lcTime.c_str(), lcAll.c_str(), lang.c_str());
    finishLocaleName(*this, out);
}

void CVmt::PickLocale(char *out, const char *lcTime, const char *lcAll, const char *lang)
{
    if (!out)
        return;
    for (const char *value : {lcTime, lcAll, lang}) {
        if (!value || unsetLocale(value))
            continue;
        strcpy(out, strlen(value) <= kLocaleValueMax ? value : "en_US");
        return;
    }
    strcpy(out, "en_US");
}

bool CVmt::LookupLocaleAlias(const char *name, std::string *alias)
{
    if (!name || !alias)
        return false;
    FILE *fp = fopen(VNLX_LOCALE_ALIAS, "re");
    if (!fp)
        return false;
    // The name comes from the environment or a settings file: it is compared
    // as it is, never taken as a pattern or handed to a shell.
    const size_t nameLength = strlen(name);
    std::string line;
    bool found = false;
    char *buf = nullptr;
    size_t size = 0;
    ssize_t length;
    while ((length = getline(&buf, &size, fp)) >= 0) {
        line.assign(buf, static_cast<size_t>(length));
        if (line.compare(0, nameLength, name) == 0) {
            found = true;
            break;
        }
    }
    free(buf);
    fclose(fp);
    if (!found)
        return false;

    line.resize(std::min(line.size(), kAliasLineMax));
    const char *blanks = " \t\r\n";
    size_t firstStart = line.find_first_not_of(blanks);
    size_t firstEnd = line.find_first_of(blanks, firstStart);
    size_t secondStart = line.find_first_not_of(blanks, firstEnd);
    if (secondStart == std::string::npos)
        return false;
    size_t secondEnd = std::min(line.find_first_of(blanks, secondStart), line.size());
    const size_t firstLength = firstEnd - firstStart;
    const size_t secondLength = secondEnd - secondStart;
    // A word longer than its buffer, or an alias that does not fit a locale
    // name, leaves the name as it is.
    if (firstLength >= kAliasWordSize || secondLength >= kAliasWordSize ||
        secondLength >= kLocaleNameSize)
        return false;
    *alias = line.substr(secondStart, secondLength);
    return true;
}

bool CVmt::IsSendRunning()
{
    // The process list, as "ps ax | grep "vnlxmain -S" | grep -v grep" shows
    // it, filtered here rather than by a shell pipeline.
    char arg0[] = "ps";
    char arg1[] = "ax";
    char *argv[] = {arg0, arg1, nullptr};
    ProgramOutput ps(argv);
    std::string line;
    while (ps.nextLine(line)) {
        if (line.find("vnlxmain -S") == std::string::npos || line.find("grep") != std::string::npos)
            continue;
        // The asking command is not another upload, and neither is the shell
        // or wrapper that started it (cron's "sh -c" stays beside it), nor a
        // look-alike that some other user runs.
        char *end = nullptr;
        long pid = strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || pid <= 0 || pid > INT_MAX)
            continue;
        if (IsSelfOrAncestor(static_cast<pid_t>(pid)) || !ProcessOwnedByRoot(static_cast<pid_t>(pid)))
            continue;
        return true;
    }
    return false;
}

void setVmtConfig(const std::string &value)
{
    g_dbglog->debugLog("setVmtConfig", "Enter");
    printf("\n");

    std::string answer;
    if (!value.empty()) {
        answer = value.substr(0, 1023);
    } else {
        fputs(VmtOptInText, stdout);
        fflush(stdout);
        char line[1024];
        if (fgets(line, sizeof line, stdin)) {
            answer = line;
        } else {
            // End of input takes the prompt's default, "[Yes]", as a bare
            // Enter does; the outcome goes on a line of its own, where the
            // Enter would have put it.
            printf("\n");
        }
    }

    VmtInfo info;
    info.EnableVMTP = !answer.empty() && (answer[0] == 'N' || answer[0] == 'n') ? 0 : 1;
    CVmt vmt;
    info.CountryCode = vmt.GetCountryCode();
    if (vmt.SetVmtConfig(&info) == 1) {
        printf("Successfully updated changes in Virmetry.\n");
    } else {
        printf("Unable to update Virmetry settings. \n");
        printf("Restart the Varnell service and try again. \n");
    }
    fflush(stdout);
}

void sendVmtLog()
{
    CVmt vmt;
    if (vmt.IsSendRunning())
        return;
    vmt.SendLog();
}
