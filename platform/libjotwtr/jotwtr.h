// Log-writer library: typed log entries written into text logs, and the
// purge of a log's old files. Shared by the product and the library.
//
// Every failure is thrown as qk_EXCEPTION_base; get_message() tells why.
//
// Definitions. SetDefinitionPath names a text file that lists the log names
// the product may write, one a line ('#' starts a comment line). A text log
// is only handed out for a listed name; the purge needs no definitions.
//
// Text logs. The log N in directory D is a set of daily files
// "D/N-YYYYMMDD.log", named by the local date of each write. Every entry is
// one line of tab-separated fields:
//
//   YYYY-MM-DD HH:MM:SS  id=<entry ID>  level=<level>  version=<product version>
//   then one field per attribute, in the order added: <name>:<type>=<value>
//
// with the types u8 u16 u32 (unsigned decimal), i16 i32 (signed decimal),
// bool (1 or 0), mbstr (the text, with '\' written as "\\", tab as "\t",
// newline as "\n" and carriage return as "\r") and time
// ("YYYY-MM-DD HH:MM:SS"). The line's time is the local time of the write.
//
// Purge. DeleteLogsByAge removes the regular files of the log N in the
// directory, "N-YYYYMMDD.<suffix>", whose last change lies more than
// days x 86400 seconds before now; nothing else in the directory is touched.
#ifndef VNLX_PLATFORM_JOTWTR_H
#define VNLX_PLATFORM_JOTWTR_H

#include <string>
#include <vector>

typedef int qk_Locale;

class qk_EXCEPTION_base {
public:
    explicit qk_EXCEPTION_base(const std::string &message);
    virtual ~qk_EXCEPTION_base();
    const char *get_message() const;

private:
    std::string m_message;
};

class qk_Time {
public:
    // millisecond is kept but not written; local says the fields are local
    // time.
    qk_Time(short year, short month, short day, short hour, short minute, short second,
            short millisecond, bool local);

    short m_year, m_month, m_day, m_hour, m_minute, m_second, m_millisecond;
    bool m_local;
};

// Settings of the whole process.
class qk_LOG_LogConfig {
public:
    static void SetDefinitionPath(const char *path);
    static void SetLocale(qk_Locale locale);
    // The character set of the texts handed in; they are written unchanged.
    static void SetCodePage(const char *codePage);
    // A switch kept for the callers; it changes nothing that is written.
    static bool IsEnableCountConfig();
    static void EnableCountConfig(bool enable);
};

class qk_LOG_LogDevice {
public:
    // A device writing the text log logName in directory. createDirectory:
    // make the directory (and its parents) when missing. suffix: the file
    // name ending, ".log" when null. deviceName names the device in the
    // call records. syncEachEntry: every entry is flushed to disk.
    static qk_LOG_LogDevice *GetTextLog(const char *directory, const char *logName,
                                        bool createDirectory, const char *suffix,
                                        const char *deviceName, bool syncEachEntry);
    static void ReleaseLog(qk_LOG_LogDevice *device);

    // Appends one finished line (ending in '\n') to today's file.
    void writeLine(const std::string &line);

private:
    qk_LOG_LogDevice() = default;
    ~qk_LOG_LogDevice() = default;

    std::string m_directory, m_logName, m_suffix, m_deviceName;
    bool m_sync = false;
};

class qk_LOG_LogEntry {
public:
    qk_LOG_LogEntry();
    ~qk_LOG_LogEntry();

    void SetEntryID(unsigned int id);
    void SetLogLevel(unsigned int level);
    void ClearAttribs();

    void AddAttrib1u(const char *name, unsigned char value);
    void AddAttrib2u(const char *name, unsigned short value);
    void AddAttrib4u(const char *name, unsigned int value);
    void AddAttrib2(const char *name, short value);
    void AddAttrib4(const char *name, int value);
    void AddAttribBool(const char *name, bool value);
    void AddAttribMBStr(const char *name, const char *value);
    void AddAttribTime(const char *name, const qk_Time &value);

    // The entry's fields after the time stamp, as written.
    std::string format(const std::string &productVersion) const;

private:
    void add(const char *call, const char *name, const char *type, const std::string &value);

    unsigned int m_id;
    unsigned int m_level;
    std::vector<std::string> m_attribs;
};

class qk_LOG_LogWriter {
public:
    // name: the writer's name in the call records; may be null.
    explicit qk_LOG_LogWriter(const char *name);
    ~qk_LOG_LogWriter();

    qk_LOG_LogWriter(const qk_LOG_LogWriter &) = delete;
    qk_LOG_LogWriter &operator=(const qk_LOG_LogWriter &) = delete;

    void SetProductVersion(const char *version);
    void AddLogDevice(qk_LOG_LogDevice *device);
    void RemoveLogDevice(const qk_LOG_LogDevice *device);
    // Writes the entry to every added device; throws when none is added.
    void WriteEntry(const qk_LOG_LogEntry &entry);

private:
    std::string m_name;
    std::string m_version;
    std::vector<qk_LOG_LogDevice *> m_devices;
};

class qk_LOG_TextLogUtil {
public:
    static void DeleteLogsByAge(const char *directory, const char *logName, unsigned int days);
};

#endif
