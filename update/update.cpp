// One update run through the update library.
#include "update/update.h"

#include "common/atomic_file.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "update/cmupdate.h"
#include "update/notify.h"
#include "update/pattern_refresh.h"
#include "update/update_event.h"
#include "update/update_flags.h"
#include "update/updraft_loader.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Labels passed to trace() as the function name of each log line: the update run, the argument
// parser and the server callback each log under their own.
const char *const kUpdateFn = "CUpdate::update";
const char *const kArgumentFn = "CUpdate::update(CConfig*, const char*)";
const char *const kServerFn = "GetServer_Callback";

// The product's own update servers: the library lists them among the other
// servers, but they are never tried as an alternative.
const char *const kBuiltInServers[] = {
    "http://updraft1.corvane.example/updraft",
    "http://updraft2.corvane.example/updraft",
};

// Size of every result and event text buffer; snprintf cuts longer texts to 1023 characters plus
// the terminator.
const int kMessageSize = 1024;
const int kCompletionSize = 200;
// Buffers handed to FormatPatternVersion; its text must fit in 14 characters plus the terminator.
const int kPatternTextSize = 15;
// Room for any engine version text ("9.500.1001" alone needs 11 bytes).
const int kEngineTextSize = 32;
// A library that keeps reporting that it replaced itself would otherwise
// repeat the attempt for ever, and the duplicate-update guard would then
// refuse every later update.
const int kMaxSelfUpdateRepeats = 3;

// The run's context for the alternative servers.
struct GetServerContext {
    // The run's own request array, so an alternative server's QkuUpdateEx writes its new versions
    // where successSummary later reads them.
    UQComponentInfo *request;
    int32_t count;
    UQSrcInfo *srcInfo;
    uint32_t option;  // without the https bit
    QkuProgressCallback *callback;
    int32_t callbackValue;
    QkuContext context;
    int32_t result;  // -55 until a server was tried
    // Components of the run, used for the failure text and the event of each server tried.
    uint16_t mask;
    bool scheduled;
};

// Logs under the given function label only while g_dbglog is set; the format arguments are checked
// like printf's.
void trace(const char *fn, const char *format, ...) VNLX_PRINTF(2, 3);
void trace(const char *fn, const char *format, ...)
{
    if (!g_dbglog)
        return;
    va_list ap;
    va_start(ap, format);
    std::string text = dbglogFormat(format, ap);
    va_end(ap);
    g_dbglog->debugLog(fn, text);
}

// Like trace() but through errorLog, which takes no function label, so callers put the label into
// the format themselves.
void error(const char *format, ...) VNLX_PRINTF(1, 2);
void error(const char *format, ...)
{
    if (!g_dbglog)
        return;
    va_list ap;
    va_start(ap, format);
    std::string text = dbglogFormat(format, ap);
    va_end(ap);
    g_dbglog->errorLog(text.c_str());
}

// Replaces a text of a configuration record (malloc'd, owned by CConfig).
// On a failed allocation the old text stays.
void replaceText(char **field, const char *text)
{
    // A null text becomes an empty copy, so a field that was replaced once is never null
    // afterwards.
    char *copy = strdup(text ? text : "");
    if (!copy)
        return;
    free(*field);
    *field = copy;
}

bool isHttps(const char *url)
{
    return url && strncmp(url, "https", 5) == 0;
}

// The four results that count as no failure; the self-update result is left out because each
// caller treats it on its own.
bool isNonFailure(int ret)
{
    return ret == QKU_RESULT_SUCCESS || ret == QKU_RESULT_NOTHING_TO_UPDATE ||
           ret == QKU_RESULT_PATCH_IN_PROGRESS || ret == QKU_RESULT_ENGINE_OLDER;
}

