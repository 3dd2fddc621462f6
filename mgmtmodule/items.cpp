// Message items, text conversions, time texts and the product facts.
#include "mgmtmodule/module.h"
#include "mgmtmodule/modlog.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

// Builds a wide text from the raw value in whole wchar_t units. Size counts bytes, so with a
// 4-byte wchar_t a Size of 10 gives 2 characters and drops the last 2 bytes. A null value gives an
// empty text, and a zero character inside the value ends the text there.
std::wstring CItem::wideText() const
{
    if (!m_Value)
        return std::wstring();
    // Copied out: the host's value need be neither terminated nor aligned.
    size_t count = Size / sizeof(wchar_t);
    std::vector<wchar_t> chars(count + 1, L'\0');
    memcpy(chars.data(), m_Value, count * sizeof(wchar_t));
    return std::wstring(chars.data());
}

// Widens an integer item to long long by its Type, reading 16- and 32-bit values at their width
// with their signedness: the bytes FF FF give -1 as Int16 and 65535 as UInt16. Text types, unknown
// types, a null value or a Size below the width give false and leave *out at 0.
bool CItem::number(long long *out) const
{
    *out = 0;
    if (!m_Value)
        return false;
    switch (Type) {
    case Type_Byte:
        if (Size < 1) return false;
        *out = m_Value[0];
        return true;
    case Type_Int16: {
        int16_t v;
        // Each width is checked against Size before the copy, so a short value is never read past
        // its end.
        if (Size < sizeof v) return false;
        memcpy(&v, m_Value, sizeof v);
        *out = v;
        return true;
    }
    case Type_UInt16: {
        uint16_t v;
        if (Size < sizeof v) return false;
        memcpy(&v, m_Value, sizeof v);
        *out = v;
        return true;
    }
    case Type_Int32: {
        int32_t v;
        if (Size < sizeof v) return false;
        memcpy(&v, m_Value, sizeof v);
        *out = v;
        return true;
    }
    case Type_UInt32: {
        uint32_t v;
        if (Size < sizeof v) return false;
        memcpy(&v, m_Value, sizeof v);
        *out = v;
        return true;
    }
    default:
        return false;
    }
}

// The host's values are little-endian, as this machine is: the first two
// bytes of a wider integer are its low half.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian values");

// Takes the low 16 bits of any integer item by copying its first two bytes, which the
// static_assert above makes the low half: an Int32 of 0x00012345 yields 0x2345. A Byte item of
// Size 1 fails the size check, so it gives false and 0, as do text types and a null value.
bool CItem::uint16(uint16_t *out) const
{
    *out = 0;
    switch (Type) {
    case Type_Byte:
    case Type_Int16:
    case Type_UInt16:
    case Type_Int32:
    case Type_UInt32:
        break;
    default:
        return false;
    }
    if (!m_Value || Size < sizeof *out)
        return false;
    memcpy(out, m_Value, sizeof *out);
    return true;
}

// The same bits as uint16, read as signed: 0xFFFF becomes -1. On failure uint16 has zeroed the
// bits, so *out is 0 as well.
bool CItem::int16(int16_t *out) const
{
    uint16_t bits;
    bool present = uint16(&bits);
    memcpy(out, &bits, sizeof *out);
    return present;
}

// Converts the wide value to multibyte text in buf, using the current locale, and returns buf. A
// null value, a null buf or a size of zero or less returns a literal empty text instead, which the
// caller must not write to. With size 4 and the value "abcdef", buf ends as "abc" plus its
// terminator.
char *CItem::toString(char *buf, int size) const
{
    static const char fn[] = "CItem::toString";
    if (!m_Value) {
        MOD_DEBUG(fn, "toString: return \"\"");
        return (char *)"";
    }
    if (!buf || size <= 0)
        return (char *)"";
    memset(buf, 0, size);
    // wcsrtombs also stops before a multibyte character that would not fit whole, so the text can
    // end a few bytes short of size - 1.
    std::wstring text = wideText();
    const wchar_t *src = text.c_str();
    mbstate_t state;
    memset(&state, 0, sizeof state);
    // One byte stays for the terminator: a text that fills the buffer is
    // cut, never left unterminated.
    if (wcsrtombs(buf, &src, size - 1, &state) == (size_t)-1) {
        MOD_ERRORF("mbstowcs() failed: %s", strerror(errno));
        // What converted before the failure is no text of the item's.
        memset(buf, 0, size);
    }
    return buf;
}

