/*
 * Fills a message handle from the host with one log record per call. Each builder returns -1000
 * for a null message. Otherwise it pushes item 11 with a fixed value of its own, then each
 * argument under the item id that its parameter name carries, in the order of the calls, and
 * returns 0. No push result is checked, so a failed push never changes the return value. The
 * handle comes from the caller: the builders neither create, send nor close it. Only the status
 * record adds nested groups, through pushComponent.
 */
#include "mgmtmodule/logrecords.h"
#include "mgmtmodule/module.h"
#include "mgmtmodule/modlog.h"

#include <ctime>

// Builds the record whose item 11 is 1703. Wide texts are passed through exactly as given, null
// included. Only the event record substitutes empty texts.
int Pro_GenerateVirusLog(void *message, const wchar_t *f1001, short f2021,
                         const wchar_t *f2055, short f2058, short f2059, const wchar_t *f2001,
                         const wchar_t *f2061, short f2062, short f2118, short f2068,
                         const wchar_t *f1133, unsigned short f2119, short f1011, short f1012,
                         short f2120, short f2121, const wchar_t *f1066, const wchar_t *f2122,
                         const wchar_t *f2123, const wchar_t *f2124, const wchar_t *f2125,
                         int f2076, const wchar_t *f2077, const wchar_t *f2028,
                         const wchar_t *f2126, short f2127, const wchar_t *f2096,
                         const wchar_t *f2128, const wchar_t *f2129, const wchar_t *f2130,
                         const wchar_t *f2131, short f2132, const wchar_t *f2133, short f2134,
                         const wchar_t *f2135, const wchar_t *f2136, short f2108, short f2109,
                         short f2137, short f2138, const wchar_t *f2008, const wchar_t *f2014,
                         short f2056, unsigned int f2057, short f2002, short f2060,
                         unsigned char f2067, const wchar_t *f2147, const wchar_t *f2148,
                         unsigned int f2149, unsigned int f2150, const wchar_t *f2012,
                         const wchar_t *f2151)
{
    if (!message) {
        return -1000;
    }
    En_Msg_Push_UInt32(message, 11, 1703);
    En_Msg_Push_WString(message, 1001, f1001);
    En_Msg_Push_Int16(message, 2021, f2021);
    En_Msg_Push_WString(message, 2055, f2055);
    En_Msg_Push_Int16(message, 2058, f2058);
    En_Msg_Push_Int16(message, 2059, f2059);
    En_Msg_Push_WString(message, 2001, f2001);
    En_Msg_Push_WString(message, 2061, f2061);
    En_Msg_Push_Int16(message, 2062, f2062);
    En_Msg_Push_Int16(message, 2118, f2118);
    En_Msg_Push_Int16(message, 2068, f2068);
    En_Msg_Push_WString(message, 1133, f1133);
    // 2119 is the only UInt16 item in this record.
    En_Msg_Push_UInt16(message, 2119, f2119);
    En_Msg_Push_Int16(message, 1011, f1011);
    En_Msg_Push_Int16(message, 1012, f1012);
    En_Msg_Push_Int16(message, 2120, f2120);
    En_Msg_Push_Int16(message, 2121, f2121);
    En_Msg_Push_WString(message, 1066, f1066);
    En_Msg_Push_WString(message, 2122, f2122);
    En_Msg_Push_WString(message, 2123, f2123);
    En_Msg_Push_WString(message, 2124, f2124);
    En_Msg_Push_WString(message, 2125, f2125);
    // f2076 is an int sent as UInt32, so a negative value arrives wrapped: -1 becomes 4294967295.
    En_Msg_Push_UInt32(message, 2076, (unsigned int)f2076);
    En_Msg_Push_WString(message, 2077, f2077);
    En_Msg_Push_WString(message, 2028, f2028);
    En_Msg_Push_WString(message, 2126, f2126);
    En_Msg_Push_Int16(message, 2127, f2127);
    En_Msg_Push_WString(message, 2096, f2096);
    En_Msg_Push_WString(message, 2128, f2128);
    En_Msg_Push_WString(message, 2129, f2129);
    En_Msg_Push_WString(message, 2130, f2130);
    En_Msg_Push_WString(message, 2131, f2131);
    En_Msg_Push_Int16(message, 2132, f2132);
    En_Msg_Push_WString(message, 2133, f2133);
    En_Msg_Push_Int16(message, 2134, f2134);
    En_Msg_Push_WString(message, 2135, f2135);
    En_Msg_Push_WString(message, 2136, f2136);
    En_Msg_Push_Int16(message, 2108, f2108);
    En_Msg_Push_Int16(message, 2109, f2109);
    En_Msg_Push_Int16(message, 2137, f2137);
    En_Msg_Push_Int16(message, 2138, f2138);
    En_Msg_Push_WString(message, 2008, f2008);
    En_Msg_Push_WString(message, 2014, f2014);
    En_Msg_Push_Int16(message, 2056, f2056);
    En_Msg_Push_UInt32(message, 2057, (unsigned int)f2057);
    En_Msg_Push_Int16(message, 2002, f2002);
    En_Msg_Push_Int16(message, 2060, f2060);
    // The single byte is pushed by address with a count of 1, pointing at this call's own
    // parameter.
    En_Msg_Push_Byte(message, 2067, &f2067, 1);
    // The six items from 2147 to 2151 appear only in this record; the security and web records end
    // at 2067.
    En_Msg_Push_WString(message, 2147, f2147);
    En_Msg_Push_WString(message, 2148, f2148);
    En_Msg_Push_UInt32(message, 2149, (unsigned int)f2149);
    En_Msg_Push_UInt32(message, 2150, (unsigned int)f2150);
    En_Msg_Push_WString(message, 2012, f2012);
    En_Msg_Push_WString(message, 2151, f2151);
    return 0;
}