// Zeroed first and cut at the last byte, so the message prints as text even if the library leaves
// it unterminated.
void logLastError(const char *fn, QkuContext context)
{
    UQLastError last;
    memset(&last, 0, sizeof last);
    QkuGetLastError(&last, context);
    last.message[sizeof last.message - 1] = '\0';
    trace(fn, "brief = %d", last.brief);
    trace(fn, "detail = %d", last.detail);
    trace(fn, "message = %s", last.message);
}

// "message(source)" for the failure event.
std::string withSource(const char *message, const char *source)
{
    char text[kMessageSize];
    snprintf(text, sizeof text, "%s(%s)", message, source ? source : "");
    return text;
}

// What the shell command `echo "<message>" > update_error.txt` leaves: the
// message and a line end. Written directly, so no result text ever passes
// through a shell.
void echoIntoErrorFile(const char *message)
{
    WriteUpdateError((std::string(message) + "\n").c_str());
}

bool exists(const char *path)
{
    return access(path, F_OK) == 0;
}

// Zeroes all entries, then fills the four known ones from the product record; every entry shares
// the one dst pointer. A null engine version is read as empty text.
void fillRequest(UQComponentInfo *request, const UQInfo *uq, UQDstInfo *dst, uint16_t mask)
{
    memset(request, 0, sizeof(UQComponentInfo) * UQ_REQUEST_ENTRIES);
    UQComponentInfo &virus = request[UQ_ENTRY_VIRUS_PATTERN];
    virus.kind = UQ_KIND_PATTERN;
    virus.type = uq->PatternType;
    virus.currentVersion.number = static_cast<uint32_t>(uq->PatternVersion);
    UQComponentInfo &engine = request[UQ_ENTRY_ENGINE];
    engine.kind = UQ_KIND_ENGINE;
    engine.type = uq->EngineType;
    engine.currentVersion = QkuMakeVersionBuild(uq->EngineVersion ? uq->EngineVersion : "");
    engine.language = uq->Language;
    engine.platform = uq->Platform;
    UQComponentInfo &product = request[UQ_ENTRY_PRODUCT];
    product.kind = UQ_KIND_PRODUCT;
    product.type = uq->ProductType;
    product.currentVersion.number = static_cast<uint32_t>(uq->ProductVersion);
    product.language = uq->Language;
    product.platform = uq->Platform;
    UQComponentInfo &spyware = request[UQ_ENTRY_SPYWARE_PATTERN];
    spyware.kind = UQ_KIND_PATTERN;
    spyware.type = uq->SsaptnType;
    spyware.currentVersion.number = static_cast<uint32_t>(uq->SsaptnVersion);

    // Each bits[i] decides the state of request[i], so this table must list the masks in the index
    // order of the UQ_ENTRY_* constants.
    const uint16_t bits[UQ_REQUEST_ENTRIES] = {UPDATE_MASK_VIRUS_PATTERN, UPDATE_MASK_ENGINE,
                                               UPDATE_MASK_PRODUCT, UPDATE_MASK_SPYWARE_PATTERN};
    for (int i = 0; i < UQ_REQUEST_ENTRIES; i++) {
        request[i].state = (mask & bits[i]) ? UQ_STATE_UPDATE : UQ_STATE_SKIP;
        request[i].dstInfo = dst;
    }
}

// Only logs; it changes neither the mask nor the request.
void logSkippedComponents(uint16_t mask)
{
    trace(kUpdateFn,
          "compents need to update = 0x%x, mask: vir_ptn = 0x%x, engine = 0x%x, spw_ptn = 0x%x",
          mask, UPDATE_MASK_VIRUS_PATTERN, UPDATE_MASK_ENGINE, UPDATE_MASK_SPYWARE_PATTERN);
    if (!(mask & UPDATE_MASK_VIRUS_PATTERN))
        trace(kUpdateFn, "virus pattern need no update");
    if (!(mask & UPDATE_MASK_ENGINE))
        trace(kUpdateFn, "engine need no update");
    if (!(mask & UPDATE_MASK_PRODUCT))
        trace(kUpdateFn, "product need no update");
    if (!(mask & UPDATE_MASK_SPYWARE_PATTERN))
        trace(kUpdateFn, "spyware pattern need no update");
}