// Logs the item at debug level, choosing the format by Type: unsigned types print with %u and
// signed ones with %d, after number() widens them. When number() fails, n stays 0, so a short
// value logs as 0.
void CItem::PrintfValue() const
{
    static const char fn[] = "CItem::PrintfValue";
    MOD_DEBUG(fn, "IN");
    long long n = 0;
    switch (Type) {
    case Type_String: {
        std::string text;
        // A String value need not be terminated, so strnlen keeps the copy within Size.
        if (m_Value)
            text.assign((const char *)m_Value, strnlen((const char *)m_Value, Size));
        MOD_DEBUGF(fn, "NameID(%u)  Type(%u) Size(%u) Value(%s)", NameID, Type, Size,
                   text.c_str());
        break;
    }
    case Type_WString: {
        std::wstring wide = wideText();
        char *mb = nullptr;
        // If an allocation inside cvt2mb fails, mb stays null, so the log call falls back to an
        // empty text.
        cvt2mb(&mb, wide.c_str());
        MOD_DEBUGF(fn, "NameID(%u)  Type(%u) Size(%u) Value(%s)", NameID, Type, Size,
                   mb ? mb : "");
        free(mb);
        break;
    }
    case Type_Byte:
    case Type_UInt16:
    case Type_UInt32:
        number(&n);
        MOD_DEBUGF(fn, "NameID(%u)  Type(%u) Size(%u) Value(%u)", NameID, Type, Size,
                   (unsigned)n);
        break;
    case Type_Int16:
    case Type_Int32:
        number(&n);
        MOD_DEBUGF(fn, "NameID(%u)  Type(%u) Size(%u) Value(%d)", NameID, Type, Size,
                   (int)n);
        break;
    default:
        MOD_DEBUG(fn, "No such type !!!");
        break;
    }
    MOD_DEBUG(fn, "OUT");
}

// Tells whether id appears in a list that ends with a zero entry. A null list matches nothing, and
// an id of 0 is never found, because 0 ends the scan.
static bool listed(const int *list, int id)
{
    for (const int *p = list; p && *p; p++)
        if (*p == id)
            return true;
    return false;
}

// A later item with the same id replaces the earlier one, so the last one in the message wins.
static void storeItem(ItemMap &items, unsigned id, unsigned type, const unsigned char *value,
                      unsigned size)
{
    CItem item(id, type, size, value);
    items[(int)id] = item;
    item.PrintfValue();
}

// The next item of the message; false at its end and on any other negative
// result, which the host would give again at every further call (a bad
// handle, a broken message), so the collection ends there.
static bool popItem(const char *fn, void *message, unsigned *id, unsigned *type,
                    const unsigned char **value, unsigned *size)
{
    int ret = En_Msg_Pop_Blob(message, id, type, value, size);
    if (ret == EN_MSG_NO_MORE_ITEMS)
        return false;
    if (ret < 0) {
        MOD_ERRORF("%s: Error: En_Msg_Pop_Blob() ret=[%d]", fn, ret);
        return false;
    }
    return true;
}

// Walks the whole message and keeps only the items whose id is in wanted; every other item is
// consumed and dropped. Returns 0 both when the message ends and when the host reports an error.
int Pro_PopData(const int *wanted, ItemMap &items, void *message)
{
    unsigned id = 0, type = 0, size = 0;
    const unsigned char *value = nullptr;
    while (popItem("Pro_PopData", message, &id, &type, &value, &size)) {
        if (listed(wanted, (int)id))
            storeItem(items, id, type, value, size);
    }
    return 0;
}

