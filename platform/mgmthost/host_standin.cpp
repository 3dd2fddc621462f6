/*
 * Implements, for module tests, the agent-host entry points a command module calls: message
 * handles, actions, encryption, profile files, the agent, time, product control and the
 * configuration file. Everything works against one shared MgmtHostState, which records calls, sent
 * messages and sleeps, counts open handles, and holds the results and failures a test injects. A
 * mutex guards that state because commands may run on several threads, while mgmtHost() hands it
 * out unguarded for the driver to fill before a run and read afterwards. Time is virtual:
 * CApr::Sleep advances a millisecond clock and fires due scheduled actions, which set a tracking
 * slot or raise the abort flag. Configuration calls act on a real file at the Configurator's path,
 * with a ".bak" copy used by backup and rollback.
 */
#include "platform/mgmthost/mgmthost.h"
#include "mgmtmodule/host_api.h"

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

static MgmtHostState s_state;
// Guards s_state against commands running on several threads.
static std::mutex s_lock;
// Wakes threads waiting inside checkUpdateProcess whenever another caller arrives.
static std::condition_variable s_arrivals;
// How many callers have entered the gathering wait in checkUpdateProcess since the last reset.
static int s_checkUpdateInside = 0;

typedef std::lock_guard<std::mutex> HostLock;

static void recordCall(const std::string &call)
{
    HostLock lock(s_lock);
    // Takes s_lock itself, and std::mutex is not recursive, so it must never be called while the
    // lock is already held.
    s_state.calls.push_back(call);
}

MgmtHostState &mgmtHost()
{
    // Returns the state without taking the lock, so reads and writes through this reference are
    // unguarded.
    return s_state;
}

void mgmtHostReset()
{
    HostLock lock(s_lock);
    s_checkUpdateInside = 0;
    // The slot pointer survives the reset: it points at the loaded module's cmd_track_states,
    // looked up once after loading.
    int *slots = s_state.trackStates;
    s_state = MgmtHostState();
    s_state.trackStates = slots;
    // Clears the abort flag so the next active run does not end at once.
    recv_cmagent_abort = 0;
}

// ---- messages ---------------------------------------------------------------

void *mgmtHostNewMessage()
{
    void *h = nullptr;
    // The create result is ignored; an injected create failure shows up as a null handle.
    En_Msg_CreateHandle(&h);
    return h;
}

HostMessage *mgmtHostMessage(void *handle)
{
    return static_cast<HostMessage *>(handle);
}

int En_Msg_CreateHandle(void **handle)
{
    if (!handle)
        return -1;
    HostLock lock(s_lock);
    // Each call while createFailures is positive uses up one injected failure, so a value of 2
    // fails exactly the next two creates.
    if (s_state.createFailures > 0) {
        s_state.createFailures--;
        *handle = nullptr;
        return -1;
    }
    *handle = new HostMessage;
    s_state.openHandles++;
    return 0;
}

int En_Msg_CloseHandle(void *handle)
{
    if (!handle)
        return -1;
    // openHandles rises on each create and falls on each close, so a non-zero count after a run
    // shows handles left open or closed twice.
    delete static_cast<HostMessage *>(handle);
    HostLock lock(s_lock);
    s_state.openHandles--;
    return 0;
}

// A message call without a message is the caller's fault; it is recorded
// so tests can tell.
static const char NULL_HANDLE_CALL[] = "message call with a null handle";

int En_Msg_Send(void *agent, void *handle, int a, int b)
{
    // Recorded even when the agent handle is also wrong, so the caller's mistake is never hidden.
    if (!handle)
        recordCall(NULL_HANDLE_CALL);
    // Only CMAgent::m_hHandle, the address of s_state, is accepted as the agent.
    if (agent != CMAgent::m_hHandle || !handle)
        return -1;
    HostLock lock(s_lock);
    // An injected non-zero send result is returned without recording the message.
    if (s_state.sendResult != 0)
        return s_state.sendResult;
    SentRecord record;
    record.a = a;
    record.b = b;
    // The items are copied, so the record stays valid after the handle is closed.
    record.items = static_cast<HostMessage *>(handle)->items;
    s_state.sent.push_back(record);
    return 0;
}