// Builds the record whose item 11 is 1705. It begins with the same eight items as the 1703 record
// (1001 through 2062) and ends with the same seven (2008 through 2067); only the items in between
// differ.
int Pro_GenerateSecurityLog(void *message, const wchar_t *f1001, short f2021,
                            const wchar_t *f2055, short f2058, short f2059,
                            const wchar_t *f2001, const wchar_t *f2061, short f2062,
                            short f2091, short f2092, short f2093, const wchar_t *f1066,
                            const wchar_t *f2094, const wchar_t *f2095, const wchar_t *f2096,
                            const wchar_t *f2097, const wchar_t *f2098, const wchar_t *f2099,
                            const wchar_t *f2100, short f2101, const wchar_t *f2102,
                            const wchar_t *f2103, const wchar_t *f2104, const wchar_t *f2086,
                            short f2105, short f2106, const wchar_t *f2107,
                            const wchar_t *f2008, const wchar_t *f2014, short f2056,
                            unsigned int f2057, short f2002, short f2060, unsigned char f2067)
{
    if (!message) {
        return -1000;
    }
    En_Msg_Push_UInt32(message, 11, 1705);
    En_Msg_Push_WString(message, 1001, f1001);
    En_Msg_Push_Int16(message, 2021, f2021);
    En_Msg_Push_WString(message, 2055, f2055);
    En_Msg_Push_Int16(message, 2058, f2058);
    En_Msg_Push_Int16(message, 2059, f2059);
    En_Msg_Push_WString(message, 2001, f2001);
    En_Msg_Push_WString(message, 2061, f2061);
    En_Msg_Push_Int16(message, 2062, f2062);
    // The three Int16 items 2091 to 2093 take the place of the 1703 record's 2118 and 2068.
    En_Msg_Push_Int16(message, 2091, f2091);
    En_Msg_Push_Int16(message, 2092, f2092);
    En_Msg_Push_Int16(message, 2093, f2093);
    En_Msg_Push_WString(message, 1066, f1066);
    En_Msg_Push_WString(message, 2094, f2094);
    En_Msg_Push_WString(message, 2095, f2095);
    En_Msg_Push_WString(message, 2096, f2096);
    En_Msg_Push_WString(message, 2097, f2097);
    En_Msg_Push_WString(message, 2098, f2098);
    En_Msg_Push_WString(message, 2099, f2099);
    En_Msg_Push_WString(message, 2100, f2100);
    En_Msg_Push_Int16(message, 2101, f2101);
    En_Msg_Push_WString(message, 2102, f2102);
    En_Msg_Push_WString(message, 2103, f2103);
    En_Msg_Push_WString(message, 2104, f2104);
    En_Msg_Push_WString(message, 2086, f2086);
    En_Msg_Push_Int16(message, 2105, f2105);
    En_Msg_Push_Int16(message, 2106, f2106);
    En_Msg_Push_WString(message, 2107, f2107);
    En_Msg_Push_WString(message, 2008, f2008);
    En_Msg_Push_WString(message, 2014, f2014);
    En_Msg_Push_Int16(message, 2056, f2056);
    // 2057 is sent as UInt32 in every builder that carries it.
    En_Msg_Push_UInt32(message, 2057, (unsigned int)f2057);
    En_Msg_Push_Int16(message, 2002, f2002);
    En_Msg_Push_Int16(message, 2060, f2060);
    En_Msg_Push_Byte(message, 2067, &f2067, 1);
    return 0;
}

