// The host's own agent events: registration record, log-off, unregister,
// change of server and the logon notices.
#include "mgmtmodule/frame.h"
#include "mgmtmodule/modlog.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Size of each buffer a profile value is read into or protected into; one byte of it is always
// kept for the terminator.
const int PROFILE_BUFFER = 4096;

// True only when the message and all three names are non-null; every push routine below leaves its
// field out otherwise.
bool given(void *message, const char *section, const char *key, const char *file)
{
    return message && section && key && file;
}

// Reads one key of the profile file, optionally protects it, widens it and pushes it as a wide
// string under id. It returns 0 in every case, so a failed read, protection or conversion only
// leaves the field out of the message.
int PushProfileString(void *message, unsigned id, const char *section, const char *key,
                      const char *file, bool protect)
{
    if (!given(message, section, key, file))
        return 0;
    char value[PROFILE_BUFFER];
    // Zero filling keeps the value terminated whatever length the read fills, since at most
    // PROFILE_BUFFER - 1 bytes are asked for.
    memset(value, 0, sizeof value);
    if (En_Get_Private_Profile_String(section, key, value, PROFILE_BUFFER - 1, file) != 0)
        return 0;
    if (protect) {
        char out[PROFILE_BUFFER];
        memset(out, 0, sizeof out);
        int n = En_Encrypt_Str(value, out, PROFILE_BUFFER);
        // Only a count that leaves room for the terminator is a protection.
        // A credential whose protection failed is left out: it never goes
        // to the server as read.
        if (n < 1 || n > PROFILE_BUFFER - 1) {
            MOD_ERRORF("PushProfileString: Error: protection of [%s] %s failed (%d)", section, key,
                       n);
            return 0;
        }
        // Clearing before the copy keeps the protected text terminated: n is at most 4095, so byte
        // n is still zero.
        memset(value, 0, sizeof value);
        memcpy(value, out, n);
    }
    // With a null destination mbstowcs only counts the wide characters, so the array below is
    // sized exactly.
    size_t length = mbstowcs(nullptr, value, 0);
    if (length == (size_t)-1) {
        // Not text of this locale: the field is left out like an unreadable key.
        MOD_ERRORF("PushProfileString: mbstowcs() failed for [%s] %s", section, key);
        return 0;
    }
    // The trailing () value-initializes the array, so the extra element is a zero terminator even
    // before the conversion.
    wchar_t *wide = new wchar_t[length + 1]();
    mbstowcs(wide, value, length + 1);
    En_Msg_Push_WString(message, id, wide);
    delete[] wide;
    return 0;
}

// Sets the value to 0 first, so callers never read an unset int, and gives true only when all
// names are given and the read returns 0.
bool profileInt(void *message, const char *section, const char *key, const char *file,
                int *value)
{
    *value = 0;
    return given(message, section, key, file) &&
           En_Get_Private_Profile_Int(section, key, value, file) == 0;
}

int PushProfileByte(void *message, unsigned id, const char *section, const char *key,
                    const char *file)
{
    int value;
    if (profileInt(message, section, key, file, &value)) {
        // Only the low 8 bits are sent: a value of 300 goes out as 44.
        unsigned char byte = (unsigned char)(value & 0xff);
        En_Msg_Push_Byte(message, id, &byte, 1);
    }
    return 0;
}

int PushProfileInt16(void *message, unsigned id, const char *section, const char *key,
                     const char *file)
{
    int value;
    // The cast keeps 16 bits: 70000 goes out as 4464 (70000 - 65536).
    if (profileInt(message, section, key, file, &value))
        En_Msg_Push_Int16(message, id, (short)value);
    return 0;
}

int PushProfileUInt16(void *message, unsigned id, const char *section, const char *key,
                      const char *file)
{
    int value;
    if (profileInt(message, section, key, file, &value))
        En_Msg_Push_UInt16(message, id, (unsigned short)value);
    return 0;
}

[[maybe_unused]] int PushProfileInt32(void *message, unsigned id, const char *section, const char *key,
                     const char *file)
{
    int value;
    if (profileInt(message, section, key, file, &value))
        En_Msg_Push_Int32(message, id, value);
    return 0;
}

int PushProfileUInt32(void *message, unsigned id, const char *section, const char *key,
                      const char *file)
{
    int value;
    if (profileInt(message, section, key, file, &value))
        En_Msg_Push_UInt32(message, id, (unsigned)value);
    return 0;
}

// One component record: the group is opened with 1, filled with its name, version and update time,
// and closed with 0.
void pushComponent(void *message, const char *section, const char *file)
{
    En_Msg_PushGroup(message, Group_Component, 1);
    PushProfileUInt32(message, 2052, section, "Name", file);
    PushProfileString(message, 2053, section, "Version", file, false);
    PushProfileString(message, 2054, section, "LastUpdateTime", file, false);
    En_Msg_PushGroup(message, Group_Component, 0);
}

// Wraps one component, or two when second is set, inside a group of the given id. secondSection is
// not checked here; a null one still opens and closes an empty component group, because the push
// routines skip its fields.
int PushComponentGroup(void *message, unsigned id, const char *section, const char *file,
                       bool second, const char *secondSection)
{
    if (!message || !section || !file)
        return 0;
    En_Msg_PushGroup(message, id, 1);
    pushComponent(message, section, file);
    if (second)
        pushComponent(message, secondSection, file);
    En_Msg_PushGroup(message, id, 0);
    return 0;
}

} // namespace

