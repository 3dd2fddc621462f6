// The product's common library: opens the product configuration for a
// caller that reads it on its own. Shared by the product and the library.
#ifndef VNLX_PLATFORM_VNLXCOMMON_H
#define VNLX_PLATFORM_VNLXCOMMON_H

class CXMLObject;

extern "C" {
// Reads the product configuration into a new document that belongs to the
// caller (*document). A handle other than 0; 0, with *document null, when
// the configuration cannot be opened or read.
int InitVnlxConfig(CXMLObject **document);
// Gives the handle back; the document stays readable.
void CloseVnlxConfig(int handle);
}

#endif
