/*
 * Decides whether an update should come from the management server named in the agent's ini file
 * and, when it does, fills the caller's CMUpdateInfo with the agent's user name, the product ini's
 * unscrambled password and the agent's proxy settings. The caller sets update_url before calling
 * CheckUpdateSource. decrypt_password unscrambles in place through dm_decryptString; unless raw is
 * set, it then undoes the high-byte escapes with UnEscapeHighBytes and converts the result with
 * Convert::ConvertPassword. Logging happens only while the global g_dbglog is set.
 */
#include "update/cmupdate.h"

#include "common/convert.h"
#include "common/dbglog.h"
#include "common/dmcrypt.h"
#include "common/inifile.h"
#include "common/paths.h"

#include <cstdlib>
#include <cstring>

namespace {

// Does nothing while g_dbglog is null, so these functions also work before logging is set up.
void trace(const char *function, const char *text)
{
    if (g_dbglog)
        g_dbglog->debugLog(function, text);
}

// Only the leading digits count: "8080x" gives 8080, while "" or non-numeric text gives 0.
int decimal(const std::string &text)
{
    return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

} // namespace

int CheckUpdateSource(CMUpdateInfo *info)
{
    const char *fn = "CheckUpdateSource";
    trace(fn, "Enter");
    // A null record gives 0 and nothing is read.
    if (!info)
        return 0;
    CIniFile agent(VNLX_AGENT_INI);
    CIniFile product(VNLX_PRODUCT_INI);

    const std::string server = agent.getString("Network", "QKCM_Server", "");
    const std::string guid = agent.getString("Common", "Agent_Guid", "");
    if (server.empty() || guid.empty())
        return 0;
    // A plain substring test: any update_url that contains the server text anywhere counts as this
    // server.
    if (info->update_url.find(server) == std::string::npos)
        return 0;
    trace(fn, "Update from QKCM.");

    info->iis_usr = agent.getString("Network", "QKCM_Username", "");
    const std::string cmPasswd = product.getString("Product_Info", "CMPasswd", "");
    // Without a user name the password is set to "", so no earlier value survives.
    if (!info->iis_usr.empty() && !cmPasswd.empty())
        info->iis_pwd = decrypt_password(cmPasswd, false);
    else
        info->iis_pwd = "";

    // Any nonzero number enables the proxy; "0", a missing key or non-numeric text disables it.
    info->usepxy = decimal(agent.getString("Network", "Proxy_Enable", "0")) != 0 ? 1 : 0;
    if (info->usepxy) {
        info->proxy_type = agent.getString("Network", "Proxy_Type", "http");
        info->proxy_addr = agent.getString("Network", "Proxy_Server", "");
        // A missing key gives 8080, and non-numeric text gives 0.
        info->proxy_port = decimal(agent.getString("Network", "Proxy_Port", "8080"));
        info->proxy_user = agent.getString("Network", "Proxy_Username", "");
        const std::string proxyPasswd = product.getString("Product_Info", "CMProxyPasswd", "");
        if (!info->proxy_user.empty() && !proxyPasswd.empty())
            info->proxy_pwd = decrypt_password(proxyPasswd, true);
        else
            info->proxy_pwd = "";
    } else {
        // proxy_port is not reset here and keeps its earlier value.
        info->proxy_type = "";
        info->proxy_addr = "";
        info->proxy_user = "";
        info->proxy_pwd = "";
    }
    return 1;
}

std::string decrypt_password(std::string password, bool raw)
{
    const char *fn = "decrypt_password";
    trace(fn, "Enter");
    std::string result;

    // dm_decryptString rewrites its argument in place, so it gets a writable heap copy; every
    // later path frees that copy.
    char *copy = strdup(password.c_str());
    if (!copy) {
        if (g_dbglog)
            g_dbglog->errorLog("%s: Error: strdup failed.", fn);
        return result;
    }
    if (dm_decryptString(copy) < 0) {
        if (g_dbglog)
            g_dbglog->errorLog("%s: Error: dm_decryptString password failed.", fn);
        free(copy);
        return result;
    }

    if (raw) {
        // The agent's proxy password is used exactly as it was scrambled.
        trace(fn, "No need decode.");
        result = copy;
        free(copy);
        return result;
    }
    result = Convert::ConvertPassword(UnEscapeHighBytes(copy));
    free(copy);
    return result;
}

std::string UnEscapeHighBytes(const std::string &text)
{
    // The unescaped text is never longer than the escaped one.
    std::string plain(text.size() + 1, '\0');
    // Convert writes into plain, sized one byte past text for the terminator; the resize then cuts
    // the string at the first NUL.
    Convert::UnEscapeHighBytes(&plain[0], text.c_str());
    plain.resize(strlen(plain.c_str()));
    return plain;
}

void DumpCMUpdateInfo(const CMUpdateInfo *info)
{
    const char *fn = "DumpCMUpdateInfo";
    if (!g_dbglog || !info)
        return;
    g_dbglog->debugLog(fn, "update_url[%s]", info->update_url.c_str());
    g_dbglog->debugLog(fn, "iis_usr[%s]", info->iis_usr.c_str());
    g_dbglog->debugLog(fn, "iis_pwd[%s]", info->iis_pwd.c_str());
    g_dbglog->debugLog(fn, "usepxy[%d]", info->usepxy);
    g_dbglog->debugLog(fn, "proxy_addr[%s]", info->proxy_addr.c_str());
    g_dbglog->debugLog(fn, "proxy_port[%d]", info->proxy_port);
    g_dbglog->debugLog(fn, "proxy_type[%s]", info->proxy_type.c_str());
    g_dbglog->debugLog(fn, "proxy_user[%s]", info->proxy_user.c_str());
    g_dbglog->debugLog(fn, "proxy_pwd[%s]", info->proxy_pwd.c_str());
}
