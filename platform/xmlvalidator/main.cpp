// Stand-in configuration validator: ends with 0 when the product
// configuration is a well-formed XML document whose root is "Document", else
// with 1. It prints nothing; it records each run and can be told its exit
// status (xmlvalidator_records.h).
#include "common/paths.h"
#include "platform/standin_files.h"
#include "platform/xmlvalidator/xmlvalidator_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

// Appends one line per run: each argument after the program name with a leading blank, so "-f x"
// gives " -f x" and no arguments give an empty line; an unwritable file loses the line silently.
void recordCall(int argc, char **argv)
{
    makeRecordsDir(XMLVALIDATOR_RECORDS_DIR);
    std::string line;
    for (int i = 1; i < argc; i++)
        line += std::string(" ") + argv[i];
    line += "\n";
    if (FILE *out = fopen(XMLVALIDATOR_CALLS_FILE, "ae")) {
        fputs(line.c_str(), out);
        fclose(out);
    }
}

// -1 when no status was set.
int statusOverride()
{
    FILE *in = fopen(XMLVALIDATOR_STATUS_FILE, "re");
    if (!in)
        return -1;
    int status = -1;
    // Text that is not a decimal number, or lies outside 0-255, counts as unset, so the
    // configuration is checked as usual.
    if (fscanf(in, "%d", &status) != 1 || status < 0 || status > 255)
        status = -1;
    fclose(in);
    return status;
}

// An unreadable file or a failed Xerces start gives false. Otherwise the parse runs without
// namespaces or validation. Only an error-free parse whose root is named exactly "Document" gives
// true.
bool configurationValid()
{
    if (access(VNLX_CONFIG_FILE, R_OK) != 0)
        return false;
    bool valid = false;
    try {
        XMLPlatformUtils::Initialize();
    } catch (...) {
        return false;
    }
    {
        XercesDOMParser parser;
        HandlerBase errors;
        parser.setErrorHandler(&errors);
        parser.setDoNamespaces(false);
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        try {
            parser.parse(VNLX_CONFIG_FILE);
            DOMDocument *doc = parser.getDocument();
            DOMElement *root = doc ? doc->getDocumentElement() : nullptr;
            if (root && parser.getErrorCount() == 0) {
                char *name = XMLString::transcode(root->getTagName());
                valid = name && strcmp(name, "Document") == 0;
                XMLString::release(&name);
            }
        } catch (...) {
            valid = false;
        }
    }
    XMLPlatformUtils::Terminate();
    return valid;
}

} // namespace

int main(int argc, char **argv)
{
    recordCall(argc, argv);
    // The override comes before any parsing, so a status file decides the result even when the
    // configuration is missing.
    int status = statusOverride();
    if (status >= 0)
        return status;
    return configurationValid() ? 0 : 1;
}