int En_Msg_Pop_Blob(void *handle, unsigned *id, unsigned *type, const unsigned char **value,
                    unsigned *size)
{
    {
        HostLock lock(s_lock);
        s_state.popCalls++;
        // popCalls counts every call, failed ones included; for example with popFailureLimit 2,
        // calls 1 and 2 return popFailure and call 3 onward returns EN_MSG_NO_MORE_ITEMS.
        if (s_state.popFailure != 0)
            return s_state.popCalls > s_state.popFailureLimit ? EN_MSG_NO_MORE_ITEMS
                                                               : s_state.popFailure;
    }
    HostMessage *m = static_cast<HostMessage *>(handle);
    // popNext is a cursor, so items come back once each, in push order.
    if (!m || m->popNext >= m->items.size())
        return EN_MSG_NO_MORE_ITEMS;
    const HostItem &item = m->items[m->popNext++];
    *id = item.id;
    *type = item.type;
    *value = item.null || item.bytes.empty() ? nullptr : item.bytes.data();
    *size = (unsigned)item.bytes.size();
    return 0;
}

static int push(void *handle, unsigned id, unsigned type, const void *value, size_t size,
                bool blob = false)
{
    HostMessage *m = static_cast<HostMessage *>(handle);
    if (!m) {
        recordCall(NULL_HANDLE_CALL);
        return -1;
    }
    HostItem item;
    item.id = id;
    item.type = type;
    item.blob = blob;
    // null keeps a missing value distinct from an empty one.
    item.null = value == nullptr;
    if (value)
        item.bytes.assign((const unsigned char *)value, (const unsigned char *)value + size);
    m->items.push_back(item);
    return 0;
}

int En_Msg_Push_WString(void *handle, unsigned id, const wchar_t *value)
{
    // The size includes the terminating wide NUL; with a 4-byte wchar_t, L"ab" stores 12 bytes.
    return push(handle, id, Type_WString, value, value ? (wcslen(value) + 1) * sizeof(wchar_t) : 0);
}

int En_Msg_Push_Int16(void *handle, unsigned id, short value)
{
    return push(handle, id, Type_Int16, &value, sizeof value);
}

int En_Msg_Push_UInt16(void *handle, unsigned id, unsigned short value)
{
    return push(handle, id, Type_UInt16, &value, sizeof value);
}

int En_Msg_Push_Int32(void *handle, unsigned id, int value)
{
    return push(handle, id, Type_Int32, &value, sizeof value);
}

int En_Msg_Push_UInt32(void *handle, unsigned id, unsigned value)
{
    return push(handle, id, Type_UInt32, &value, sizeof value);
}

int En_Msg_Push_Byte(void *handle, unsigned id, const unsigned char *value, unsigned count)
{
    // count is ignored when value is null, giving a null item with no bytes.
    return push(handle, id, Type_Byte, value, value ? count : 0);
}

int En_Msg_Push_Blob(void *handle, unsigned id, unsigned type, const void *value,
                     unsigned length)
{
    // The blob flag makes mgmtHostDescribe print the raw bytes under the label "Blob" followed by
    // the type number.
    return push(handle, id, type, value, length, true);
}

int En_Msg_PushGroup(void *handle, unsigned id, short open)
{
    HostMessage *m = static_cast<HostMessage *>(handle);
    if (!m) {
        recordCall(NULL_HANDLE_CALL);
        return -1;
    }
    HostItem item;
    // Group brackets carry only their kind and id, with no type or bytes.
    item.kind = open ? HostItem::GroupOpen : HostItem::GroupClose;
    item.id = id;
    m->items.push_back(item);
    return 0;
}

// Encodes each wide character by code-point range, stopping at n or at the first NUL; for example
// 0xE9 falls in the two-byte range and becomes 0xC0|0x03 = 0xC3 followed by 0x80|0x29 = 0xA9.
static std::string utf8(const wchar_t *w, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && w[i]; i++) {
        uint32_t c = (uint32_t)w[i];
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xc0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += (char)(0xe0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        } else {
            out += (char)(0xf0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3f));
            out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        }
    }
    return out;
}