// Builds the record whose item 11 is 1707. It has the same head and tail as the 1705 record. In
// between come five texts, 2139 through 1066, then one Int16, 2142, and the text 2143.
int Pro_GenerateWebSecurityLog(void *message, const wchar_t *f1001, short f2021,
                               const wchar_t *f2055, short f2058, short f2059,
                               const wchar_t *f2001, const wchar_t *f2061, short f2062,
                               const wchar_t *f2139, const wchar_t *f2140,
                               const wchar_t *f1008, const wchar_t *f2141,
                               const wchar_t *f2088, const wchar_t *f1066, short f2142,
                               const wchar_t *f2143, const wchar_t *f2008,
                               const wchar_t *f2014, short f2056, unsigned int f2057,
                               short f2002, short f2060, unsigned char f2067)
{
    if (!message) {
        return -1000;
    }
    En_Msg_Push_UInt32(message, 11, 1707);
    En_Msg_Push_WString(message, 1001, f1001);
    En_Msg_Push_Int16(message, 2021, f2021);
    En_Msg_Push_WString(message, 2055, f2055);
    En_Msg_Push_Int16(message, 2058, f2058);
    En_Msg_Push_Int16(message, 2059, f2059);
    En_Msg_Push_WString(message, 2001, f2001);
    En_Msg_Push_WString(message, 2061, f2061);
    En_Msg_Push_Int16(message, 2062, f2062);
    En_Msg_Push_WString(message, 2139, f2139);
    En_Msg_Push_WString(message, 2140, f2140);
    En_Msg_Push_WString(message, 1008, f1008);
    En_Msg_Push_WString(message, 2141, f2141);
    En_Msg_Push_WString(message, 2088, f2088);
    En_Msg_Push_WString(message, 1066, f1066);
    En_Msg_Push_Int16(message, 2142, f2142);
    En_Msg_Push_WString(message, 2143, f2143);
    En_Msg_Push_WString(message, 2008, f2008);
    En_Msg_Push_WString(message, 2014, f2014);
    En_Msg_Push_Int16(message, 2056, f2056);
    En_Msg_Push_UInt32(message, 2057, (unsigned int)f2057);
    En_Msg_Push_Int16(message, 2002, f2002);
    En_Msg_Push_Int16(message, 2060, f2060);
    En_Msg_Push_Byte(message, 2067, &f2067, 1);
    return 0;
}

