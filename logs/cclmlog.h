// The product's logs: one class per log kind, each turning the named values
// of its attribute maps into one typed entry of its text log, and purging
// the kind's old log files.
//
// A writer creates a kind on the heap, may change m_iLocale and
// m_strCodePage, calls WriteLogInitial and, only when that returned 0, fills
// the maps and calls WriteLog; then deletes the object. The purge constructs,
// calls PurgeOldLogs and deletes, without WriteLogInitial.
#ifndef VNLX_LOGS_CCLMLOG_H
#define VNLX_LOGS_CCLMLOG_H

#include <cstddef>
#include <ctime>
#include <map>
#include <string>

#include "platform/libjotwtr/jotwtr.h"

class CXMLObject;

// How an attribute is written; this also names the map its value comes
// from: text, flag, time, or else the numbers.
enum LogAttribType {
    ATT_U8, ATT_U16, ATT_U32, ATT_I16, ATT_I32, ATT_BOOL, ATT_MBSTR, ATT_TIME
};

struct LogAttribSpec {
    const char *name;
    LogAttribType type;
};

class CCLMLOG {
public:
    // Opens the product configuration itself and reads the group "Logs".
    // Never fails: what cannot be read keeps its default (and is reported
    // on standard output).
    CCLMLOG();
    // The same values from the given document, which stays the caller's;
    // null gives the defaults and status 1000, silently.
    explicit CCLMLOG(CXMLObject *document);
    virtual ~CCLMLOG();

    CCLMLOG(const CCLMLOG &) = delete;
    CCLMLOG &operator=(const CCLMLOG &) = delete;

    // The kind's log name, also the first part of its file names.
    virtual const char *GetLogName() const = 0;
    // Sets the kind's entry ID and adds its attributes from the maps; 0, or
    // -1 when the log library fails. Only WriteLog calls it.
    virtual int setAtt() = 0;

    // Configures the log library for the whole process and opens and
    // releases the kind's text log once. 0, or -1 (m_szErrorText filled).
    int WriteLogInitial();
    // Writes one entry from the maps, which it leaves as they are. 0, or -1
    // when the log directory's file system is nearly full or the library
    // fails.
    int WriteLog();
    // Deletes the kind's log files older than m_iMaxLogDay days (taken as an
    // unsigned count: -1 keeps everything). 0, or -1 on any failure.
    int PurgeOldLogs();

    std::string m_strLogDirectory;
    int m_iConfigStatus;            // 1000: the configuration could not be opened
    int m_iMaxLogDay;
    std::string m_strProductVersion;
    std::string m_strProductCode;
    std::string m_strDefinitionPath;
    std::string m_strCodePage;      // only named in the initialisation error text
    int m_iLogLevel;
    qk_Locale m_iLocale;
    bool m_bPrintError;             // WriteLogInitial prints its failure lines
    std::map<std::string, std::string> m_mapStrAttrib;
    std::map<std::string, int> m_mapIntAttrib;
    std::map<std::string, bool> m_mapBoolAttrib;
    std::map<std::string, time_t> m_mapTimeAttrib;
    qk_LOG_LogEntry m_objLogEntry;
    char m_szErrorText[2048];
    qk_LOG_LogWriter m_objLogWriter;

protected:
    // setAtt of every kind: the entry ID, then the kind's own list and the
    // common list, each attribute whose map holds its name.
    int putAttribs(unsigned int entryId, const LogAttribSpec *own, size_t count,
                   const char *failureText);

private:
    void setDefaults();
    void readLogsGroup(CXMLObject *document);
    void addAttrib(const LogAttribSpec &spec);
    // The three failure lines on standard output.
    void printFailure(const qk_EXCEPTION_base &e, const char *what) const;
};

class CScanLog : public CCLMLOG {
public:
    CScanLog() = default;
    explicit CScanLog(CXMLObject *document) : CCLMLOG(document) {}
    ~CScanLog() override;
    const char *GetLogName() const override;
    int setAtt() override;
};

class CVirusLog : public CCLMLOG {
public:
    CVirusLog() = default;
    explicit CVirusLog(CXMLObject *document) : CCLMLOG(document) {}
    ~CVirusLog() override;
    const char *GetLogName() const override;
    int setAtt() override;
};

// Writes exactly what CVirusLog writes, into its own log.
class CSpywareLog : public CCLMLOG {
public:
    CSpywareLog() = default;
    explicit CSpywareLog(CXMLObject *document) : CCLMLOG(document) {}
    ~CSpywareLog() override;
    const char *GetLogName() const override;
    int setAtt() override;
};

class CSystemLog : public CCLMLOG {
public:
    CSystemLog() = default;
    explicit CSystemLog(CXMLObject *document) : CCLMLOG(document) {}
    ~CSystemLog() override;
    const char *GetLogName() const override;
    int setAtt() override;
};

// Sets out to text with every doubled backslash made single ("\\" becomes
// "\"); a backslash before any other character, or at the very end, is
// kept with what follows it. Null text gives an empty out.
void UnescapeBackslash(const char *text, std::string &out);
// Doubles every backslash of text.
void EscapeBackslash(std::string &text);

#endif