template <typename T> static std::string numberText(const HostItem &item)
{
    T v = 0;
    // An item shorter than the type prints "(short)" instead of reading past its bytes.
    if (item.bytes.size() < sizeof v)
        return "(short)";
    memcpy(&v, item.bytes.data(), sizeof v);
    return std::to_string(v);
}

std::vector<std::string> mgmtHostDescribe(const std::vector<HostItem> &items)
{
    // Indexed by the item's type code: codes below 8 print a name, larger ones print the number
    // itself.
    static const char *names[] = {"?", "String", "WString", "Byte", "Int16",
                                  "UInt16", "Int32", "UInt32"};
    std::vector<std::string> lines;
    for (const HostItem &item : items) {
        std::string id = std::to_string(item.id);
        if (item.kind == HostItem::GroupOpen) {
            lines.push_back("{ " + id);
            continue;
        }
        if (item.kind == HostItem::GroupClose) {
            lines.push_back("} " + id);
            continue;
        }
        std::string type = item.blob ? "Blob" + std::to_string(item.type)
                           : item.type < 8 ? names[item.type] : std::to_string(item.type);
        std::string value;
        if (item.null) {
            value = "(null)";
        } else if (item.blob || item.type == Type_String) {
            value.assign(item.bytes.begin(), item.bytes.end());
        } else if (item.type == Type_WString) {
            // The extra zero element guarantees termination, and trailing bytes short of a whole
            // character are dropped; 10 bytes with a 4-byte wchar_t copy 2 characters into a
            // 3-element vector.
            std::vector<wchar_t> w(item.bytes.size() / sizeof(wchar_t) + 1, L'\0');
            memcpy(w.data(), item.bytes.data(), item.bytes.size() / sizeof(wchar_t) * sizeof(wchar_t));
            value = utf8(w.data(), w.size());
        } else if (item.type == Type_Byte) {
            // A Byte item shows only its first byte.
            value = item.bytes.empty() ? "(empty)" : std::to_string(item.bytes[0]);
        } else if (item.type == Type_Int16) {
            value = numberText<int16_t>(item);
        } else if (item.type == Type_UInt16) {
            value = numberText<uint16_t>(item);
        } else if (item.type == Type_Int32) {
            value = numberText<int32_t>(item);
        } else if (item.type == Type_UInt32) {
            value = numberText<uint32_t>(item);
        }
        // Each item becomes one "<id> <type> <value>" line; a type matching none of the branches
        // above gets an empty value.
        lines.push_back(id + " " + type + " " + value);
    }
    return lines;
}

// ---- actions and protection ----------------------------------------------

int En_Action_Info(void *agent, int code, void *p1, void *p2)
{
    // Any other agent is refused before anything is recorded.
    if (agent != CMAgent::m_hHandle)
        return -1;
    std::string call = "En_Action_Info(" + std::to_string(code) + ")";
    HostLock lock(s_lock);
    switch (code) {
    case Query_GUID:
        if (s_state.hasGuid && p1) {
            // The GUID is handed out in a new[] buffer with its terminator, and the length written
            // through p2 excludes the terminator; without a GUID, p1 is left untouched.
            char *text = new char[s_state.guid.size() + 1];
            memcpy(text, s_state.guid.c_str(), s_state.guid.size() + 1);
            *static_cast<char **>(p1) = text;
            if (p2)
                *static_cast<int *>(p2) = (int)s_state.guid.size();
        }
        break;
    case Set_ProductID:
        // The product id is read as a short and appended to the recorded call.
        if (p1)
            call += " " + std::to_string(*static_cast<short *>(p1));
        break;
    case Set_ComputerName:
        if (p1) {
            const wchar_t *w = static_cast<const wchar_t *>(p1);
            call += " " + utf8(w, wcslen(w));
        }
        break;
    default:
        break;
    }
    // Every accepted call is recorded, unknown codes included.
    s_state.calls.push_back(call);
    return 0;
}