// Builds the record whose item 11 is 1717, in a different order from the records above. Items
// 2008, 2014, 2056 and 2057 follow 2021 directly, 2002 and 2060 come before 2061, there is no
// 2055, and no 2067 byte is sent.
int Pro_GenerateESVLog(void *message, const wchar_t *f1001, short f2021, const wchar_t *f2008,
                       const wchar_t *f2014, short f2056, unsigned int f2057, short f2058,
                       short f2059, const wchar_t *f2001, short f2002, short f2060,
                       const wchar_t *f2061, short f2062, const wchar_t *f2140,
                       const wchar_t *f2112, const wchar_t *f2011, const wchar_t *f2070,
                       const wchar_t *f2099, const wchar_t *f2160, const wchar_t *f2161,
                       unsigned int f2173, const wchar_t *f2162, const wchar_t *f2163,
                       const wchar_t *f2164, const wchar_t *f2165)
{
    if (!message) {
        return -1000;
    }
    En_Msg_Push_UInt32(message, 11, 1717);
    En_Msg_Push_WString(message, 1001, f1001);
    En_Msg_Push_Int16(message, 2021, f2021);
    En_Msg_Push_WString(message, 2008, f2008);
    En_Msg_Push_WString(message, 2014, f2014);
    En_Msg_Push_Int16(message, 2056, f2056);
    En_Msg_Push_UInt32(message, 2057, (unsigned int)f2057);
    En_Msg_Push_Int16(message, 2058, f2058);
    En_Msg_Push_Int16(message, 2059, f2059);
    En_Msg_Push_WString(message, 2001, f2001);
    En_Msg_Push_Int16(message, 2002, f2002);
    En_Msg_Push_Int16(message, 2060, f2060);
    En_Msg_Push_WString(message, 2061, f2061);
    En_Msg_Push_Int16(message, 2062, f2062);
    // From this item on, the record carries only wide texts apart from 2173.
    En_Msg_Push_WString(message, 2140, f2140);
    En_Msg_Push_WString(message, 2112, f2112);
    En_Msg_Push_WString(message, 2011, f2011);
    En_Msg_Push_WString(message, 2070, f2070);
    // Here 2099 comes before 2160, which is the reverse of the 1719 record.
    En_Msg_Push_WString(message, 2099, f2099);
    En_Msg_Push_WString(message, 2160, f2160);
    En_Msg_Push_WString(message, 2161, f2161);
    // 2173 is sent as UInt32, as in the 1719 record.
    En_Msg_Push_UInt32(message, 2173, (unsigned int)f2173);
    En_Msg_Push_WString(message, 2162, f2162);
    En_Msg_Push_WString(message, 2163, f2163);
    En_Msg_Push_WString(message, 2164, f2164);
    En_Msg_Push_WString(message, 2165, f2165);
    return 0;
}

