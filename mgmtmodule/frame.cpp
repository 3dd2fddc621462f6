/*
 * Gives every command handler the same frame: the constructor logs "IN" and the destructor logs
 * "OUT", so a frame on the stack brackets the whole handler. start must succeed before text,
 * narrow, facts or sendResult are used. It collects the command's items, may sleep for the delay
 * the server asked for, and widens the product facts for the record. text keeps each wide copy in
 * m_texts, so the pointers it returns stay usable until the frame ends. sendResult builds the
 * track-ID log from those items and facts.
 */
#include "mgmtmodule/frame.h"
#include "mgmtmodule/modlog.h"

#include <cstdlib>
#include <ctime>
#include <sys/timeb.h>

CommandFrame::CommandFrame(const char *fullName, void *data) : m_name(fullName), m_data(data)
{
    MOD_DEBUG(m_name, "IN");
}

CommandFrame::~CommandFrame()
{
    // Both pointers stay null until start converts them, and free of null does nothing.
    free(m_productVersion);
    free(m_computerName);
    MOD_DEBUG(m_name, "OUT");
}

bool CommandFrame::start(const char *shortName, const int *wanted, const int *groupWanted,
                         bool withDelay)
{
    if (!m_data)
        return false;
    if (shortName)
        MOD_DEBUG(m_name, shortName);
    if (groupWanted)
        Pro_PopGroupData(wanted, groupWanted, m_items, m_data);
    else
        Pro_PopData(wanted, m_items, m_data);
    // An absent or negative delay waits nothing.
    int16_t seconds = 0;
    // Item 1002 gives the delay in seconds: 5 sleeps 5000 ms; absent, zero or negative sleeps
    // none.
    if (withDelay && m_items[1002].int16(&seconds) && seconds > 0)
        CApr::Sleep((unsigned long)seconds * 1000UL);
    m_facts = &productFacts();
    cvt2wc(&m_productVersion, m_facts->getProductVersion());
    cvt2wc(&m_computerName, m_facts->getComputerName());
    return true;
}

const wchar_t *CommandFrame::text(int id)
{
    ItemMap::iterator it = m_items.find(id);
    if (it == m_items.end() || !it->second.Value())
        return nullptr;
    // Reassigning the same id replaces the string, so a pointer returned earlier for that id must
    // not be used again.
    std::wstring &kept = m_texts[id];
    kept = it->second.wideText();
    return kept.c_str();
}

std::string CommandFrame::narrow(int id)
{
    char buf[1024];
    // operator[] inserts an empty item for an absent id, and toString of it is expected to give
    // null, hence "".
    const char *text = m_items[id].toString(buf, sizeof buf);
    return text ? text : "";
}

void CommandFrame::sendResult(short commandCode, unsigned int logCode, const wchar_t *message,
                              short status)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    struct timeb tb;
    ftime(&tb);
#pragma GCC diagnostic pop
    // tzset fills the global timezone, which is seconds west of UTC; dividing by 60 gives minutes,
    // so 18000 becomes 300.
    tzset();
    wchar_t localTime[4095];
    getLocalTimeInCMFormat(localTime);
    CommandProcessor::SendTrackIDLog(text(1001), (short)m_facts->getProductID(), text(12),
                                     1, 10, localTime, nullptr, 0, logCode, message, text(1005),
                                     commandCode, status, m_computerName, m_productVersion, 8, 0,
                                     (short)(timezone / 60), (short)tb.dstflag, 0);
}
