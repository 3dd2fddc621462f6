// Command options of vnlxmain: each sets one bit in the 64-bit option word.
#ifndef VNLX_FRONTEND_OPTIONS_H
#define VNLX_FRONTEND_OPTIONS_H

#include <cstdint>

// Low half of the option word.
const uint32_t OPT_MANUALUPDATE = 0x1;                 // -u
const uint32_t OPT_VSCAN = 0x2;                        // -s
const uint32_t OPT_MVSCAN = 0x4;                       // -m
const uint32_t OPT_EXECMIREXAPP = 0x8;                 // -e
const uint32_t OPT_RESTARTMIREXAPP = 0x10;             // -r
const uint32_t OPT_ABORTMIREXAPP = 0x20;               // -a
const uint32_t OPT_EXECWITHD = 0x40;                   // -D, modifier of -e
const uint32_t OPT_RTSCANSTART = 0x100;                // -v
const uint32_t OPT_RTSCANSTOP = 0x200;                 // -x
const uint32_t OPT_VSCANSTOP = 0x400;                  // -t
const uint32_t OPT_MVSCANSTOP = 0x800;                 // -n
const uint32_t OPT_REINITMIREXAPP = 0x1000;            // -i
const uint32_t OPT_KILLMIREXAPP = 0x2000;              // -k
const uint32_t OPT_UNINSTALLWHOLECRON = 0x4000;        // -b
const uint32_t OPT_SCHEDULEDUPDATE = 0x8000;           // -p
const uint32_t OPT_INSTALLCRON = 0x10000;              // -c
const uint32_t OPT_UNINSTALLSCANCRON = 0x20000;        // -o
const uint32_t OPT_PURGELOGS = 0x40000;                // -g
const uint32_t OPT_PATTERNENGINEVERSIONUPDATE = 0x80000;  // -U
const uint32_t OPT_ABORTMIREXAPPONLY = 0x100000;       // -A
const uint32_t OPT_KILLMIREXAPPONLY = 0x200000;        // -K
const uint32_t OPT_SETWEBCONSOLEPASSWORD = 0x400000;   // -j
const uint32_t OPT_SETPROXYPASSWORD = 0x800000;        // -y
const uint32_t OPT_RESETPASSWORD = 0x1000000;          // -f
const uint32_t OPT_SETHTTPPORT = 0x2000000;            // -l
const uint32_t OPT_SETHTTPSPORT = 0x4000000;           // -w
const uint32_t OPT_SETVMTCONFIG = 0x10000000;          // -W
const uint32_t OPT_SENDVMTLOG = 0x20000000;            // -S

// High half of the option word.
const uint32_t OPT_REGISTERTOCM = 0x4;                 // -M
const uint32_t OPT_UNREGISTERFROMCM = 0x8;             // -N

// The word run() dispatches on: the six lowest bits of the high half, and
// the low half without the -D modifier and the never-set 0x80.
inline uint64_t makeOptionWord(uint32_t low, uint32_t high)
{
    return (static_cast<uint64_t>(high & 0x3f) << 32) | (low & ~0xC0u);
}

inline constexpr uint64_t highOption(uint32_t high)
{
    return static_cast<uint64_t>(high) << 32;
}

#endif