// The stand-in's protection: the text reversed inside "ENC()".
int En_Encrypt_Str(const char *in, char *out, int size)
{
    // The result is the text reversed inside "ENC()": "abc" becomes "ENC(cba)", 8 characters, so
    // size must be at least 9.
    if (!in || !out || size <= 0)
        return -1;
    {
        HostLock lock(s_lock);
        // Any encryptResult other than -1 replaces the whole operation.
        if (s_state.encryptResult != -1)
            return s_state.encryptResult;
    }
    std::string text(in);
    std::string enc = "ENC(" + std::string(text.rbegin(), text.rend()) + ")";
    // Greater-or-equal leaves room for the terminating NUL; the return value is the length without
    // it.
    if ((int)enc.size() >= size)
        return -1;
    memcpy(out, enc.c_str(), enc.size() + 1);
    return (int)enc.size();
}

// ---- profiles: "[section]" / "key=value" lines ------------------------------

static bool readLines(const char *file, std::vector<std::string> *lines)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is stripped so files with CRLF line ends match like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines->push_back(line);
    }
    return true;
}

static bool findKey(const std::vector<std::string> &lines, const char *section, const char *key,
                    size_t *at, size_t *sectionEnd, bool *sectionFound)
{
    // A section runs from its header to the next line starting with '['; the first matching key
    // within it wins, and a key matches only when it is exactly the text before the first '=',
    // spaces included.
    std::string header = std::string("[") + section + "]";
    bool in = false;
    *sectionFound = false;
    *sectionEnd = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (!l.empty() && l[0] == '[') {
            if (in) {
                *sectionEnd = i;
                // On a miss, sectionEnd is the index of the header that closes the first matching
                // section; for ["[a]", "x=1", "[b]"], section a and key y give false, found true
                // and sectionEnd 2.
                return false;
            }
            in = l == header;
            *sectionFound = *sectionFound || in;
            continue;
        }
        size_t eq = l.find('=');
        if (in && eq != std::string::npos && l.compare(0, eq, key) == 0 && eq == strlen(key)) {
            *at = i;
            return true;
        }
    }
    return false;
}

static bool profileValue(const char *section, const char *key, const char *file, std::string *value)
{
    std::vector<std::string> lines;
    if (!section || !key || !file || !readLines(file, &lines))
        return false;
    size_t at, end;
    bool found;
    if (!findKey(lines, section, key, &at, &end, &found))
        return false;
    *value = lines[at].substr(strlen(key) + 1);
    return true;
}

int En_Get_Private_Profile_String(const char *section, const char *key, char *buf, int size,
                                  const char *file)
{
    std::string value;
    if (!buf || size <= 0 || !profileValue(section, key, file, &value))
        return -1;
    // snprintf cuts a long value to size-1 characters and always terminates it.
    snprintf(buf, size, "%s", value.c_str());
    return 0;
}

int En_Get_Private_Profile_Int(const char *section, const char *key, int *value, const char *file)
{
    std::string text;
    if (!value || !profileValue(section, key, file, &text))
        return -1;
    *value = (int)strtol(text.c_str(), nullptr, 10);
    return 0;
}

int En_Write_Private_Profile_String(const char *section, const char *key, const char *value,
                                    const char *file)
{
    if (!section || !key || !value || !file)
        return -1;
    std::vector<std::string> lines;
    // An unreadable or missing file is treated as empty, so writing creates it from scratch.
    readLines(file, &lines);
    size_t at, end;
    bool found;
    std::string line = std::string(key) + "=" + value;
    if (findKey(lines, section, key, &at, &end, &found))
        lines[at] = line;
    else if (found)
        lines.insert(lines.begin() + end, line);
    else {
        lines.push_back(std::string("[") + section + "]");
        lines.push_back(line);
    }
    // The whole file is rewritten from the edited lines.
    std::ofstream out(file, std::ios::trunc);
    for (const std::string &l : lines)
        out << l << "\n";
    return out ? 0 : -1;
}

int En_Write_Private_Profile_Int(const char *section, const char *key, int value,
                                 const char *file)
{
    return En_Write_Private_Profile_String(section, key, std::to_string(value).c_str(), file);
}

// ---- agent, time --------------------------------------------------------------