// The success event's text: the old and new versions of the components in
// the mask; also sets the one-shot flags of the components that changed.
std::string successSummary(const UQComponentInfo *request, uint16_t mask)
{
    // The old versions come from the request as filled by fillRequest, the new ones from what
    // QkuUpdateEx wrote back into it.
    char oldPattern[kPatternTextSize] = "", newPattern[kPatternTextSize] = "";
    char oldSpyware[kPatternTextSize] = "", newSpyware[kPatternTextSize] = "";
    char oldEngine[kEngineTextSize] = "", newEngine[kEngineTextSize] = "";
    FormatPatternVersion(oldPattern, kPatternTextSize,
                         request[UQ_ENTRY_VIRUS_PATTERN].currentVersion.number);
    FormatPatternVersion(newPattern, kPatternTextSize,
                         request[UQ_ENTRY_VIRUS_PATTERN].newVersion.number);
    FormatPatternVersion(oldSpyware, kPatternTextSize,
                         request[UQ_ENTRY_SPYWARE_PATTERN].currentVersion.number);
    FormatPatternVersion(newSpyware, kPatternTextSize,
                         request[UQ_ENTRY_SPYWARE_PATTERN].newVersion.number);
    QkuMakeVersionBuildString(request[UQ_ENTRY_ENGINE].currentVersion, oldEngine,
                              kEngineTextSize);
    QkuMakeVersionBuildString(request[UQ_ENTRY_ENGINE].newVersion, newEngine, kEngineTextSize);
    // Terminated by hand in case the version text fills the buffer without a terminator.
    oldEngine[kEngineTextSize - 1] = '\0';
    newEngine[kEngineTextSize - 1] = '\0';
    trace(kUpdateFn,
          "oldEng = %s, newEng=%s, oldPattern = %s, newPattern = %s, strOldSpywPtnVer = %s, "
          "strNewSpywPtnVer = %s",
          oldEngine, newEngine, oldPattern, newPattern, oldSpyware, newSpyware);
    trace(kUpdateFn, "dInfo.nOption = 0x%x", mask);

    const bool virus = mask & UPDATE_MASK_VIRUS_PATTERN;
    const bool engine = mask & UPDATE_MASK_ENGINE;
    const bool spyware = mask & UPDATE_MASK_SPYWARE_PATTERN;
    char message[kMessageSize];
    // The branch follows only the virus, engine and spyware bits: a mask with virus and spyware
    // but no engine gives "Virus Pattern a to b, Spyware Pattern c to d".
    if (virus && engine && spyware)
        snprintf(message, sizeof message,
                 "Virus Pattern %s to %s, Spyware Pattern %s to %s, Engine %s to %s", oldPattern,
                 newPattern, oldSpyware, newSpyware, oldEngine, newEngine);
    else if (virus && engine)
        snprintf(message, sizeof message, "Virus Pattern %s to %s, Engine %s to %s", oldPattern,
                 newPattern, oldEngine, newEngine);
    else if (virus && spyware)
        snprintf(message, sizeof message, "Virus Pattern %s to %s, Spyware Pattern %s to %s",
                 oldPattern, newPattern, oldSpyware, newSpyware);
    else if (engine && spyware)
        snprintf(message, sizeof message, "Engine %s to %s, Spyware Pattern %s to %s", oldEngine,
                 newEngine, oldSpyware, newSpyware);
    else if (virus)
        snprintf(message, sizeof message, "Virus Pattern %s to %s", oldPattern, newPattern);
    else if (spyware)
        snprintf(message, sizeof message, "Spyware Pattern %s to %s", oldSpyware, newSpyware);
    else
        snprintf(message, sizeof message, "Engine %s to %s", oldEngine, newEngine);
    trace(kUpdateFn, "%s", message);

    // A flag is set only when its component was in the mask and its version text changed; nothing
    // here clears it again.
    if (engine && strcmp(oldEngine, newEngine) != 0) {
        g_engineUpdated = true;
        trace(kUpdateFn, "# Engine is updated from %s to %s", oldEngine, newEngine);
    }
    if (virus && strcmp(oldPattern, newPattern) != 0) {
        g_virusPatternUpdated = true;
        trace(kUpdateFn, "# Virus Pattern is updated from %s to %s", oldPattern, newPattern);
    }
    if (spyware && strcmp(oldSpyware, newSpyware) != 0) {
        g_spywarePatternUpdated = true;
        trace(kUpdateFn, "# Spyware Pattern is updated from %s to %s", oldSpyware, newSpyware);
    }
    return message;
}

} // namespace