// An ITEM_VNLX_GROUP marker switches between two filters, wanted outside the group and groupWanted
// inside it. For A, marker, B, marker, C, the items A and C are checked against wanted and B
// against groupWanted, and no marker is stored. Both filters fill one map, so an id seen both
// inside and outside the group keeps only its last value.
int Pro_PopGroupData(const int *wanted, const int *groupWanted, ItemMap &items, void *message)
{
    static const char fn[] = "Pro_PopGroupData";
    unsigned id = 0, type = 0, size = 0;
    const unsigned char *value = nullptr;
    bool inGroup = false;
    while (popItem(fn, message, &id, &type, &value, &size)) {
        if (id == ITEM_VNLX_GROUP) {
            MOD_DEBUG(fn, "In VNLX Group !!!");
            inGroup = !inGroup;
            continue;
        }
        if (!inGroup) {
            if (!listed(wanted, (int)id))
                continue;
            MOD_DEBUGF(fn, "Not in Group, found item, %d", (int)id);
        } else {
            if (!listed(groupWanted, (int)id))
                continue;
            MOD_DEBUGF(fn, "In Group, found item, %d", (int)id);
        }
        storeItem(items, id, type, value, size);
    }
    return 0;
}

// Allocates a multibyte copy of in, using the current locale, into *out for the caller to free.
// The first wcsrtombs call, given a null buffer, only measures the length in bytes without the
// terminator; the second call writes the text into the zeroed buffer. Returns true only when both
// calls succeed.
bool cvt2mb(char **out, const wchar_t *in)
{
    // An absent text converts to nothing; the caller still frees the
    // empty text it gets.
    if (!in) {
        *out = (char *)calloc(2, 1);
        return false;
    }
    mbstate_t state;
    memset(&state, 0, sizeof state);
    const wchar_t *src = in;
    size_t length = wcsrtombs(nullptr, &src, 0, &state);
    if (length == (size_t)-1) {
        // Nothing converts: the caller still gets an empty text to free.
        MOD_ERRORF("wcsrtombs() failed: %s", strerror(errno));
        *out = (char *)calloc(2, 1);
        return false;
    }
    *out = (char *)calloc(length + 2, 1);
    if (!*out)
        return false;
    // The state and the source pointer are reset because the measuring call moved both.
    memset(&state, 0, sizeof state);
    src = in;
    if (wcsrtombs(*out, &src, length + 1, &state) == (size_t)-1) {
        MOD_ERRORF("wcsrtombs() failed: %s", strerror(errno));
        return false;
    }
    return true;
}

// Allocates a wide copy of in for the caller to free, measuring first the way cvt2mb does. Unlike
// cvt2mb, a null input or any failure leaves *out null. When size is given, it gets the byte
// length including the terminator: "abc" with a 4-byte wchar_t gives (3 + 1) * 4 = 16.
static bool toWide(wchar_t **out, const char *in, int *size)
{
    *out = nullptr;
    if (!in)
        return false;
    MOD_DEBUGF("cvt2wc", "mb(%s)", in);
    size_t length = mbstowcs(nullptr, in, 0);
    if (length == (size_t)-1) {
        MOD_ERRORF("mbstowcs() failed: %s", strerror(errno));
        return false;
    }
    if (size)
        *size = (int)((length + 1) * sizeof(wchar_t));
    *out = (wchar_t *)calloc(length + 1, sizeof(wchar_t));
    if (!*out)
        return false;
    if (mbstowcs(*out, in, length + 1) == (size_t)-1) {
        MOD_ERRORF("mbstowcs() failed: %s", strerror(errno));
        free(*out);
        *out = nullptr;
        return false;
    }
    return true;
}

bool cvt2wc(wchar_t **out, const char *in)
{
    return toWide(out, in, nullptr);
}

bool cvt2wc(wchar_t **out, const char *in, int &size)
{
    return toWide(out, in, &size);
}

// Writes the current local time into out as a four-digit year followed by zero-padded two-digit
// fields, so month 3 becomes "03". The text is 19 characters long, but out must hold 4095 wide
// characters, since mbstowcs may write that many. Always returns true.
bool getLocalTimeInCMFormat(wchar_t *out)
{
    time_t now = time(nullptr);
    struct tm local;
    // localtime_r, unlike localtime, does not look at the zone again.
    tzset();
    localtime_r(&now, &local);
    char text[4095];
    memset(text, 0, sizeof text);
    CApr::snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec);
    mbstowcs(out, text, 4095);
    return true;
}

