// The frame shared by the command handlers: "IN" and "OUT", the items of
// the command, the delay it asks for, and the result record that ends it.
#ifndef VNLX_MGMTMODULE_FRAME_H
#define VNLX_MGMTMODULE_FRAME_H

#include "mgmtmodule/module.h"

#include <map>
#include <string>

class CommandFrame {
public:
    // Logs "IN" under the handler's full name.
    CommandFrame(const char *fullName, void *data);
    // Logs "OUT" and frees what the command converted.
    ~CommandFrame();

    CommandFrame(const CommandFrame &) = delete;
    CommandFrame &operator=(const CommandFrame &) = delete;

    const char *name() const { return m_name; }
    ItemMap &items() { return m_items; }
    // The product facts of the command (known once started).
    const CProductInfo &facts() const { return *m_facts; }

    // The steps before a command's own work: false for a null handle (the
    // command ends without a record); else logs the short name (when
    // given), collects the wanted items (those of groupWanted inside the
    // product's group), waits the delay of item 1002 when asked, and widens
    // the product version and computer name for the record.
    bool start(const char *shortName, const int *wanted, const int *groupWanted = nullptr,
               bool withDelay = true);
    // The item's wide text, terminated; null when the command lacks it.
    const wchar_t *text(int id);
    // The item in multibyte text, at most 1023 bytes ("" when absent).
    std::string narrow(int id);

    // The result record of the command.
    void sendResult(short commandCode, unsigned int logCode, const wchar_t *message,
                    short status);

private:
    const char *m_name;
    void *m_data;
    ItemMap m_items;
    const CProductInfo *m_facts = nullptr;
    std::map<int, std::wstring> m_texts;
    wchar_t *m_productVersion = nullptr;
    wchar_t *m_computerName = nullptr;
};

// Asks the host for the agent GUID and keeps it in wszAgentGUID (36
// characters at most); a GUID the host does not give leaves it empty.
void refreshAgentGUID(const char *fn);

#endif