volatile int recv_cmagent_abort = 0;
// The handle is only a token that send and action calls compare against.
void *CMAgent::m_hHandle = &s_state;

int CMAgent::GetPublicKeySSO()
{
    recordCall("CMAgent::GetPublicKeySSO()");
    return 0;
}

void CApr::Sleep(unsigned long ms)
{
    unsigned divisor;
    {
        HostLock lock(s_lock);
        s_state.sleeps.push_back(ms);
        divisor = s_state.realSleepDivisor;
    }
    // A divisor of 0 skips the real wait entirely; otherwise it scales it down, so 500 ms with a
    // divisor of 100 waits 5 ms, with s_lock released so other threads can run.
    if (divisor)
        usleep((useconds_t)(ms * 1000 / divisor));
    HostLock lock(s_lock);
    // The virtual clock always advances by the full ms, whatever the real wait was.
    s_state.nowMs += ms;
    std::vector<ScheduledAction> later;
    for (const ScheduledAction &a : s_state.schedule) {
        if (a.atMs > s_state.nowMs) {
            later.push_back(a);
        } else if (a.slot < 0) {
            // A negative slot marks the end of an active run: it raises the abort flag.
            recv_cmagent_abort = 1;
        } else if (s_state.trackStates) {
            // Another host thread's write: the module reads the slot atomically.
            __atomic_store_n(&s_state.trackStates[a.slot], a.state, __ATOMIC_SEQ_CST);
        }
    }
    // Due actions are dropped from the schedule, so each fires once.
    s_state.schedule = later;
}

int CApr::snprintf(char *buf, unsigned size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Returns vsnprintf's count: the full formatted length, even when the buffer cut it short.
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

// ---- product control ------------------------------------------------------------

ServiceManager *ServiceManager::instance()
{
    // Each call hands out a new object, which is not freed here.
    return new ServiceManager;
}

bool ServiceManager::enableRealtimeScan()
{
    recordCall("ServiceManager::enableRealtimeScan()");
    return s_state.realtimeResult;
}

bool ServiceManager::disableRealtimeScan()
{
    recordCall("ServiceManager::disableRealtimeScan()");
    return s_state.realtimeResult;
}

bool ServiceManager::startScanning()
{
    recordCall("ServiceManager::startScanning()");
    return true;
}

bool ServiceManager::stopScanning()
{
    recordCall("ServiceManager::stopScanning()");
    return true;
}

int ServiceManager::checkProcess(std::string name)
{
    recordCall("ServiceManager::checkProcess(" + name + ")");
    // Each positive count makes one check report the process as running, then counts down.
    if (s_state.manualScanChecksRunning > 0) {
        s_state.manualScanChecksRunning--;
        return 1;
    }
    return 0;
}

int ServiceManager::checkUpdateProcess()
{
    recordCall("ServiceManager::checkUpdateProcess()");
    // recordCall runs first, because it takes s_lock itself; the condition wait needs a
    // unique_lock.
    std::unique_lock<std::mutex> lock(s_lock);
    // With checkUpdateGathers 2, the first caller waits up to checkUpdateWaitMs; the second raises
    // the count to 2 and notifies, and both return, so a test can hold several threads inside this
    // call at once.
    if (s_state.checkUpdateGathers > 0) {
        s_checkUpdateInside++;
        s_arrivals.notify_all();
        s_arrivals.wait_for(lock, std::chrono::milliseconds(s_state.checkUpdateWaitMs),
                            [] { return s_checkUpdateInside >= s_state.checkUpdateGathers; });
    }
    return s_state.updateRunning;
}

bool ServiceManager::checkMIREXAPP()
{
    recordCall("ServiceManager::checkMIREXAPP()");
    return s_state.mirexappUp;
}

int UpdateManager::update(const char *argument)
{
    recordCall(std::string("UpdateManager::update(") + (argument ? argument : "") + ")");
    return 0;
}

int OPSManager::StartBlockingNow(const char *opsFile)
{
    recordCall(std::string("OPSManager::StartBlockingNow(") + (opsFile ? opsFile : "") +
                            ")");
    return s_state.startBlockingResult;
}

int OPSManager::StopOPS()
{
    recordCall("OPSManager::StopOPS()");
    return s_state.stopOpsResult;
}

time_t OPSManager::GetIssueTime(std::string issueTime)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    // Accepts "YYYY-MM-DD HH:MM:SS" only and gives 0 on any mismatch.
    if (!strptime(issueTime.c_str(), "%Y-%m-%d %H:%M:%S", &t))
        return 0;
    // -1 lets mktime decide daylight saving for the local date.
    t.tm_isdst = -1;
    return mktime(&t);
}

