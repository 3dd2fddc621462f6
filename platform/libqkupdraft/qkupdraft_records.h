// The stand-in update library: the update source it reads, the records it
// keeps and the switches it takes. Shared with the tests.
//
// Update source. QkuUpdateEx takes the source URL of its UQSrcInfo as
// "file:///<dir>", "file://localhost/<dir>" or a plain absolute "<dir>".
// The directory holds the component files and a manifest "server.ini":
//
//   # a comment; blank lines are skipped
//   <kind> <type> <version> <file> [<file> ...]
//
//   kind     "pattern", "engine" or "product"
//   type     the component's type as in the request (decimal or 0x-hex)
//   version  pattern: the pattern number (decimal); engine: a version text
//            "9.600-1002" or "9.600.1002"; product: a number
//   file     a plain file name in the directory (no '/', not "." or "..")
//
// e.g.
//   pattern 4 455800 virptn.455800
//   pattern 0x20000400 123500 ssaptn.123500
//   engine 0x20000 9.600-1002 libmirex.so libmirex.ver
//
// A request entry that is not skipped is served by the line of its kind and
// type; when that line's version is greater than the entry's current one,
// the line's files are copied into the work directory (VNLX_UQ_TEMP_DIR) and
// from there into the entry's destination directory (its UQDstInfo's
// destination, made when missing; when empty, the directory the library was
// loaded from), each through a temporary file renamed into place. Product
// lines are read but never served: this library applies no product patches.
//
// Results: 0 installed; 4 nothing newer; 12 a malformed request; 13 empty
// source; 15 no destination; 16 a source or work file that cannot be read
// or written; 28 an http or https source (no network); 34 no server.ini;
// 35 no source directory; 43 any other URL form; 54 a malformed server.ini;
// 58 the destination cannot be written. At the end of every QkuUpdateEx the
// completion marker VNLX_UQ_CHECKFINISH is written with the first line
// "success" (0), "current" (4) or "failure <code>", and a line is appended
// to the dump VNLX_UQ_DUMP_FILE.
//
// Records and switches, in QKUPDRAFT_RECORDS_DIR:
//   calls     one line per call: the entry point's name and its arguments,
//             each " key=value"; texts are escaped (a byte below 0x21, above
//             0x7e, and '\' become \xNN); QkuUpdateEx adds one line per
//             entry ("QkuUpdateEx.entry ...") and one with its result
//             ("QkuUpdateEx.result ..."); QkuGetServer one per callback
//   results   one forced result per QkuUpdateEx, first line first (each call
//             takes its line off): a decimal code makes the call do nothing
//             but report that code; "-" makes it work normally
//   servers   the other update servers QkuGetServer knows, one URL a line
//   nomarker  while it exists, no completion marker is written
#ifndef VNLX_PLATFORM_QKUPDRAFT_RECORDS_H
#define VNLX_PLATFORM_QKUPDRAFT_RECORDS_H

#define QKUPDRAFT_RECORDS_DIR   "/run/vnlx-standins/qkupdraft"
#define QKUPDRAFT_CALLS_FILE    QKUPDRAFT_RECORDS_DIR "/calls"
#define QKUPDRAFT_RESULTS_FILE  QKUPDRAFT_RECORDS_DIR "/results"
#define QKUPDRAFT_SERVERS_FILE  QKUPDRAFT_RECORDS_DIR "/servers"
#define QKUPDRAFT_NOMARKER_FILE QKUPDRAFT_RECORDS_DIR "/nomarker"

// The manifest of an update source.
#define QKUPDRAFT_MANIFEST "server.ini"
// What QkuGetVersion answers.
#define QKUPDRAFT_VERSION "1.0.1000"

#endif
