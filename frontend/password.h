// The console dialogues that set the update proxy's credentials (-y) and the
// web console's password (-j), the reset of the web console's password to
// its default (-f), and the offer to restart the product's service.
#ifndef VNLX_FRONTEND_PASSWORD_H
#define VNLX_FRONTEND_PASSWORD_H

// The web console's default administrator password, in the scrambled form
// in which -j stores a password. It is made from the digest of the default
// plaintext with the scrambler's key constants: a change of those constants
// means making it again.
extern const char kDefaultAdminPassword[];

void setProxyPassword();
void setWebConsolePassword();
void resetPassword();

// When changed is true, asks whether to restart the service and restarts it
// on "y" or "Y".
void restartVnlx(bool changed);

// When changed is true, has the program reinitialise the scan application.
void reinitVnlx(bool changed);
// True while the scan module's device exists.
bool IsMirexappRunning();

// Length of the UTF-8 sequence that begins with lead: 1 to 6, or 0 for a
// byte that cannot begin one.
int Utf8SeqLen(unsigned char lead);
// Number of UTF-8 characters of text. A sequence cut off by the end counts
// as one character; an invalid lead byte counts as one and ends the count.
int Utf8StrLen(const char *text);

#endif