// ---- configuration file ---------------------------------------------------------

Configurator *Configurator::instance(std::string path)
{
    // One Configurator per path, kept for the life of the process, so repeated calls with the same
    // path return the same object.
    static std::map<std::string, std::unique_ptr<Configurator>> instances;
    std::unique_ptr<Configurator> &c = instances[path];
    if (!c)
        c.reset(new Configurator(path));
    recordCall("Configurator::instance(" + path + ")");
    return c.get();
}

static std::string fileText(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = (bool)in;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static bool copyFile(const std::string &from, const std::string &to)
{
    bool ok;
    std::string text = fileText(from, &ok);
    if (!ok)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << text;
    return (bool)out;
}

int Configurator::ValidateConfigFile()
{
    recordCall("Configurator::ValidateConfigFile()");
    // Queued results are used first, in order, then validateResult when it is not -1, and only
    // then the real check.
    if (!s_state.validateSequence.empty()) {
        int r = s_state.validateSequence.front();
        s_state.validateSequence.erase(s_state.validateSequence.begin());
        return r;
    }
    if (s_state.validateResult != -1)
        return s_state.validateResult;
    // An unreadable file counts as invalid.
    if (access(m_strPath.c_str(), R_OK) != 0)
        return 0;
    using namespace xercesc;
    int valid = 0;
    try {
        // Initialize and Terminate are paired here, and the parser lives in an inner scope so it
        // is destroyed before Terminate.
        XMLPlatformUtils::Initialize();
        {
            XercesDOMParser parser;
            parser.setErrorHandler(nullptr);
            parser.parse(m_strPath.c_str());
            // Valid means parsed with no errors and with a root element.
            valid = parser.getErrorCount() == 0 && parser.getDocument() &&
                    parser.getDocument()->getDocumentElement();
        }
        XMLPlatformUtils::Terminate();
    } catch (...) {
        valid = 0;
    }
    return valid;
}

int Configurator::BackupFile()
{
    recordCall("Configurator::BackupFile()");
    // A backupResult of 0 forces failure without touching the file; any other value does the real
    // copy.
    if (s_state.backupResult == 0)
        return 0;
    return copyFile(m_strPath, m_strPath + ".bak") ? 1 : 0;
}

int Configurator::RollBackConfigFile()
{
    recordCall("Configurator::RollBackConfigFile()");
    if (s_state.rollbackResult == 0)
        return 0;
    return copyFile(m_strPath + ".bak", m_strPath) ? 1 : 0;
}

std::string Configurator::getDataString()
{
    recordCall("Configurator::getDataString()");
    bool ok;
    return fileText(m_strPath, &ok);
}

bool Configurator::ConfigurationReplicationFromCM(std::string data)
{
    recordCall("Configurator::ConfigurationReplicationFromCM(" +
                            std::to_string(data.size()) + ")");
    // Only data beginning with '<' is accepted, and it is held until flush writes it.
    if (!s_state.replicationAccept || data.empty() || data[0] != '<')
        return false;
    m_strPending = data;
    m_bPending = true;
    return true;
}

bool Configurator::flush(std::string srcType)
{
    recordCall("Configurator::flush(" + srcType + ")");
    // Each injected failure uses up one count and leaves pending data in place for a later flush.
    if (s_state.flushFailures > 0) {
        s_state.flushFailures--;
        return false;
    }
    // With nothing pending, flush succeeds without writing.
    if (!m_bPending)
        return true;
    std::ofstream out(m_strPath, std::ios::binary | std::ios::trunc);
    out << m_strPending;
    m_bPending = false;
    return (bool)out;
}