// Builds the record whose item 11 is 1719. It matches the 1717 record through 2070, then sends
// 2160 before 2099, then 2161 and 2173, and ends with 2166 and 2165 where the 1717 record has 2162
// through 2165.
int Pro_GenerateESCLog(void *message, const wchar_t *f1001, short f2021, const wchar_t *f2008,
                       const wchar_t *f2014, short f2056, unsigned int f2057, short f2058,
                       short f2059, const wchar_t *f2001, short f2002, short f2060,
                       const wchar_t *f2061, short f2062, const wchar_t *f2140,
                       const wchar_t *f2112, const wchar_t *f2011, const wchar_t *f2070,
                       const wchar_t *f2160, const wchar_t *f2099, const wchar_t *f2161,
                       unsigned int f2173, const wchar_t *f2166, const wchar_t *f2165)
{
    if (!message) {
        return -1000;
    }
    En_Msg_Push_UInt32(message, 11, 1719);
    En_Msg_Push_WString(message, 1001, f1001);
    En_Msg_Push_Int16(message, 2021, f2021);
    En_Msg_Push_WString(message, 2008, f2008);
    En_Msg_Push_WString(message, 2014, f2014);
    En_Msg_Push_Int16(message, 2056, f2056);
    En_Msg_Push_UInt32(message, 2057, (unsigned int)f2057);
    En_Msg_Push_Int16(message, 2058, f2058);
    En_Msg_Push_Int16(message, 2059, f2059);
    En_Msg_Push_WString(message, 2001, f2001);
    En_Msg_Push_Int16(message, 2002, f2002);
    En_Msg_Push_Int16(message, 2060, f2060);
    En_Msg_Push_WString(message, 2061, f2061);
    En_Msg_Push_Int16(message, 2062, f2062);
    En_Msg_Push_WString(message, 2140, f2140);
    En_Msg_Push_WString(message, 2112, f2112);
    En_Msg_Push_WString(message, 2011, f2011);
    En_Msg_Push_WString(message, 2070, f2070);
    En_Msg_Push_WString(message, 2160, f2160);
    En_Msg_Push_WString(message, 2099, f2099);
    En_Msg_Push_WString(message, 2161, f2161);
    En_Msg_Push_UInt32(message, 2173, (unsigned int)f2173);
    En_Msg_Push_WString(message, 2166, f2166);
    En_Msg_Push_WString(message, 2165, f2165);
    return 0;
}

// Builds the record whose item 11 is 1501. It is the only builder here that substitutes an empty
// text for a null one, and it does so only for 2008 and 2014; other texts go as given. It ends
// with 2063 as UInt32, 2064 as text and 2066 as Int16, and sends no 2067 byte.
int Pro_GenerateEventLog(void *message, const wchar_t *f1001, short f2021,
                         const wchar_t *f2055, const wchar_t *f2008, const wchar_t *f2014,
                         short f2056, unsigned int f2057, short f2058, short f2059,
                         const wchar_t *f2001, short f2002, short f2060, const wchar_t *f2061,
                         short f2062, unsigned int f2063, const wchar_t *f2064, short f2066)
{
    MOD_DEBUG("Pro_GenerateEventLog", "IN");
    if (!message) {
        // OUT is logged on the early return as well, so every IN in the log has its OUT.
        MOD_DEBUG("Pro_GenerateEventLog", "OUT");
        return -1000;
    }
    En_Msg_Push_UInt32(message, 11, 1501);
    En_Msg_Push_WString(message, 1001, f1001);
    En_Msg_Push_Int16(message, 2021, f2021);
    En_Msg_Push_WString(message, 2055, f2055);
    En_Msg_Push_WString(message, 2008, f2008 ? f2008 : L"");
    En_Msg_Push_WString(message, 2014, f2014 ? f2014 : L"");
    En_Msg_Push_Int16(message, 2056, f2056);
    En_Msg_Push_UInt32(message, 2057, (unsigned int)f2057);
    En_Msg_Push_Int16(message, 2058, f2058);
    En_Msg_Push_Int16(message, 2059, f2059);
    En_Msg_Push_WString(message, 2001, f2001);
    En_Msg_Push_Int16(message, 2002, f2002);
    En_Msg_Push_Int16(message, 2060, f2060);
    En_Msg_Push_WString(message, 2061, f2061);
    En_Msg_Push_Int16(message, 2062, f2062);
    // f2063 is already unsigned, so the cast keeps its value.
    En_Msg_Push_UInt32(message, 2063, (unsigned int)f2063);
    En_Msg_Push_WString(message, 2064, f2064);
    En_Msg_Push_Int16(message, 2066, f2066);
    MOD_DEBUG("Pro_GenerateEventLog", "OUT");
    return 0;
}