CUpdate::CUpdate()
{
    if (g_dbglog)
        g_dbglog->writeLog(5, "%s: Enter", "CUpdate::CUpdate");
}

CUpdate::~CUpdate()
{
    if (g_dbglog)
        g_dbglog->writeLog(5, "%s: Enter", "CUpdate::~CUpdate");
}

uint16_t ParseUpdateArgument(const char *argument, std::string *source)
{
    source->clear();
    uint16_t mask = 0;
    bool haveSource = false;
    const std::string text = argument ? argument : "";
    size_t start = 0;
    // Runs once more after the last separator, so the text after it is read; it stops at start ==
    // size + 1.
    while (start <= text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string field = text.substr(start, end - start);
        start = end + 1;
        if (field.empty())
            continue;
        if (!haveSource) {
            *source = field;
            haveSource = true;
            continue;
        }
        trace(kArgumentFn, "pszType = %s", field.c_str());
        if (field == "UPDATE_PATTERN")
            mask |= UPDATE_MASK_VIRUS_PATTERN | UPDATE_MASK_SPYWARE_PATTERN;
        else if (field == "UPDATE_ENGINE")
            mask |= UPDATE_MASK_ENGINE;
        else if (field == "UPDATE_PRODUCT")
            mask |= UPDATE_MASK_PRODUCT;
        else
            error("%s: Invalid type!!", kArgumentFn);
    }
    return mask;
}

namespace {

// The configuration's update records and option word.
struct UpdateSettings {
    UQInfo *uq = nullptr;
    UQSrcInfo *src = nullptr;
    UQDstInfo *dst = nullptr;
    int option = 0;
};

UpdateSettings settingsOf(CConfig *config)
{
    UpdateSettings s;
    config->getUQInfo(&s.uq, &s.src, &s.dst, &s.option);
    return s;
}

} // namespace

// Takes the component mask from the scheduled or the manual option word and reports it through
// components before the run begins.
int CUpdate::update(CConfig *config, bool scheduled, int *components)
{
    UpdateSettings s = settingsOf(config);
    dInfo info;
    memset(&info, 0, sizeof info);
    // Only the low 16 bits are kept, since the mask is 16 bits wide.
    info.nOption = static_cast<uint16_t>(scheduled ? s.uq->ScheduledNOption : s.uq->ManualNOption);
    if (components)
        *components = info.nOption;
    return update(s.uq, s.src, s.dst, info, s.option, scheduled);
}

// An update driven by an argument text always counts as not scheduled.
int CUpdate::update(CConfig *config, const char *argument, int *components)
{
    UpdateSettings s = settingsOf(config);
    dInfo info;
    memset(&info, 0, sizeof info);
    std::string source;
    info.nOption = ParseUpdateArgument(argument, &source);
    if (components)
        *components = info.nOption;
    // An argument without a source keeps the configured one.
    if (!source.empty()) {
        // This changes the configuration's own source record, so the new source is still in place
        // after this run.
        replaceText(&s.src->source, source.c_str());
        trace(kUpdateFn, "new UQ source = %s", s.src->source);
        // The option bits that depend on the source follow the one used.
        s = settingsOf(config);
    }
    return update(s.uq, s.src, s.dst, info, s.option, false);
}