int CommandProcessorEx::OnRegisterRequest(void *data, void *)
{
    static const char fn[] = "CommandProcessorEx::OnRegisterRequest";
    MOD_DEBUG(fn, "IN");
    MOD_DEBUG(fn, "Initial Register!!!!!!!!!!!!!!!!!!!!!!!!!!");
    MOD_DEBUGF(fn, "CMAgent::m_hHandle = (%p:%X)", CMAgent::m_hHandle,
               (unsigned)(uintptr_t)CMAgent::m_hHandle);
    // The GUID is refreshed first so that wszAgentGUID, pushed below, is the host's current one.
    refreshAgentGUID(fn);

    const char *file = productFacts().getProductConfigFileName();
    const char *pi = "Product_Info";
    // Without a message there is nothing to fill; the push routines check
    // it themselves.
    if (data) {
        En_Msg_Push_WString(data, 1001, wszAgentGUID);
        // Field 2022 always goes out as an empty wide string.
        En_Msg_Push_WString(data, 2022, L"");
    }
    PushProfileString(data, 2009, pi, "DisplayName", file, false);
    PushProfileString(data, 2023, pi, "FolderPath", file, false);
    PushProfileInt16(data, 2036, pi, "Status", file);
    PushProfileString(data, 2019, pi, "IconName", file, false);
    PushProfileInt16(data, 2020, pi, "EntityType", file);
    PushProfileInt16(data, 2021, pi, "ProductID", file);
    PushProfileString(data, 2014, pi, "ProductVersion", file, false);
    PushProfileString(data, 2018, pi, "MenuVersion", file, false);
    PushProfileUInt32(data, 2057, pi, "ProductLanguageCode", file);
    PushProfileString(data, 2015, pi, "ProductBuildNumber", file, false);
    PushProfileString(data, 2016, pi, "ServicePack", file, false);
    PushProfileString(data, 2017, pi, "Hotfix", file, false);
    PushProfileString(data, 2086, pi, "ProtocolName", file, false);
    PushProfileUInt16(data, 2025, pi, "Port", file);
    PushProfileString(data, 2024, pi, "VirtualPath", file, false);
    PushProfileString(data, 2146, pi, "FQDN", file, false);
    PushProfileString(data, 2012, pi, "DomainName", file, false);
    PushProfileString(data, 2008, pi, "ComputerName", file, false);
    PushProfileInt16(data, 2040, pi, "TimeZone", file);
    PushProfileInt16(data, 2041, pi, "TimeSaving", file);
    PushProfileString(data, 2003, pi, "OSName", file, false);
    PushProfileString(data, 2004, pi, "OSVersion", file, false);
    PushProfileString(data, 2005, pi, "OSServicePackVersion", file, false);
    PushProfileUInt32(data, 2006, pi, "OSLanguage", file);
    PushProfileInt16(data, 2007, pi, "OSCountryCode", file);
    PushProfileInt16(data, 2042, pi, "CpuType", file);
    PushProfileString(data, 2159, pi, "ConfigURL", file, false);
    // The two URL credentials are the only fields pushed with protection; if protection fails they
    // are left out rather than sent as read.
    PushProfileString(data, 2176, pi, "UrlAuthID", file, true);
    PushProfileString(data, 2177, pi, "UrlAuthPasswd", file, true);
    // The pattern group carries two components, the virus pattern and the spyware pattern; the
    // engine group below carries one.
    PushComponentGroup(data, Group_Pattern, "pattern_info", file, true, "spyware_pattern_info");
    PushComponentGroup(data, Group_Engine, "engine_info", file, false, nullptr);
    PushProfileByte(data, 2067, pi, "PrivateAttribute", file);
    MOD_DEBUG(fn, "OUT");
    return AgentRet_Proceed;
}

// Sends only the GUID held from the last refresh; nothing here asks the host for it again.
int CommandProcessorEx::OnLogoff(void *data)
{
    MOD_DEBUG("CommandProcessorEx::OnLogoff", "Logoff");
    if (data)
        En_Msg_Push_WString(data, 1001, wszAgentGUID);
    return AgentRet_Proceed;
}

int CommandProcessorEx::OnUnregiser(void *data)
{
    MOD_DEBUG("CommandProcessorEx::OnUnregiser", "Unregister");
    if (data)
        En_Msg_Push_WString(data, 1001, wszAgentGUID);
    return AgentRet_Proceed;
}

int CommandProcessorEx::OnChangeServer(void *)
{
    static const char fn[] = "CommandProcessorEx::OnChangeServer";
    MOD_DEBUG(fn, "IN");
    // A temporary agent object fetches the public key; the message is not read.
    CMAgent agent;
    agent.GetPublicKeySSO();
    MOD_DEBUG(fn, "OUT");
    return AgentRet_Proceed;
}

// These three logon hooks do no work and return 0.
int CommandProcessorEx::OnBeforeCommandQuery(void *)
{
    return 0;
}

int CommandProcessorEx::OnBeforeFirstLogon(void *)
{
    return 0;
}

int CommandProcessorEx::OnAfterFirstLogon(void *)
{
    return 0;
}