namespace {

// Component IDs of the status record's groups.
const unsigned PATTERN_MIREX = 4;
const unsigned QK_UQ_PATTERN_QKA_SSA = 0x20000400;
const unsigned ENGINE_MIREX32_LINUX64 = 0x48000089;
const unsigned ENGINE_MIREX32_LINUX = 0x20000;

// Wraps one component in its own Group_Component: the id goes under 2052, version under 2053 and
// updated under 2054. Groups nest, so the component lands inside whichever group the caller has
// open.
void pushComponent(void *message, unsigned id, const wchar_t *version, const wchar_t *updated)
{
    En_Msg_PushGroup(message, Group_Component, 1);
    En_Msg_Push_UInt32(message, 2052, id);
    En_Msg_Push_WString(message, 2053, version);
    En_Msg_Push_WString(message, 2054, updated);
    En_Msg_PushGroup(message, Group_Component, 0);
}

} // namespace

// Builds the status record, with Rec_StatusLog as item 11. The time comes from the system clock
// and the zone from the process. Items 2010 and 2011 are empty texts and 2040 and 2041 are zero. A
// pattern group follows with two components from a8 to a11, then an engine group with two more.
// For a null message the time is still formatted before -1000 is returned.
int Pro_GenerateStatusLog(void *message, const wchar_t *a1, short a2, const wchar_t *a3,
                          const wchar_t *a4, const wchar_t *a5, const wchar_t *a6, short a7,
                          const wchar_t *a8, const wchar_t *a9, const wchar_t *a10,
                          const wchar_t *a11, const wchar_t *a12, const wchar_t *a13)
{
    static const char fn[] = "Pro_GenerateStatusLog";
    MOD_DEBUG(fn, "IN");
    // Sized to match the 4095 characters that getLocalTimeInCMFormat lets mbstowcs write.
    wchar_t localTime[4095];
    getLocalTimeInCMFormat(localTime);
    if (!message) {
        MOD_DEBUG(fn, "OUT");
        return -1000;
    }
    // tzset sets the POSIX global timezone read below, in seconds west of UTC.
    tzset();
    En_Msg_Push_UInt32(message, 11, Rec_StatusLog);
    En_Msg_Push_WString(message, 1001, a1);
    En_Msg_Push_Int16(message, 2021, a2);
    En_Msg_Push_WString(message, 2001, localTime);
    // Dividing by 60 gives minutes west of UTC: a zone 8 hours east of UTC has timezone -28800 and
    // sends -480.
    En_Msg_Push_Int16(message, 2002, (short)(timezone / 60));
    En_Msg_Push_WString(message, 2010, L"");
    En_Msg_Push_WString(message, 2011, L"");
    En_Msg_Push_WString(message, 2014, a3);
    En_Msg_Push_WString(message, 2015, a4);
    En_Msg_Push_WString(message, 2016, a5);
    En_Msg_Push_WString(message, 2017, a6);
    En_Msg_Push_Int16(message, 2036, a7);
    En_Msg_Push_Int16(message, 2040, 0);
    En_Msg_Push_Int16(message, 2041, 0);
    // Each PushGroup with 1 needs a later call with 0 for the same group, and the components go
    // between the two.
    En_Msg_PushGroup(message, Group_Pattern, 1);
    pushComponent(message, PATTERN_MIREX, a8, a9);
    pushComponent(message, QK_UQ_PATTERN_QKA_SSA, a10, a11);
    En_Msg_PushGroup(message, Group_Pattern, 0);
    En_Msg_PushGroup(message, Group_Engine, 1);
    // This component's version and date are the fixed text "0" rather than arguments.
    pushComponent(message, ENGINE_MIREX32_LINUX64, L"0", L"0");
    pushComponent(message, ENGINE_MIREX32_LINUX, a12, a13);
    En_Msg_PushGroup(message, Group_Engine, 0);
    En_Msg_Push_Byte(message, 2067, nullptr, 1);
    MOD_DEBUG(fn, "OUT");
    return 0;
}