namespace {

// The run's own copy of the source settings. The managed server's takeover
// and the unscrambled proxy password live only here, so the configuration
// keeps the password as stored and every run (a scheduled update's retries
// among them) starts from the same settings.
class RunSource {
public:
    // The struct is copied and then its six text pointers are swapped for copies of its own; null
    // texts become empty ones. Copying is deleted because two owners would free the same texts.
    explicit RunSource(const UQSrcInfo &configured) : m_info(configured)
    {
        for (char **field : fields())
            *field = strdup(*field ? *field : "");
    }
    ~RunSource()
    {
        for (char **field : fields())
            free(*field);
    }
    RunSource(const RunSource &) = delete;
    RunSource &operator=(const RunSource &) = delete;
    UQSrcInfo *get() { return &m_info; }

private:
    // The six texts this object owns. A text field that the run replaces but that is missing here
    // would make replaceText free the configuration's string.
    std::array<char **, 6> fields()
    {
        return {&m_info.source,         &m_info.source_username, &m_info.source_password,
                &m_info.proxy_username, &m_info.proxy_password,  &m_info.proxy};
    }
    UQSrcInfo m_info;
};

} // namespace

// Each attempt fills the request, settles credentials and proxy, calls QkuUpdateEx, tries the
// listed servers on failure, waits for the finish marker and writes the events. Only a self-update
// result repeats the attempt; the context and library are released once, at the end.
int CUpdate::update(UQInfo *uq, UQSrcInfo *configured, UQDstInfo *dst, dInfo info, int option,
                    bool scheduled)
{
    trace(kUpdateFn, "Enter");
    RunSource runSource(*configured);
    UQSrcInfo *src = runSource.get();
    // Markers left by the last run are removed, so the wait below reacts only to this run's files.
    unlink(VNLX_UPDATE_PROGRESS_FILE);
    unlink(VNLX_UPDATE_ERROR_FILE);
    unlink(VNLX_UQ_CHECKFINISH);
    if (uq->KeepUQLog == 0) {
        unlink(VNLX_UQ_DUMP_FILE);
        unlink(VNLX_UQ_DUMP_HTM_FILE);
        // A fixed text: nothing from outside reaches the shell.
        if (system("rm -r -f " VNLX_UQ_TEMP_DIR "/*") == -1)
            trace(kUpdateFn, "cannot empty %s", VNLX_UQ_TEMP_DIR);
    }

    // Any value but 1 ends the run with -1 before a context exists, so there is nothing to
    // release.
    if (LoadUpdateLibrary(VNLX_ROOT_DIR) != 1) {
        error("dlopen() libqkupdraft.so error");
        const char *why = dlerror();
        error("%s", why ? why : "");
        return -1;
    }
    const QkuContext context = QkuCreateContext(0);

    const uint16_t mask = info.nOption;
    // Option bits are only added, never removed, so a SOCKS bit set in one attempt stays for the
    // repeats.
    uint32_t word = static_cast<uint32_t>(option);
    // First line of the finish marker; kept across attempts and read again after the loop for the
    // default-extension step.
    char completion[kCompletionSize] = "";
    bool passwordPlain = false;
    UQComponentInfo request[UQ_REQUEST_ENTRIES];
    int ret;
    int selfUpdateRepeats = 0;
    do {
        if (selfUpdateRepeats > 0) {
            // The markers of the attempt before would end this attempt's
            // wait at once and show its text.
            unlink(VNLX_UQ_CHECKFINISH);
            unlink(VNLX_UPDATE_ERROR_FILE);
        }
        fillRequest(request, uq, dst, mask);

        CMUpdateInfo cm;
        cm.update_url = src->source ? src->source : "";
        // On true, the managed server's credentials, proxy and port replace the run's copies;
        // otherwise the configured proxy password is made plain and the source login is cleared.
        if (CheckUpdateSource(&cm)) {
            replaceText(&src->source_username, cm.iis_usr.c_str());
            replaceText(&src->source_password, cm.iis_pwd.c_str());
            replaceText(&src->proxy, cm.proxy_addr.c_str());
            replaceText(&src->proxy_username, cm.proxy_user.c_str());
            replaceText(&src->proxy_password, cm.proxy_pwd.c_str());
            src->useProxy = cm.usepxy;
            src->proxy_port = cm.proxy_port;
            if (cm.proxy_type == "socks4" || cm.proxy_type == "socks5")
                word |= OPTION_SOCKS;
        } else {
            // Once per run: a repeated attempt already has it plain. The
            // product stores its proxy password escaped.
            if (!passwordPlain)
                replaceText(&src->proxy_password,
                            UnEscapeHighBytes(decrypt_password(
                                                  src->proxy_password ? src->proxy_password : "",
                                                  true))
                                .c_str());
            passwordPlain = true;
            replaceText(&src->source_username, "");
            replaceText(&src->source_password, "");
            trace(kUpdateFn, "iProxyType=%d", src->ProxyType);
            if (src->ProxyType == 1 || src->ProxyType == 2)
                word |= OPTION_SOCKS;
        }
        // dst is not copied, so these blanks land in the configuration's own records.
        replaceText(&dst->reserved1, "");
        replaceText(&dst->reserved2, "");

        // A mask with none of the four bits ends here and releases the context and library itself,
        // because it skips the tail after the loop.
        if (!(mask & (UPDATE_MASK_VIRUS_PATTERN | UPDATE_MASK_ENGINE | UPDATE_MASK_PRODUCT |
                      UPDATE_MASK_SPYWARE_PATTERN))) {
            error("ret NO NEED =%d", QKU_RESULT_NOTHING_TO_UPDATE);
            QkuReleaseContext(context);
            UnloadUpdateLibrary();
            return QKU_RESULT_NOTHING_TO_UPDATE;
        }

        logSkippedComponents(mask);
        word |= NO_WAITING_RESULT;
        // The install root: the program runs from the program directory
        // below it. Named absolutely so that repeated attempts stay there.
        if (chdir(VNLX_ROOT_DIR) != 0)
            trace(kUpdateFn, "cannot change to %s", VNLX_ROOT_DIR);

        // The https bit is worked out for each call from the current source and is never stored in
        // word, so each alternative server decides it again.
        ret = QkuUpdateEx(request, UQ_REQUEST_ENTRIES, src,
                          word | (isHttps(src->source) ? QKU_OPTION_HTTPS : 0u), Progress_Callback,
                          0, context);
        logLastError(kUpdateFn, context);
        trace(kUpdateFn, "ret from QkuUpdateEx=%d", ret);

        char message[kMessageSize];
        // On failure the event, and a mail for pattern updates, come first; then every listed
        // server is offered to GetServer_Callback. result stays negative when none was tried, so
        // ret keeps the first failure; otherwise the last server's result replaces it.
        if (!isNonFailure(ret) && ret != QKU_RESULT_SELF_UPDATED) {
            message[0] = '\0';
            UQCheckRetCode(static_cast<unsigned>(ret), message, kMessageSize, mask);
            WriteUpdateSystemLog(UPDATE_EVENT_FAIL, withSource(message, src->source).c_str(),
                                 scheduled, mask);
            if (mask & (UPDATE_MASK_VIRUS_PATTERN | UPDATE_MASK_SPYWARE_PATTERN))
                MailNotificationPtnUpdateFail("Reserved");
            GetServerContext servers = {request, UQ_REQUEST_ENTRIES, src, word, Progress_Callback,
                                        0, context, -55, mask, scheduled};
            QkuGetServer(GetServer_Callback, &servers);
            trace(kUpdateFn, "before reset ret from QkuGetServer, ret=%d", ret);
            if (servers.result >= 0)
                ret = servers.result;
            trace(kUpdateFn, "after reset ret from QkuGetServer, ret=%d", ret);
        }

        // The library replaced itself: not a failure, the attempt is
        // repeated at once with the same binding and context.
        if (ret == QKU_RESULT_SELF_UPDATED) {
            // With at most 3 repeats there are 4 attempts; a fourth self-update result leaves the
            // loop, and the run returns that result.
            if (selfUpdateRepeats == kMaxSelfUpdateRepeats) {
                error("%s: the update library replaced itself %d times in a row, update "
                      "stopped, ret=%d",
                      kUpdateFn, selfUpdateRepeats + 1, ret);
                break;
            }
            selfUpdateRepeats++;
            continue;
        }

        // Polls once a second for up to WaitingTime seconds: the finish marker, whose first line
        // goes into completion, or the error file ends the wait. There is no wait when nothing was
        // to be updated.
        if (ret != QKU_RESULT_NOTHING_TO_UPDATE && uq->WaitingTime != 0) {
            for (int i = 0; i < uq->WaitingTime; i++) {
                if (exists(VNLX_UQ_CHECKFINISH)) {
                    if (FILE *marker = fopen(VNLX_UQ_CHECKFINISH, "r")) {
                        if (!fgets(completion, sizeof completion, marker))
                            completion[0] = '\0';
                        fclose(marker);
                    }
                    break;
                }
                if (exists(VNLX_UPDATE_ERROR_FILE))
                    break;
                sleep(1);
            }
        }

        // The result code alone is not enough: the finish marker must contain "success".
        const bool completed = strstr(completion, "success") != nullptr;
        // A success result without such a marker writes nothing; patch-in-progress without it goes
        // to the next branch as not completed; engine-older without it goes to the last branch and
        // only fills the error file.
        if ((ret == QKU_RESULT_SUCCESS || ret == QKU_RESULT_PATCH_IN_PROGRESS ||
             ret == QKU_RESULT_ENGINE_OLDER) &&
            completed) {
            WriteUpdateTimeRecord();
            const std::string summary = successSummary(request, mask);
            WriteUpdateSystemLog(UPDATE_EVENT_SUCCESS, summary.c_str(), scheduled, mask);
        } else if (ret == QKU_RESULT_NOTHING_TO_UPDATE || ret == QKU_RESULT_PATCH_IN_PROGRESS) {
            WriteUpdateTimeRecord();
            message[0] = '\0';
            UQCheckRetCode(static_cast<unsigned>(ret), message, kMessageSize, mask);
            WriteUpdateSystemLog(ret == QKU_RESULT_NOTHING_TO_UPDATE ? UPDATE_EVENT_SUCCESS
                                                                     : UPDATE_EVENT_NOT_COMPLETED,
                                 message, scheduled, mask);
            echoIntoErrorFile(message);
        } else if (ret != QKU_RESULT_SUCCESS) {
            message[0] = '\0';
            UQCheckRetCode(static_cast<unsigned>(ret), message, kMessageSize, mask);
            echoIntoErrorFile(message);
        }
    } while (ret == QKU_RESULT_SELF_UPDATED);

    // Released once after all attempts; the dump files and the library file then get tight modes.
    QkuReleaseContext(context);
    UnloadUpdateLibrary();
    chmod(VNLX_UQ_DUMP_FILE, 0600);
    chmod(VNLX_UQ_DUMP_HTM_FILE, 0600);
    chmod(VNLX_DEEDKIT_LIB, 0500);
    // Marks the progress file as full, whatever the result.
    WriteProgress(10);

    // The default-extension script runs on success even without the marker, but on
    // patch-in-progress only when the marker said success.
    if (ret == QKU_RESULT_SUCCESS ||
        (ret == QKU_RESULT_PATCH_IN_PROGRESS && strstr(completion, "success") != nullptr)) {
        // A fixed path: nothing from outside reaches the shell.
        if (system(VNLX_SETQKDEFAULTEXT) == -1)
            trace(kUpdateFn, "cannot run %s", VNLX_SETQKDEFAULTEXT);
    }
    return ret;
}

