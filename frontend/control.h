// The command object: one per run, holding the option word, the
// configuration and the socket client of the scan application.
#ifndef VNLX_FRONTEND_CONTROL_H
#define VNLX_FRONTEND_CONTROL_H

#include <cstdint>
#include <string>

#include "common/atomic_file.h"
#include "common/config.h"
#include "frontend/ipc.h"

// Argument of -u, -m, -l, -w and -W.
extern std::string g_strOptArg;

class CControl {
public:
    CControl();
    virtual ~CControl();

    CControl(const CControl &) = delete;
    CControl &operator=(const CControl &) = delete;

    int initialize(char *name);
    void setOptionFlag(uint32_t low, uint32_t high);
    void setOptionFlag(uint32_t low, uint32_t high, const std::string &arg);
    bool isSet(uint32_t low, uint32_t high);
    int run();
    int sendToServer(uint32_t msgNo, int32_t value);

private:
    int setConsolePort(bool https);

    char *m_pszName;
    uint32_t m_ulOptionLow;
    uint32_t m_ulOptionHigh;
    std::string m_strOptionArg;
    CConfig m_objCConfig;
    CIpc m_objCIpc;
};

void OnSigTerm(int);
int IntToDecimalText(int value, char **buffer, int length);

extern "C" void _ERR(char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
