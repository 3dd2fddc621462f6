// Builders of the product's log records, for the agent host to call: each
// fills one record into a message the caller made, and neither sends nor
// closes it. -1000 for a null message (nothing pushed), else 0.
#ifndef VNLX_MGMTMODULE_LOGRECORDS_H
#define VNLX_MGMTMODULE_LOGRECORDS_H

#include <cwchar>

// Builds the longest of these records: 53 values after the message, mostly runs of wide strings
// and shorts side by side. A swapped pair of same-typed arguments still compiles, so keep this
// parameter order exactly when calling or extending it. The caller owns the message throughout. It
// creates the handle, calls this builder, then sends and closes it, as SendTrackIDLog does with
// its own handle.
int Pro_GenerateVirusLog(void *message, const wchar_t *f1001, short f2021,
                         const wchar_t *f2055, short f2058, short f2059, const wchar_t *f2001,
                         const wchar_t *f2061, short f2062, short f2118, short f2068,
                         const wchar_t *f1133, unsigned short f2119, short f1011, short f1012,
                         short f2120, short f2121, const wchar_t *f1066, const wchar_t *f2122,
                         const wchar_t *f2123, const wchar_t *f2124, const wchar_t *f2125,
                         int f2076, const wchar_t *f2077, const wchar_t *f2028,
                         const wchar_t *f2126, short f2127, const wchar_t *f2096,
                         const wchar_t *f2128, const wchar_t *f2129, const wchar_t *f2130,
                         const wchar_t *f2131, short f2132, const wchar_t *f2133, short f2134,
                         const wchar_t *f2135, const wchar_t *f2136, short f2108, short f2109,
                         short f2137, short f2138, const wchar_t *f2008, const wchar_t *f2014,
                         short f2056, unsigned int f2057, short f2002, short f2060,
                         unsigned char f2067, const wchar_t *f2147, const wchar_t *f2148,
                         unsigned int f2149, unsigned int f2150, const wchar_t *f2012,
                         const wchar_t *f2151);

// Takes the same first eight values as the virus and web records, f1001 through f2062 in the same
// order. It ends with the same seven, f2008, f2014, f2056, f2057, f2002, f2060 and f2067. A caller
// can therefore fill the shared head and tail from one set of variables for all three builders.
int Pro_GenerateSecurityLog(void *message, const wchar_t *f1001, short f2021,
                            const wchar_t *f2055, short f2058, short f2059,
                            const wchar_t *f2001, const wchar_t *f2061, short f2062,
                            short f2091, short f2092, short f2093, const wchar_t *f1066,
                            const wchar_t *f2094, const wchar_t *f2095, const wchar_t *f2096,
                            const wchar_t *f2097, const wchar_t *f2098, const wchar_t *f2099,
                            const wchar_t *f2100, short f2101, const wchar_t *f2102,
                            const wchar_t *f2103, const wchar_t *f2104, const wchar_t *f2086,
                            short f2105, short f2106, const wchar_t *f2107,
                            const wchar_t *f2008, const wchar_t *f2014, short f2056,
                            unsigned int f2057, short f2002, short f2060, unsigned char f2067);

// Begins and ends with the same shared runs as the virus and security records. Only the ten values
// from f2139 to f2143 differ, and they sit between those runs.
int Pro_GenerateWebSecurityLog(void *message, const wchar_t *f1001, short f2021,
                               const wchar_t *f2055, short f2058, short f2059,
                               const wchar_t *f2001, const wchar_t *f2061, short f2062,
                               const wchar_t *f2139, const wchar_t *f2140,
                               const wchar_t *f1008, const wchar_t *f2141,
                               const wchar_t *f2088, const wchar_t *f1066, short f2142,
                               const wchar_t *f2143, const wchar_t *f2008,
                               const wchar_t *f2014, short f2056, unsigned int f2057,
                               short f2002, short f2060, unsigned char f2067);

// Orders the shared values differently from the virus, security and web records. f2008, f2014,
// f2056 and f2057 come straight after f2021, and f2002 and f2060 come before f2061. There is no
// f2055 and no f2067, so a call copied from those builders cannot keep its argument order.
int Pro_GenerateESVLog(void *message, const wchar_t *f1001, short f2021, const wchar_t *f2008,
                       const wchar_t *f2014, short f2056, unsigned int f2057, short f2058,
                       short f2059, const wchar_t *f2001, short f2002, short f2060,
                       const wchar_t *f2061, short f2062, const wchar_t *f2140,
                       const wchar_t *f2112, const wchar_t *f2011, const wchar_t *f2070,
                       const wchar_t *f2099, const wchar_t *f2160, const wchar_t *f2161,
                       unsigned int f2173, const wchar_t *f2162, const wchar_t *f2163,
                       const wchar_t *f2164, const wchar_t *f2165);

// Matches the ESV record up to f2070, then puts f2160 before f2099, the reverse of
// Pro_GenerateESVLog. Both are wide strings, so the compiler will not catch arguments passed in
// the ESV order.
int Pro_GenerateESCLog(void *message, const wchar_t *f1001, short f2021, const wchar_t *f2008,
                       const wchar_t *f2014, short f2056, unsigned int f2057, short f2058,
                       short f2059, const wchar_t *f2001, short f2002, short f2060,
                       const wchar_t *f2061, short f2062, const wchar_t *f2140,
                       const wchar_t *f2112, const wchar_t *f2011, const wchar_t *f2070,
                       const wchar_t *f2160, const wchar_t *f2099, const wchar_t *f2161,
                       unsigned int f2173, const wchar_t *f2166, const wchar_t *f2165);

// Uses the ESV and ESC ordering for the shared values but keeps f2055 after f2021. Its last three
// parameters have the names and types of items 2063, 2064 and 2066, which SendTrackIDLog pushes as
// log code, message and status.
int Pro_GenerateEventLog(void *message, const wchar_t *f1001, short f2021,
                         const wchar_t *f2055, const wchar_t *f2008, const wchar_t *f2014,
                         short f2056, unsigned int f2057, short f2058, short f2059,
                         const wchar_t *f2001, short f2002, short f2060, const wchar_t *f2061,
                         short f2062, unsigned int f2063, const wchar_t *f2064, short f2066);

// The product status: a1 the GUID, a2 the product ID, a3 to a6 version,
// build, service pack and hotfix, a7 the status, a8/a9 the virus pattern's
// version and update time, a10/a11 the spyware pattern's, a12/a13 the
// 32-bit engine's.
int Pro_GenerateStatusLog(void *message, const wchar_t *a1, short a2, const wchar_t *a3,
                          const wchar_t *a4, const wchar_t *a5, const wchar_t *a6, short a7,
                          const wchar_t *a8, const wchar_t *a9, const wchar_t *a10,
                          const wchar_t *a11, const wchar_t *a12, const wchar_t *a13);

#endif