// Maps the library's status codes to progress steps 1 to 8; other codes write nothing. Step 10 is
// written when the run ends.
int32_t Progress_Callback(uint32_t status, uint32_t, int32_t)
{
    int step = 0;
    switch (status) {
    case 1: step = 1; break;
    case 4: step = 2; break;
    case 5: step = 3; break;
    case 6: step = 5; break;
    case 7: step = 6; break;
    case 8: step = 7; break;
    case 11: step = 8; break;
    default: break;
    }
    if (step != 0)
        WriteProgress(step);
    return 1;
}

// Null URLs return 1 and the built-in servers are skipped with 0; any other server gets a full
// attempt with the run's request, options and context.
int32_t GetServer_Callback(const char *serverUrl, void *context)
{
    GetServerContext *c = static_cast<GetServerContext *>(context);
    if (!serverUrl)
        return 1;
    const char *url = serverUrl;
    for (const char *builtIn : kBuiltInServers)
        if (strcmp(url, builtIn) == 0)
            return 0;

    // Markers of the earlier attempt are removed so the run's wait reads this server's outcome.
    unlink(VNLX_UQ_CHECKFINISH);
    unlink(VNLX_UPDATE_ERROR_FILE);
    char *own = c->srcInfo->source;
    // The URL is borrowed, so the run's own text must be back before returning: RunSource frees
    // this field.
    c->srcInfo->source = const_cast<char *>(url);
    const int32_t ret =
        QkuUpdateEx(c->request, c->count, c->srcInfo,
                    c->option | (isHttps(url) ? QKU_OPTION_HTTPS : 0u), c->callback,
                    c->callbackValue, c->context);
    c->result = ret;
    trace(kServerFn, "inside callback ret=%d", ret);
    logLastError(kServerFn, c->context);
    c->srcInfo->source = own;

    // A library that replaced itself is no failure of this server; the run
    // repeats its attempt on the stored result.
    if (isNonFailure(ret) || ret == QKU_RESULT_SELF_UPDATED)
        return 0;
    char message[kMessageSize] = "";
    CUpdate::UQCheckRetCode(static_cast<unsigned>(ret), message, kMessageSize, c->mask);
    WriteUpdateSystemLog(UPDATE_EVENT_FAIL, withSource(message, url).c_str(), c->scheduled,
                         c->mask);
    return 1;
}