// Replaces time with the UTC form of the moment that OPSManager::GetIssueTime returns for it, in
// the same year-first layout. If gmtime_r fails, time becomes empty.
void ConvertLocalTimeToGMTTime(std::string &time)
{
    time_t t = OPSManager::GetIssueTime(std::string(time));
    struct tm utc;
    char text[64];
    memset(text, 0, sizeof text);
    if (gmtime_r(&t, &utc))
        snprintf(text, 63, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    time = text;
}

// All texts start empty and both numbers start at 0; productFacts hands out this state when no
// facts are attached.
CProductInfo::CProductInfo() : ProductID(0), Client_Num(0)
{
    ProductConfigFileName[0] = ProductVersion[0] = ProductBuildNumber[0] = '\0';
    ServicePack[0] = Hotfix[0] = ProductLanguageCode[0] = MenuVersion[0] = '\0';
    ComputerName[0] = OPSConfigFileName[0] = '\0';
}

// Builds the Product.ini and OPS.ini paths from the working directory, then fills the remaining
// fields from the Product_Info section of Product.ini. Every path returns 0, so a failure shows
// only as empty paths. When Product.ini is missing, the paths stay set and the other fields keep
// their earlier values.
int CProductInfo::getProductInfo()
{
    static const char fn[] = "CProductInfo::getProductInfo";
    char cwd[PRODUCT_TEXT_SIZE];
    memset(cwd, 0, sizeof cwd);
    ProductConfigFileName[0] = OPSConfigFileName[0] = '\0';
    // Without the directory (gone, or its path too long) there are no
    // paths: the commands on OPS.ini then fail instead of acting on "/".
    if (!getcwd(cwd, sizeof cwd - 1)) {
        MOD_ERRORF("%s: Error: getcwd() failed: %s", fn, strerror(errno));
        return 0;
    }
    int n = CApr::snprintf(ProductConfigFileName, PRODUCT_TEXT_SIZE, "%s%c%s", cwd, '/',
                           "Product.ini");
    int m = CApr::snprintf(OPSConfigFileName, PRODUCT_TEXT_SIZE, "%s%c%s", cwd, '/', "OPS.ini");
    // A cut path would name another file.
    if (n < 0 || n >= PRODUCT_TEXT_SIZE || m < 0 || m >= PRODUCT_TEXT_SIZE) {
        MOD_ERRORF("%s: Error: working directory path too long", fn);
        ProductConfigFileName[0] = OPSConfigFileName[0] = '\0';
        return 0;
    }
    if (access(ProductConfigFileName, F_OK) != 0)
        return 0;
    const char *file = ProductConfigFileName;
    const char *section = "Product_Info";
    En_Get_Private_Profile_String(section, "ProductVersion", ProductVersion, PRODUCT_TEXT_SIZE, file);
    En_Get_Private_Profile_String(section, "MenuVersion", MenuVersion, PRODUCT_TEXT_SIZE, file);
    En_Get_Private_Profile_String(section, "ProductBuildNumber", ProductBuildNumber,
                                  PRODUCT_TEXT_SIZE, file);
    En_Get_Private_Profile_String(section, "ServicePack", ServicePack, PRODUCT_TEXT_SIZE, file);
    En_Get_Private_Profile_String(section, "Hotfix", Hotfix, PRODUCT_TEXT_SIZE, file);
    En_Get_Private_Profile_String(section, "ProductLanguageCode", ProductLanguageCode,
                                  PRODUCT_TEXT_SIZE, file);
    En_Get_Private_Profile_Int(section, "ProductID", &ProductID, file);
    En_Get_Private_Profile_Int(section, "Client_Num", &Client_Num, file);
    En_Get_Private_Profile_String(section, "ComputerName", ComputerName, PRODUCT_TEXT_SIZE, file);
    return 0;
}

// Returns the attached product facts, or else a shared empty CProductInfo. An error is logged on
// each call made while none is attached.
const CProductInfo &productFacts()
{
    if (g_ProductInfo)
        return *g_ProductInfo;
    MOD_ERROR("Error: no product facts, the module is not attached");
    static const CProductInfo empty;
    return empty;
}
