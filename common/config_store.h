// The configuration store's internals: its trace and the two text
// conversions between UTF-8 and the parser's UTF-16. getValue, putValue and
// setDebugLevel are declared with the library's other entry points.
#ifndef VNLX_COMMON_CONFIG_STORE_H
#define VNLX_COMMON_CONFIG_STORE_H

#include <cstddef>

#include <xercesc/util/XercesDefs.hpp>

#include "platform/libvnlxcxml/vnlxcxml.h"

// Prints "[config.o - <function>] " and the formatted text on standard
// output when level is at most g_iDbgLevel, then flushes every stream.
void configTrace(int level, const char *function, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Converts UTF-8 into at most maxUnits UTF-16 units of dest; dest is not
// terminated, so callers zero it first. 0, or 1 without a UTF-8 transcoder
// (dest unchanged). Throws the parser's XMLException on invalid UTF-8.
int utf8ToXMLCh(const char *source, XMLCh *dest, size_t maxUnits);

// Converts a DOM string into at most maxBytes bytes of UTF-8; dest is not
// terminated. 0, or 1 without a UTF-8 transcoder (dest unchanged). Throws
// the parser's XMLException when a character cannot be converted.
int domStringToUtf8(const XMLCh *source, char *dest, size_t maxBytes);

#endif