// Clamps the step to 1..10 and writes that many leading digits: 3 gives "123", 10 gives
// "1234567890", 0 or less gives "1".
void WriteProgress(int step)
{
    if (step < 1)
        step = 1;
    if (step > 10)
        step = 10;
    // Replaced whole: the web console reads the file while the run goes on.
    replaceFileText(VNLX_UPDATE_PROGRESS_FILE, std::string("1234567890", static_cast<size_t>(step)));
}

void WriteUpdateTimeRecord()
{
    // Writers take turns through a lock file of its own that stays in
    // place, so that the lock still means something although the record
    // is replaced whole. Anything but a regular file there (a pipe would
    // hold the run for ever) leaves the record written without the lock:
    // replaced whole, it is never cut short, and the update it records did
    // happen.
    const int lock = openWorkFile(VNLX_UPDATE_TIME_RECORD_LOCK, O_WRONLY | O_CREAT, 0600);
    if (lock < 0)
        error("cannot use the lock %s: %s", VNLX_UPDATE_TIME_RECORD_LOCK, strerror(errno));
    // lockf with F_LOCK waits until the lock is free; if the lock is not taken, the record is
    // still written, just without it.
    const bool locked = lock >= 0 && lockf(lock, F_LOCK, 0) == 0;
    char text[32];
    // Seconds since the epoch as decimal text.
    snprintf(text, sizeof text, "%ld", static_cast<long>(time(nullptr)));
    replaceFileText(VNLX_UPDATE_TIME_RECORD_FILE, text);
    if (locked)
        lockf(lock, F_ULOCK, 0);
    if (lock >= 0)
        close(lock);
}
