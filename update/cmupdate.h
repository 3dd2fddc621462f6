// Update source from the management agent: when the product is registered
// with the management server and the update source is that server, the
// agent's credentials and proxy settings replace the product's own.
#ifndef VNLX_UPDATE_CMUPDATE_H
#define VNLX_UPDATE_CMUPDATE_H

#include <string>

// Built fresh by the update run for every attempt.
struct CMUpdateInfo {
    std::string update_url;  // set by the caller before CheckUpdateSource
    std::string iis_usr;     // management-server user name
    std::string iis_pwd;     // its password, plain
    int usepxy = 0;          // 1 when the agent's proxy is enabled
    std::string proxy_type;  // "http" unless set; "socks4" and "socks5" matter
    std::string proxy_addr;
    int proxy_port = 0;
    std::string proxy_user;
    std::string proxy_pwd;   // plain
};

// 1 when Agent.ini names a management server and an agent id and the
// record's update_url contains the server text: the credential and proxy
// fields are then filled from Agent.ini and Product.ini. 0 otherwise, the
// record left as it was.
int CheckUpdateSource(CMUpdateInfo *info);

// A password stored in the scrambled "!CRYPT!" form, unscrambled. raw true
// gives the unscrambled text as it is; raw false also undoes its high-byte
// escapes ("\r" and three digits) and converts it from UTF-8 into the
// locale's password code page. "" when it cannot be unscrambled (a text
// without the prefix unscrambles to "").
std::string decrypt_password(std::string password, bool raw);

// The text with its high-byte escapes ("\r" and three digits) undone, as
// the product stores its own passwords.
std::string UnEscapeHighBytes(const std::string &text);

// Every field of the record at debug level 5.
void DumpCMUpdateInfo(const CMUpdateInfo *info);

#endif
